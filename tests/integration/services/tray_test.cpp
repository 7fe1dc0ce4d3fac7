#include "platform/tray.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include "gtk_loop.h"
#include "private_bus.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"
#include "tray_host.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;

// An opaque single-colour square of 32 * 32 * 4 = 4096 bytes. The four channel values differ, so a
// swapped channel order would show in the pixel check.
TrayIcon test_icon() {
    TrayIcon icon{32, 32, std::vector<uint8_t>(32 * 32 * 4, 0)};
    for (size_t i = 0; i < icon.rgba.size(); i += 4) {
        icon.rgba[i] = 0x20;
        icon.rgba[i + 1] = 0x90;
        icon.rgba[i + 2] = 0xE0;
        icon.rgba[i + 3] = 0xFF;
    }
    return icon;
}

// The positions matter to the tests: 2 is the history entry, 3 settings, 4 the separator and 5
// quit.
std::vector<TrayMenuEntry> test_menu() {
    return {TrayMenuEntry::item("capture-area", "Сделать скриншот"),
            TrayMenuEntry::item("capture-video", "Записать видео"),
            TrayMenuEntry::item("history", "История"),
            TrayMenuEntry::item("settings", "Настройки"),
            TrayMenuEntry::separator(),
            TrayMenuEntry::item("quit", "Выход")};
}

// Runs `work` on a thread of its own while this thread keeps GTK's main loop going, as a tray
// host's requests to this process only get answered while the loop runs.
template <typename Work>
auto off_main(Work work) -> decltype(work()) {
    // Optional lets the worker build the result in place, without needing a default constructor.
    std::optional<decltype(work())> result;
    std::atomic<bool> done = false;
    std::thread worker([&] {
        result.emplace(work());
        done = true;
    });
    test::run_main_loop_until([&] { return done.load(); }, 60s);
    // The join also orders the worker's write before the read below.
    worker.join();
    return std::move(*result);
}

class TrayOnABus : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(bus.running());
        ASSERT_TRUE(test::init_gtk_for_tests()) << "needs an X display (the suite runs Xvfb)";
        ASSERT_TRUE(host.ready());
    }

    // Returns a copy, so callers can compare it without holding the lock the handler needs.
    std::vector<std::string> chosen() {
        std::lock_guard lock(mutex);
        return chosen_ids;
    }

    test::PrivateBus bus;  // first: everything below connects to it
    // Members are destroyed in reverse order, so the host goes before the daemon it is connected
    // to.
    test::TrayHost host;
    std::mutex mutex;
    std::vector<std::string> chosen_ids;
    std::thread::id handler_thread;
};

// Follows one tray through its life on the bus: registration, the icon file, the menu's contents,
// two clicks, then relabelling. The steps build on each other, as the ids taken from the first
// menu reading are used for the clicks.
TEST_F(TrayOnABus, MenuItemsReachTheHandlerByIdAndRelabel) {
    test::TempDir icons;
    auto service = make_tray_service(test::gtk_main_thread_post(), icons / "tray");
    TrayOptions options;
    options.icon = test_icon();
    options.menu = test_menu();
    options.on_menu_item = [&](const std::string& id) {
        std::lock_guard lock(mutex);
        chosen_ids.push_back(id);
        handler_thread = std::this_thread::get_id();
    };
    auto tray = service->create_tray(std::move(options));
    ASSERT_TRUE(tray.has_value()) << tray.error();
    // Registration needs the main loop, so nothing is asked of the host until it has seen the
    // item.
    ASSERT_TRUE(test::run_main_loop_until([&] { return host.has_item(); }))
        << "the icon never registered with the tray host";

    // The host finds the icon by name in the folder the icon names.
    const auto [folder, name] = off_main(
        [&] { return std::pair(host.item_text("IconThemePath"), host.item_text("IconName")); });
    g_autoptr(GdkPixbuf) icon =
        gdk_pixbuf_new_from_file((folder + "/" + name + ".png").c_str(), nullptr);
    ASSERT_NE(icon, nullptr) << folder << " " << name;
    EXPECT_EQ(folder, (icons / "tray").string());
    EXPECT_EQ(gdk_pixbuf_get_width(icon), 32);
    EXPECT_EQ(gdk_pixbuf_get_height(icon), 32);
    const guchar* first_pixel = gdk_pixbuf_get_pixels(icon);
    // With alpha a pixel takes four bytes, so this compares the whole first pixel with the colour
    // given in test_icon().
    EXPECT_EQ(std::vector<int>(first_pixel, first_pixel + 4),
              (std::vector<int>{0x20, 0x90, 0xE0, 0xFF}));

    const auto shown = off_main([&] { return host.menu(); });
    ASSERT_EQ(shown.size(), 6u);
    // Pairs of label and type: an ordinary entry has an empty type, and the separator has a type
    // but no label.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Сделать скриншот", ""}, {"Записать видео", ""}, {"История", ""},
        {"Настройки", ""},        {"", "separator"},      {"Выход", ""}};
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(shown[i].label, expected[i].first) << i;
        EXPECT_EQ(shown[i].type, expected[i].second) << i;
    }

    // Clicking "История" in the host calls the handler with its id, on the main thread.
    ASSERT_TRUE(off_main([&] { return host.click(shown[2].id); }));
    // The click may be answered before the handler has run, so the loop keeps going until the id
    // arrives.
    ASSERT_TRUE(test::run_main_loop_until([&] { return !chosen().empty(); }));
    EXPECT_EQ(chosen(), std::vector<std::string>{"history"});
    // The handler stores its thread under the same lock, right after the id, so once chosen() has
    // shown the id this value is set too.
    EXPECT_EQ(handler_thread, std::this_thread::get_id());
    ASSERT_TRUE(off_main([&] { return host.click(shown[5].id); }));
    ASSERT_TRUE(test::run_main_loop_until([&] { return chosen().size() == 2; }));
    EXPECT_EQ(chosen().back(), "quit");

    // Relabelling from another thread reaches the host's menu.
    const auto relabelled = off_main([&] {
        return (*tray)->set_item_text("settings", "Налаштування").has_value() &&
               (*tray)->set_item_text("quit", "Вихід").has_value();
    });
    ASSERT_TRUE(relabelled);
    std::vector<test::ShownItem> after;
    // The menu is read again until both labels have changed, because set_item_text() returning
    // does not mean the host already sees the new text. The condition itself calls off_main(), so
    // the main loop runs nested inside this one.
    test::run_main_loop_until(
        [&] {
            after = off_main([&] { return host.menu(); });
            return after.size() == 6 && after[3].label == "Налаштування" &&
                   after[5].label == "Вихід";
        },
        30s);
    ASSERT_EQ(after.size(), 6u);
    EXPECT_EQ(after[3].label, "Налаштування");
    EXPECT_EQ(after[5].label, "Вихід");
    // An entry that was not relabelled keeps its text, so the update touched only the ids named.
    EXPECT_EQ(after[0].label, "Сделать скриншот");

    // An unknown id is reported as an error that names it, not ignored.
    auto unknown = (*tray)->set_item_text("no-such-item", "x");
    ASSERT_FALSE(unknown.has_value());
    EXPECT_NE(unknown.error().find("no-such-item"), std::string::npos);
}

// Builds a tray, lets it try its ways of being shown, and checks it stays usable.
void expect_tray_usable_without_a_host() {
    // A failed ASSERT returns from this helper only, not from the test that called it.
    ASSERT_TRUE(test::init_gtk_for_tests());
    test::TempDir icons;
    auto service = make_tray_service(test::gtk_main_thread_post(), icons / "tray");
    TrayOptions options;
    options.icon = test_icon();
    options.menu = test_menu();
    options.on_menu_item = [](const std::string&) {};
    auto tray = service->create_tray(std::move(options));
    ASSERT_TRUE(tray.has_value()) << tray.error();
    // The condition never holds, so the loop runs for the full 500 ms and gives the tray time to
    // try and fail to find a host.
    test::run_main_loop_until([] { return false; }, 500ms);
    EXPECT_TRUE((*tray)->set_item_text("history", "History").has_value());
    // Drops the tray inside the result; the loop then runs on so that work left over from the
    // teardown still happens while the icon folder exists.
    tray->reset();
    test::run_main_loop_until([] { return false; }, 100ms);
}

// Each test runs in its own process, so the bus the tray reaches is the one set up here.
TEST(Tray, IsCreatedWhereNoSessionBusExists) {
    test::TempDir dir;
    // Nothing listens at this path, so a connection to the bus fails. Leaving the variable unset
    // could let the process find the user's real session bus.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);
    expect_tray_usable_without_a_host();
}

// Here connecting succeeds, but no process owns the watcher's name, which is a different failure
// from having no bus.
TEST(Tray, IsCreatedWhereTheBusHasNoTrayHost) {
    test::PrivateBus bus;
    ASSERT_TRUE(bus.running());
    expect_tray_usable_without_a_host();
}

TEST(Tray, KeepsItsIconInOneFolderWrittenOnlyWhenItChanges) {
    test::PrivateBus bus;
    ASSERT_TRUE(bus.running());
    ASSERT_TRUE(test::init_gtk_for_tests());
    test::TempDir icons;
    const auto file = icons / "tray" / "kestrova-tray.png";
    // Runs one tray from creation to teardown with a new service and returns the icon file's
    // modification time. Equal times from two runs mean that the second left the file alone.
    const auto build = [&](TrayIcon icon) {
        auto service = make_tray_service(test::gtk_main_thread_post(), icons / "tray");
        TrayOptions options;
        options.icon = std::move(icon);
        options.menu = test_menu();
        options.on_menu_item = [](const std::string&) {};
        auto tray = service->create_tray(std::move(options));
        EXPECT_TRUE(tray.has_value()) << tray.error();
        tray->reset();
        test::run_main_loop_until([] { return false; }, 50ms);
        EXPECT_TRUE(std::filesystem::exists(file)) << "the icon stays after the tray is gone";
        return std::filesystem::last_write_time(file);
    };
    const auto first = build(test_icon());
    EXPECT_EQ(build(test_icon()), first) << "the same icon is not written again";
    TrayIcon other = test_icon();
    // Flips one byte, 0x20 to 0xDF, so a single changed channel value must be enough to cause a
    // rewrite.
    other.rgba[0] ^= 0xff;
    // Gives a rewrite a later timestamp than the first one; without the pause the two could be
    // equal and hide it.
    std::this_thread::sleep_for(10ms);
    EXPECT_NE(build(other), first);
    // One entry in the folder means the changed icon replaced the old file and left no second or
    // temporary file beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(icons / "tray"),
                            std::filesystem::directory_iterator()),
              1);
}

// An icon folder that cannot be used (a file in its place, a folder of another user's) is no
// reason to stop: the icon goes to a temporary folder of its own, which goes with the tray.
TEST(Tray, AnIconFolderThatCannotBeUsedLeavesTheTrayWorking) {
    // Set before GLib first reads it (each test runs in a process of its own).
    test::TempDir temp;
    setenv("TMPDIR", temp.path().c_str(), 1);
    test::PrivateBus bus;
    ASSERT_TRUE(bus.running());
    ASSERT_TRUE(test::init_gtk_for_tests());
    // For one obstacle, make puts it at the folder's path and logged gives the message expected
    // for that path.
    struct Case {
        std::string name;
        std::function<void(const std::filesystem::path&)> make;
        std::function<std::string(const std::filesystem::path&)> logged;
    };
    std::vector<Case> cases = {
        {"a file in the folder's place",
         [](const auto& folder) { test::write_file(folder, "a file where the folder should be"); },
         [](const auto&) { return std::string("[tray] could not create the tray icon folder: "); }},
    };
    // Only root can give a folder to another user; for root the folder's modes would allow
    // the write, so only its owner keeps the icon out.
    if (::geteuid() == 0) {
        cases.push_back({"another user's folder",
                         [](const auto& folder) {
                             std::filesystem::create_directory(folder);
                             // The mode is set explicitly because the umask can narrow what
                             // create_directory() gives.
                             ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
                             ASSERT_EQ(::chown(folder.c_str(), test::kNobody, test::kNobody), 0);
                         },
                         [](const auto& folder) {
                             return "[tray] the tray icon folder " + folder.string() +
                                    " belongs to another user";
                         }});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir icons;
        const auto folder = icons / "tray";
        c.make(folder);
        auto service = make_tray_service(test::gtk_main_thread_post(), folder);
        TrayOptions options;
        options.icon = test_icon();
        options.menu = test_menu();
        options.on_menu_item = [](const std::string&) {};
        // Capture covers only create_tray() and ends before the assertions, so the text compared
        // is the service's own log.
        testing::internal::CaptureStderr();
        auto tray = service->create_tray(std::move(options));
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(tray.has_value()) << tray.error();
        EXPECT_NE(err.find(c.logged(folder)), std::string::npos) << err;
        // Only the start of the folder's name is matched, since the rest differs from run to run.
        EXPECT_NE(err.find("the icon is kept in " + temp.path().string() + "/kestrova-tray-"),
                  std::string::npos)
            << err;
        // Holds in both cases: where a plain file stands in the folder's place, exists() counts
        // the path below it as not found.
        EXPECT_FALSE(std::filesystem::exists(folder / "kestrova-tray.png"));
        std::vector<std::filesystem::path> kept;
        for (const auto& entry : std::filesystem::directory_iterator(temp.path())) {
            // The temporary folder may hold other things, so only names with the tray's prefix
            // count.
            if (entry.path().filename().string().starts_with("kestrova-tray-")) {
                kept.push_back(entry.path());
            }
        }
        // Exactly one also shows that the folder of the previous case was removed.
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_TRUE(std::filesystem::exists(kept[0] / "kestrova-tray.png"));
        EXPECT_TRUE((*tray)->set_item_text("history", "History").has_value());
        tray->reset();
        // Removal may need the main loop, so it is polled for up to five seconds instead of being
        // checked right after the reset.
        test::run_main_loop_until([&] { return !std::filesystem::exists(kept[0]); }, 5s);
        EXPECT_FALSE(std::filesystem::exists(kept[0]));
    }
    unsetenv("TMPDIR");
}

// Bad options must come back from create_tray() as an error text. No bus is set up, as the refusal
// is expected before a tray exists.
TEST(Tray, RefusesAnUnusableIconOrATwiceUsedId) {
    ASSERT_TRUE(test::init_gtk_for_tests());
    test::TempDir icons;
    auto service = make_tray_service(test::gtk_main_thread_post(), icons / "tray");
    struct Case {
        TrayIcon icon;
        std::vector<TrayMenuEntry> menu;
        std::string error_part;
    };
    for (const Case& c : {
             Case{TrayIcon{}, test_menu(), "unusable"},
             Case{TrayIcon{32, 32, std::vector<uint8_t>(32 * 32 * 3)}, test_menu(), "unusable"},
             Case{test_icon(),
                  {TrayMenuEntry::item("quit", "Quit"), TrayMenuEntry::item("quit", "Again")},
                  "used twice"},
         }) {
        TrayOptions options;
        options.icon = c.icon;
        options.menu = c.menu;
        auto tray = service->create_tray(std::move(options));
        ASSERT_FALSE(tray.has_value());
        EXPECT_NE(tray.error().find(c.error_part), std::string::npos) << tray.error();
    }
}

}  // namespace
}  // namespace kestrova
