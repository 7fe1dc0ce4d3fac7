/*
 * Checks how paths and addresses are opened and revealed, by letting the opener start real
 * programs that write down what they were given. The fixture installs two small scripts as default
 * programs in a temporary folder and points the environment there before it makes the opener. A
 * test then calls the opener and reads the script's log through arguments_of(), which waits
 * because the program runs on its own. The reveal tests differ in the session bus they set up: one
 * with a file manager on it, one without, and one address where no bus answers.
 */
#include "platform/opener.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <thread>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "bus_stand_in.h"
#include "private_bus.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

using test::TempDir;
using test::write_file;

// Points GIO at a private set of default programs before it first reads them (every test runs
// in its own process): a "viewer" for text files and folders that takes paths, a "browser"
// for https addresses that takes the address. Both record their arguments, one a line.
class Opener : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(dir / "data/applications");
        std::filesystem::create_directories(dir / "config");
        install_program("viewer", "%F", "MimeType=text/plain;inode/directory;\n");
        install_program("browser", "%u", "MimeType=x-scheme-handler/https;\n");
        // The desktop file names must match those install_program() writes: "kestrova-test-" +
        // "viewer" + ".desktop" is the entry for text files and folders.
        write_file(dir / "config/mimeapps.list",
                   "[Default Applications]\n"
                   "text/plain=kestrova-test-viewer.desktop\n"
                   "inode/directory=kestrova-test-viewer.desktop\n"
                   "x-scheme-handler/https=kestrova-test-browser.desktop\n");
        // Both variables are set before make_opener() and before any use of GIO, which reads these
        // folders once and keeps the result for the life of the process.
        setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        opener = make_opener();
    }

    // For "viewer" this writes viewer.sh, which appends to viewer.log, and a desktop entry that
    // starts it. `field` decides what the program receives: %F stands for local paths, %u for a
    // single address.
    void install_program(const std::string& name, const std::string& field,
                         const std::string& types) {
        const auto script = dir / (name + ".sh");
        // "$@" in quotes keeps each argument whole and printf adds one line feed to each, so an
        // argument split on the way would show up as extra lines in the log.
        write_file(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" +
                               (dir / (name + ".log")).string() + "'; done\n");
        ::chmod(script.c_str(), 0755);
        write_file(dir / ("data/applications/kestrova-test-" + name + ".desktop"),
                   "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + script.string() +
                       " " + field + "\n" + types);
    }

    // What the program was started with; waits a while since it runs on its own.
    std::string arguments_of(const std::string& name) {
        const auto log = dir / (name + ".log");
        // Up to 500 rounds of 20 ms, so about ten seconds before a program that never started
        // yields an empty string.
        for (int i = 0; i < 500 && !std::filesystem::exists(log); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // The log exists from the first write on; this pause leaves the script time to write its
        // remaining arguments.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return std::filesystem::exists(log) ? test::read_file(log) : std::string();
    }

    // Defined after the two tests that share it, at the end of the file.
    void expect_reveal_opens_the_folder();

    TempDir dir;
    std::unique_ptr<kestrova::Opener> opener;
};

TEST_F(Opener, OpensAFileWithItsDefaultProgramAsOneLiteralArgument) {
    // A name a shell would split and run things from reaches the program untouched.
    const auto file = dir / "shots" / "my notes; $(touch pwned) `id`.txt";
    std::filesystem::create_directories(file.parent_path());
    write_file(file, "plain text\n");

    auto opened = opener->open_path(file);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    EXPECT_EQ(arguments_of("viewer"), file.string() + "\n");
    // Had a shell run the name, `touch` would have left this file in the working folder or, as
    // checked next, beside the opened file.
    EXPECT_FALSE(std::filesystem::exists("pwned"));
    EXPECT_FALSE(std::filesystem::exists(dir / "shots" / "pwned"));
}

TEST_F(Opener, RefusesRelativeAndMissingPaths) {
    struct Case {
        std::filesystem::path path;
        std::string error_part;
    };
    // The relative path is refused for its form and the absolute one because nothing is there.
    // Opening and revealing must give the same reason, and the missing log afterwards shows that
    // no viewer had been started.
    for (const Case& c :
         {Case{"notes.txt", "is not an absolute path"}, Case{dir / "gone.txt", "does not exist"}}) {
        auto opened = opener->open_path(c.path);
        ASSERT_FALSE(opened.has_value()) << c.path;
        EXPECT_NE(opened.error().find(c.error_part), std::string::npos) << opened.error();
        auto revealed = opener->reveal_path(c.path);
        ASSERT_FALSE(revealed.has_value()) << c.path;
        EXPECT_NE(revealed.error().find(c.error_part), std::string::npos) << revealed.error();
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "viewer.log"));
}

TEST_F(Opener, OpensAnAddressWithTheProgramForItsScheme) {
    // The "&" and the "%20" are there to show that the address arrives as it was given, neither
    // cut short nor decoded.
    const std::string url = "https://example.com/share/a1?x=1&y=%20two";
    auto opened = opener->open_url(url);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    EXPECT_EQ(arguments_of("browser"), url + "\n");

    // Text without a scheme has no program to go to and must come back as an error.
    EXPECT_FALSE(opener->open_url("not an address").has_value());
}

TEST_F(Opener, RevealAsksTheFileManagerToShowTheItemSelected) {
    test::PrivateBus bus;
    ASSERT_TRUE(bus.running());
    std::mutex mutex;
    std::vector<std::vector<std::string>> shown;  // the uris of each request, then its startup id
    test::BusStandIn file_manager(
        "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "<node><interface name='org.freedesktop.FileManager1'>"
        "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/>"
        "</method></interface></node>",
        [&](const test::BusCall& call) -> GVariant* {
            // "^a&s" allocates the array alone and borrows the strings from the parameters, so
            // freeing the array is enough; the vector below copies the strings before the call
            // ends.
            g_autofree const gchar** uris = nullptr;
            const gchar* startup_id = nullptr;
            g_variant_get(call.parameters, "(^a&s&s)", &uris, &startup_id);
            std::vector<std::string> request(uris, uris + g_strv_length(const_cast<gchar**>(uris)));
            request.emplace_back(startup_id);
            std::lock_guard lock(mutex);
            shown.push_back(std::move(request));
            // ShowItems returns nothing, and null is sent as an empty reply.
            return nullptr;
        });
    ASSERT_TRUE(file_manager.ready());
    const auto file = dir / "shots" / "capture 1.png";
    std::filesystem::create_directories(file.parent_path());
    write_file(file, "png");

    auto revealed = opener->reveal_path(file);
    ASSERT_TRUE(revealed.has_value()) << revealed.error();
    std::lock_guard lock(mutex);
    // Checked without any waiting, so the request must have reached the handler by the time
    // reveal_path() returns.
    ASSERT_EQ(shown.size(), 1u);
    // The item's own address is expected, not its folder's, with the space in "capture 1.png"
    // written as %20, followed by an empty startup id.
    EXPECT_EQ(shown[0], (std::vector<std::string>{
                            "file://" + (dir / "shots").string() + "/capture%201.png", ""}));
    EXPECT_FALSE(std::filesystem::exists(dir / "viewer.log")) << "nothing is opened besides";
}

// Each of these tests runs in its own process, so the bus the opener reaches is the one set up
// here: one without a file manager on it, or none at all.
TEST_F(Opener, RevealWithoutAFileManagerOpensTheFolderThatHoldsTheItem) {
    test::PrivateBus bus;
    ASSERT_TRUE(bus.running());
    expect_reveal_opens_the_folder();
}

TEST_F(Opener, RevealWithoutASessionBusOpensTheFolderThatHoldsTheItem) {
    // Names a socket that doesn't exist in the temporary folder, so connecting to the session bus
    // fails instead of reaching the user's own bus. It has to be set before the first reveal.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);
    expect_reveal_opens_the_folder();
}

void Opener::expect_reveal_opens_the_folder() {
    const auto file = dir / "shots" / "capture.png";
    std::filesystem::create_directories(file.parent_path());
    write_file(file, "png");

    auto revealed = opener->reveal_path(file);
    ASSERT_TRUE(revealed.has_value()) << revealed.error();
    // The viewer is also the default for inode/directory, so its log shows the fallback: it gets
    // the folder "shots" and not the file in it.
    EXPECT_EQ(arguments_of("viewer"), (dir / "shots").string() + "\n");
}

}  // namespace
}  // namespace kestrova
