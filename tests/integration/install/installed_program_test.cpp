// What `cmake --install` puts into a prefix: exactly the program, its app-menu entry, its
// metainfo and its icons, each accepted by the desktop's own validators; and the program started
// from that prefix through its entry runs without reaching into the source or build tree.

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../app/program_on_screen.h"
#include "../services/child_process.h"
#include "platform/xdg/xdg_autostart.h"
#include "support/temp_dir.h"

// Last: Xlib's macros clash with ordinary names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace kestrova {
namespace {

namespace fs = std::filesystem;

constexpr int kIconSizes[] = {16, 24, 32, 48, 64, 128, 256};

// Installs this build into `prefix` (never under a DESTDIR the environment may carry); what the
// installer said when it failed.
std::optional<std::string> install_into(const fs::path& prefix) {
    const std::string line = std::string("said=$(env -u DESTDIR '") + KESTROVA_CMAKE_COMMAND +
                             "' --install '" + KESTROVA_BUILD_DIR + "' --prefix '" +
                             prefix.string() + "' 2>&1) || echo \"$said\"";
    const std::string output = test::command_output(line);
    return output.empty() ? std::nullopt : std::optional(output);
}

fs::path app_entry_in(const fs::path& prefix) {
    return prefix / "share/applications/com.kestrova.app.desktop";
}

// Empty when `validator` accepts `file` without an error or a warning (hints are fine), else
// what it said.
std::string rejections(const std::string& validator, const fs::path& file) {
    const std::string said =
        test::command_output(validator + " '" + file.string() + "' 2>&1; echo \"exit $?\"");
    const bool accepted = said.ends_with("exit 0\n") && said.find("error:") == std::string::npos &&
                          said.find("warning:") == std::string::npos;
    return accepted ? std::string() : said;
}

// The keys of a desktop entry's "[Desktop Entry]" group.
std::map<std::string, std::string> desktop_entry_keys(const fs::path& file) {
    std::map<std::string, std::string> keys;
    std::ifstream in(file);
    std::string line;
    bool in_group = false;
    while (std::getline(in, line)) {
        if (line.starts_with("[")) {
            in_group = line == "[Desktop Entry]";
        } else if (const auto equals = line.find('='); in_group && equals != std::string::npos) {
            keys.emplace(line.substr(0, equals), line.substr(equals + 1));
        }
    }
    return keys;
}

// Width and height from a PNG file's header; none when it is not a PNG.
std::optional<std::pair<uint32_t, uint32_t>> png_size(const fs::path& file) {
    const std::string bytes = test::read_file(file);
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
        bytes.compare(12, 4, "IHDR") != 0) {
        return std::nullopt;
    }
    const auto big_endian = [&](size_t at) {
        uint32_t value = 0;
        for (size_t i = 0; i < 4; ++i) {
            value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
        }
        return value;
    };
    return std::pair(big_endian(16), big_endian(20));
}

class InstalledTree : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        prefix_ = new test::TempDir;
        install_failure_ = install_into(prefix_->path());
    }
    static void TearDownTestSuite() {
        delete prefix_;
        prefix_ = nullptr;
    }
    void SetUp() override { ASSERT_FALSE(install_failure_) << *install_failure_; }

    static fs::path prefix() { return prefix_->path(); }
    static fs::path app_entry() { return app_entry_in(prefix()); }
    static fs::path metainfo() { return prefix() / "share/metainfo/com.kestrova.app.metainfo.xml"; }
    static fs::path icon(int size) {
        const std::string folder = std::to_string(size) + "x" + std::to_string(size);
        return prefix() / "share/icons/hicolor" / folder / "apps/com.kestrova.app.png";
    }

  private:
    static inline test::TempDir* prefix_ = nullptr;
    static inline std::optional<std::string> install_failure_;
};

TEST_F(InstalledTree, HoldsExactlyTheProgramItsEntryItsMetainfoAndItsIcons) {
    std::vector<std::string> expected = {
        "bin/kestrova",
        "share/applications/com.kestrova.app.desktop",
        "share/metainfo/com.kestrova.app.metainfo.xml",
    };
    for (const int size : kIconSizes) {
        expected.push_back(fs::relative(icon(size), prefix()).string());
    }
    std::vector<std::string> installed;
    for (const auto& entry : fs::recursive_directory_iterator(prefix())) {
        if (!entry.is_directory()) {
            installed.push_back(fs::relative(entry.path(), prefix()).string());
        }
    }
    std::sort(expected.begin(), expected.end());
    std::sort(installed.begin(), installed.end());
    EXPECT_EQ(installed, expected);
    EXPECT_EQ(::access((prefix() / "bin/kestrova").c_str(), X_OK), 0);
}

TEST_F(InstalledTree, TheAppMenuEntryAndTheStartAtLoginEntryPassTheValidatorAndAgree) {
    EXPECT_EQ(rejections("desktop-file-validate", app_entry()), "");
    const auto app = desktop_entry_keys(app_entry());
    EXPECT_EQ(app.at("Name"), "Kestrova");
    EXPECT_EQ(app.at("Exec"), "kestrova");
    EXPECT_EQ(app.at("Icon"), "com.kestrova.app");

    // The entry the program writes when start at login is switched on, for the installed program.
    test::TempDir config;
    XdgAutostart autostart(config.path(), [&]() -> Result<fs::path, std::string> {
        return prefix() / "bin/kestrova";
    });
    ASSERT_TRUE(autostart.set_enabled(true));
    EXPECT_EQ(rejections("desktop-file-validate", autostart.entry_path()), "");
    const auto login = desktop_entry_keys(autostart.entry_path());
    EXPECT_EQ(login.at("Name"), app.at("Name"));
    EXPECT_EQ(login.at("Icon"), app.at("Icon"));
    EXPECT_EQ(login.at("Exec"), "\"" + (prefix() / "bin/kestrova").string() + "\"");
}

TEST_F(InstalledTree, TheMetainfoPassesTheValidatorAndNamesThisReleaseAndTheEntry) {
    EXPECT_EQ(rejections("appstreamcli validate --no-net", metainfo()), "");
    const std::string text = test::read_file(metainfo());
    for (const std::string expected : {
             "<id>com.kestrova.app</id>",
             "<metadata_license>FSFAP</metadata_license>",
             "<name>Kestrova</name>",
             "<launchable type=\"desktop-id\">com.kestrova.app.desktop</launchable>",
             "<release version=\"" KESTROVA_VERSION "\"",
             "<content_rating type=\"oars-1.1\">",
         }) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected;
    }
}

TEST_F(InstalledTree, EveryIconIsAPictureOfTheSizeItsFolderNames) {
    for (const int size : kIconSizes) {
        SCOPED_TRACE(size);
        const auto found = png_size(icon(size));
        ASSERT_TRUE(found.has_value()) << icon(size);
        EXPECT_EQ(found->first, static_cast<uint32_t>(size));
        EXPECT_EQ(found->second, static_cast<uint32_t>(size));
    }
}

// The program as the app menu starts it: the entry's Exec looked up on a PATH that leads into
// the prefix.
class InstalledProgram : public test::ProgramOnScreen {
  protected:
    void SetUp() override {
        ProgramOnScreen::SetUp();
        const auto failure = install_into(prefix.path());
        ASSERT_FALSE(failure) << *failure;
    }

    std::vector<std::string> command_from_entry() const {
        const auto keys = desktop_entry_keys(app_entry_in(prefix.path()));
        std::vector<std::string> line = command();
        line.back() = keys.at("Exec");
        const char* path = std::getenv("PATH");
        line.insert(line.end() - 1,
                    "PATH=" + (prefix / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"));
        return line;
    }

    test::TempDir prefix;
};

std::vector<fs::path> open_files(const fs::path& proc) {
    std::vector<fs::path> files;
    std::error_code error;
    for (const auto& fd : fs::directory_iterator(proc / "fd", error)) {
        files.push_back(fs::read_symlink(fd.path(), error));
    }
    return files;
}

// The files a process has open or mapped, less the descriptors it inherited from this test
// (a test runner may pass on its own log).
std::vector<fs::path> files_in_use(pid_t pid) {
    const fs::path proc = "/proc/" + std::to_string(pid);
    const std::vector<fs::path> inherited = open_files("/proc/self");
    std::vector<fs::path> files;
    for (const fs::path& file : open_files(proc)) {
        if (std::find(inherited.begin(), inherited.end(), file) == inherited.end()) {
            files.push_back(file);
        }
    }
    std::ifstream maps(proc / "maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (const auto slash = line.find('/'); slash != std::string::npos) {
            files.emplace_back(line.substr(slash));
        }
    }
    return files;
}

bool lies_within(const fs::path& file, const fs::path& folder) {
    const auto [end, unused] =
        std::mismatch(folder.begin(), folder.end(), file.begin(), file.end());
    return end == folder.end();
}

// The class half of a window's WM_CLASS, which docks match against the entry's StartupWMClass.
std::string window_class(Display* display, XWindowId window) {
    XClassHint hint{};
    if (!XGetClassHint(display, window, &hint)) {
        return {};
    }
    std::string name = hint.res_class ? hint.res_class : "";
    XFree(hint.res_name);
    XFree(hint.res_class);
    return name;
}

TEST_F(InstalledProgram, StartsFromItsEntryAndUsesNothingOfTheSourceOrBuildTree) {
    test::ChildProcess running(command_from_entry());
    ASSERT_TRUE(running.started());
    const auto main = shown_main_window();
    ASSERT_TRUE(main.has_value()) << log_text();
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(running.pid()) + "/exe"),
              prefix / "bin/kestrova");
    EXPECT_EQ(window_class(display, main->id),
              desktop_entry_keys(app_entry_in(prefix.path())).at("StartupWMClass"));
    const fs::path build = fs::canonical(KESTROVA_BUILD_DIR);
    const fs::path source = fs::canonical(KESTROVA_SOURCE_DIR);
    for (const fs::path& file : files_in_use(running.pid())) {
        EXPECT_FALSE(lies_within(file, source) || lies_within(file, build)) << file;
    }
    running.send_signal(SIGTERM);
    EXPECT_TRUE(running.wait().has_value());
}

}  // namespace
}  // namespace kestrova
