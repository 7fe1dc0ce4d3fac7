// The real program's History view on an X server of the test's own, against the real catalog
// and the loopback cloud server: screenshots taken with the screen shortcut are listed newest
// first with their thumbnails, and the card menu and the bulk deletion change the catalog, the
// files and the cloud as a user expects. The page's controls are pressed inside the page itself
// (through WebKit's inspector), so each press reaches the view's own handlers. A recording's
// upload shows its progress on its card until the upload ends.

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../capture/xclip.h"
#include "../services/child_process.h"
#include "page_driver.h"
#include "page_inspector.h"
#include "program_on_screen.h"
#include "support/cloud_test_server.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::wait_until;

using test::script_text;

std::string card(const std::string& id) {
    return ".history-card[data-id=\"" + id + "\"]";
}

class HistoryProgram : public test::ProgramOnScreen {
  protected:
    void SetUp() override {
        ProgramOnScreen::SetUp();
        write_settings(test::kSaveLocallySettings);
    }

    // Starts the program with an inspector on its page and the loopback server as its cloud.
    void start() {
        page = std::make_unique<test::PageInspector>();
        running = std::make_unique<test::ChildProcess>(
            command({page->environment(), "KESTROVA_API_URL=" + cloud.base_url()}));
        ASSERT_TRUE(running->started());
        ASSERT_TRUE(page->connect()) << log_text();
        ASSERT_TRUE(wait_for_log("INFO [catalog] ")) << log_text();
    }
    void stop() {
        running->send_signal(SIGTERM);
        EXPECT_TRUE(running->wait().has_value());
        running.reset();
    }

    // Takes `count` screenshots with the screen shortcut; each is saved and catalogued.
    void take_screenshots(size_t count) {
        for (size_t i = 0; i < count; ++i) {
            const size_t before = times_logged("[screen-capture] saved locally: ");
            ASSERT_TRUE(xdotool("key ctrl+Print"));
            ASSERT_TRUE(wait_until([&] {
                return times_logged("[screen-capture] saved locally: ") > before;
            })) << log_text();
        }
    }

    // The value of a page expression as JSON text.
    std::string value(const std::string& expression) const { return page->evaluate(expression); }
    bool wait_for(const std::string& condition) const {
        return test::wait_in_page(*page, condition);
    }
    void press(const std::string& selector) const { test::press_in_page(*page, selector); }
    void choose(const std::string& id, const std::string& action) const {
        press(card(id) + " .history-card__menu-button");
        press(card(id) + " .history-menu [data-action=\"" + action + "\"]");
    }
    void open_history() const {
        press(".ui-tabs__item:nth-child(2)");
        ASSERT_TRUE(wait_for("document.querySelector('.history-view')"));
    }

    std::vector<std::string> shown_ids() const {
        const auto ids = json::parse(
            value("[...document.querySelectorAll('.history-card')].map((c) => c.dataset.id)"),
            nullptr, false);
        return ids.is_array() ? ids.get<std::vector<std::string>>() : std::vector<std::string>{};
    }
    std::vector<std::string> toasts() const { return test::page_toasts(*page); }
    bool toast_shown(const std::string& text) const { return test::toast_shown(*page, text); }

    json catalog() const {
        return json::parse(test::read_file(program.data_folder() / "captures.json"), nullptr,
                           false);
    }
    // The catalog's ids, newest first.
    std::vector<std::string> catalog_ids_newest_first() const {
        std::vector<std::pair<std::string, std::string>> records;
        for (const auto& record : catalog()) {
            records.emplace_back(record["createdAt"], record["id"]);
        }
        std::sort(records.rbegin(), records.rend());
        std::vector<std::string> ids;
        for (const auto& [created, id] : records) {
            ids.push_back(id);
        }
        return ids;
    }
    json record(const std::string& id) const {
        for (const auto& entry : catalog()) {
            if (entry["id"] == id) {
                return entry;
            }
        }
        return nullptr;
    }

    test::CloudTestServer cloud;
    std::unique_ptr<test::ChildProcess> running;
    std::unique_ptr<test::PageInspector> page;
};

TEST_F(HistoryProgram, CapturesAreListedNewestFirstAFavouriteLastsAndDeleteRemovesFileAndRecord) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(take_screenshots(3));
    ASSERT_NO_FATAL_FAILURE(open_history());
    const auto ids = catalog_ids_newest_first();
    ASSERT_EQ(ids.size(), 3u) << catalog().dump();
    ASSERT_TRUE(wait_until([&] { return shown_ids() == ids; })) << value("document.body.innerText");
    // Every card's thumbnail, served from the catalog's thumbnail folder, has loaded.
    EXPECT_TRUE(
        wait_for("[...document.querySelectorAll('.history-card img')].every("
                 "(img) => img.complete && img.naturalWidth > 0 && "
                 "decodeURIComponent(img.src).includes('/thumbnails/'))"))
        << value("[...document.querySelectorAll('.history-card img')].map((i) => i.src)");
    keep_screenshot("history-view");

    ASSERT_NO_FATAL_FAILURE(choose(ids[1], "favorite"));
    ASSERT_TRUE(wait_until([&] { return record(ids[1]).value("favorite", false); }));
    ASSERT_NO_FATAL_FAILURE(stop());

    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(open_history());
    ASSERT_TRUE(wait_for("document.querySelector(" +
                         script_text(card(ids[1]) + " .history-card__favorite") + ")"));
    press(".history-sidebar__item:nth-of-type(5)");  // Favorites
    ASSERT_TRUE(wait_until([&] { return shown_ids() == std::vector<std::string>{ids[1]}; }));
    press(".history-sidebar__item:nth-of-type(1)");  // All

    const fs::path file = record(ids[0])["filePath"].get<std::string>();
    const fs::path thumbnail = record(ids[0])["thumbnailPath"].get<std::string>();
    ASSERT_TRUE(fs::exists(file) && fs::exists(thumbnail));
    ASSERT_NO_FATAL_FAILURE(choose(ids[0], "delete"));
    EXPECT_TRUE(toast_shown("Screenshot deleted\n" + ids[0])) << testing::PrintToString(toasts());
    EXPECT_TRUE(wait_until([&] { return record(ids[0]).is_null(); }));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(thumbnail));
    EXPECT_EQ(shown_ids(), (std::vector<std::string>{ids[1], ids[2]}));
    stop();
}

TEST_F(HistoryProgram, AnUploadShowsTheCloudMarkAndCopiesTheLink) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(take_screenshots(1));
    ASSERT_NO_FATAL_FAILURE(open_history());
    const auto ids = catalog_ids_newest_first();
    ASSERT_TRUE(wait_until([&] { return shown_ids() == ids; }));

    ASSERT_NO_FATAL_FAILURE(choose(ids[0], "upload"));
    EXPECT_TRUE(toast_shown("Uploading…"));
    ASSERT_TRUE(cloud.wait_for(test::CloudRoute::Uploads, 1)) << log_text();
    ASSERT_TRUE(wait_for("document.querySelector(" +
                         script_text(card(ids[0]) + " .history-card__cloud") + ")"))
        << log_text();
    EXPECT_TRUE(toast_shown("Link copied\nhttps://share.example/s/up-1"));
    EXPECT_EQ(test::xclip_output(server.display_name(), "UTF8_STRING"),
              "https://share.example/s/up-1");
    EXPECT_EQ(record(ids[0])["cloud"]["shareUrl"], "https://share.example/s/up-1");
    // The local file stays: it is in the user's own save folder.
    EXPECT_TRUE(fs::exists(record(ids[0])["filePath"].get<std::string>()));

    // The menu now offers the link and the cloud deletion instead of the upload.
    press(card(ids[0]) + " .history-card__menu-button");
    EXPECT_EQ(value("[...document.querySelectorAll('.history-menu button')].map((b) => "
                    "b.dataset.action).join()"),
              script_text("open,favorite,reveal,copyLink,deleteCloud,delete"));
    stop();
}

TEST_F(HistoryProgram, ARecordingsUploadShowsItsBarWhichThenGoes) {
    write_settings(R"({"afterCaptureAction": "upload-and-copy-share-link",
                       "selectionConfirmationMode": "immediate", "locale": "en"})");
    cloud.answer(test::CloudRoute::Videos,
                 test::answer_with(
                     200, R"({"id":"v-1","uploadUrl":")" + cloud.base_url() + R"(/storage/v-1"})"));
    // The file's transfer is answered only once the bar has been seen.
    test::ScriptedAnswer stored = test::answer_with(200);
    stored.hold = true;
    cloud.answer(test::CloudRoute::Storage, stored);
    ASSERT_NO_FATAL_FAILURE(start());

    // The whole screen for a second; the finished recording opens History.
    ASSERT_TRUE(xdotool("key shift+Print"));
    ASSERT_TRUE(wait_for_log(test::kOverlayShown)) << log_text();
    ASSERT_TRUE(xdotool("key Return"));
    ASSERT_TRUE(wait_for_log("[video] recording ")) << log_text();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_TRUE(xdotool("key shift+Print"));
    ASSERT_TRUE(wait_for_log("INFO [video] saved ")) << log_text();
    ASSERT_TRUE(wait_for("document.querySelector('.history-view')")) << "History not shown";
    const auto ids = catalog_ids_newest_first();
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_TRUE(ids[0].starts_with("video-")) << ids[0];

    ASSERT_TRUE(cloud.wait_for(test::CloudRoute::Storage, 1)) << log_text();
    const std::string bar = card(ids[0]) + " .history-card__progress";
    EXPECT_TRUE(wait_for("document.querySelector(" + script_text(bar) + ")")) << "no upload bar";
    cloud.release();
    ASSERT_TRUE(wait_for_log("[sharing] " + ids[0] + " uploaded; copied ")) << log_text();
    EXPECT_TRUE(wait_for("!document.querySelector(" + script_text(bar) + ")")) << "the bar stayed";
    EXPECT_EQ(record(ids[0])["cloud"]["shareUrl"], "https://share.example/s/up-v");
    stop();
}

TEST_F(HistoryProgram, ABulkDeletionWithOneFailingCloudCopyReportsBoth) {
    cloud.answer(test::CloudRoute::Uploads,
                 test::answer_with(200, R"({"id":"up-a","shareUrl":"https://share.example/s/a"})"));
    cloud.answer(test::CloudRoute::Uploads,
                 test::answer_with(200, R"({"id":"up-b","shareUrl":"https://share.example/s/b"})"));
    cloud.answer(test::CloudRoute::DeleteUpload,
                 test::answer_with(403, R"({"message":"not yours"})"));
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(take_screenshots(2));
    ASSERT_NO_FATAL_FAILURE(open_history());
    const auto ids = catalog_ids_newest_first();
    ASSERT_TRUE(wait_until([&] { return shown_ids() == ids; }));
    for (const auto& id : ids) {
        ASSERT_NO_FATAL_FAILURE(choose(id, "upload"));
        ASSERT_TRUE(wait_for("document.querySelector(" +
                             script_text(card(id) + " .history-card__cloud") + ")"))
            << log_text();
    }

    press(".history-select");
    press(".history-select-all");
    press(".history-delete-selected");
    ASSERT_TRUE(wait_for("document.querySelector('.history-confirm input[type=checkbox]')"));
    press(".history-confirm input[type=checkbox]");
    press(".history-confirm__delete");

    EXPECT_TRUE(toast_shown("1 screenshot deleted\nTogether with their cloud copies"))
        << testing::PrintToString(toasts());
    EXPECT_TRUE(toast_shown("Could not delete 1 screenshot")) << testing::PrintToString(toasts());
    ASSERT_TRUE(cloud.wait_for(test::CloudRoute::DeleteUpload, 2));
    // The first id's cloud copy refused to go, so its capture stays, with its file.
    EXPECT_TRUE(wait_until([&] { return shown_ids() == std::vector<std::string>{ids[0]}; }));
    EXPECT_FALSE(record(ids[0]).is_null());
    EXPECT_TRUE(record(ids[1]).is_null());
    EXPECT_TRUE(fs::exists(record(ids[0])["filePath"].get<std::string>()));
    stop();
}

// The page loads History's captures wherever the user saved them: a capture in a chosen save
// folder answers at its asset address; a file History does not list stays refused.
TEST_F(HistoryProgram, ACaptureSavedInAChosenFolderOpensFromThere) {
    const fs::path chosen = program.home / "chosen folder";
    fs::create_directories(chosen);
    json settings = json::parse(test::kSaveLocallySettings);
    settings["saveDirectory"] = chosen.string();
    write_settings(settings.dump());
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(take_screenshots(1));
    const auto ids = catalog_ids_newest_first();
    ASSERT_EQ(ids.size(), 1u);
    const std::string file = record(ids[0])["filePath"];
    ASSERT_EQ(fs::path(file).parent_path(), chosen);
    const auto status = [&](const std::string& path) {
        return value("fetch('asset://localhost/' + encodeURIComponent(" + script_text(path) +
                     ")).then((r) => r.status)");
    };
    EXPECT_EQ(status(file), "200") << log_text();
    EXPECT_EQ(status("/etc/hostname"), "403");
    // A second name of the capture is no capture History lists.
    fs::create_hard_link(file, chosen / "copy.png");
    EXPECT_EQ(status((chosen / "copy.png").string()), "403");
    EXPECT_EQ(status(file), "403");
    fs::remove(chosen / "copy.png");
    ASSERT_NO_FATAL_FAILURE(open_history());
    ASSERT_TRUE(wait_until([&] { return shown_ids() == ids; }));
    ASSERT_NO_FATAL_FAILURE(choose(ids[0], "open"));
    EXPECT_TRUE(
        wait_for("[...document.querySelectorAll('img')].some((img) =>"
                 " decodeURIComponent(img.src).includes(" +
                 script_text(file) + ") && img.complete && img.naturalWidth > 0)"))
        << value("[...document.querySelectorAll('img')].map((i) => i.src)");
    stop();
}

// A large catalog with one bad byte is read once: History answers at once every time, shows
// what it has, and the user is told once, with the kept copy's path.
TEST_F(HistoryProgram, ADamagedLargeCatalogIsToldOnceAndHistoryStaysQuick) {
    std::string text = "[";
    for (int i = 0; i < 200000; ++i) {
        text += fmt::format(
            R"({{"id":"capture-20250101-000000-{:06d}","kind":"image","filePath":"/nowhere/{:06d}.png",)"
            R"("thumbnailPath":null,"width":10,"height":10,"createdAt":"2025-01-01T00:00:00+00:00",)"
            R"("source":"screen","title":"a title long enough to make the catalog large","favorite":false,"cloud":null}},)",
            i, i);
    }
    text.back() = ']';
    text[text.size() / 2] = '\x01';
    fs::create_directories(program.data_folder());
    test::write_file(program.data_folder() / "captures.json", text);
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(open_history());
    for (int call = 0; call < 5; ++call) {
        EXPECT_EQ(page->invoke("list_captures_command", R"({"offset":0,"limit":20})"),
                  R"({"items":[],"total":0})");
        EXPECT_EQ(
            page->invoke("capture_present_command", R"({"id":"capture-20250101-000000-000001"})"),
            "false");
    }
    EXPECT_EQ(times_logged(" is unreadable ("), 1u) << log_text();
    EXPECT_TRUE(toast_shown("captures.json.unreadable-")) << testing::PrintToString(toasts());
    const auto shown = toasts();
    EXPECT_EQ(std::count_if(shown.begin(), shown.end(),
                            [](const std::string& toast) {
                                return toast.find("captures.json.unreadable-") != std::string::npos;
                            }),
              1);
    stop();
}

}  // namespace
}  // namespace kestrova
