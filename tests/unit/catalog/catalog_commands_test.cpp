#include "commands/catalog_commands.h"

#include <filesystem>

#include "catalog_fixture.h"
#include "commands/dispatcher.h"
#include "platform/opener.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::string_literals;

// Records what it was asked to open or reveal, and fails when told to.
class RecordingOpener : public Opener {
  public:
    ShellResult open_path(const fs::path& path) override { return answer("open " + path.string()); }
    ShellResult reveal_path(const fs::path& path) override {
        return answer("reveal " + path.string());
    }
    ShellResult open_url(const std::string& url) override { return answer("url " + url); }

    std::vector<std::string> calls;
    std::optional<std::string> failure;

  private:
    ShellResult answer(std::string call) {
        calls.push_back(std::move(call));
        if (failure) {
            return unexpected(*failure);
        }
        return {};
    }
};

class CatalogCommands : public test::CatalogTest {
  protected:
    CatalogCommands() : commands(app, [](std::function<void()> task) { task(); }) {
        app.opener = &opener;
        register_catalog_commands(commands);
    }

    // The answer's success flag and JSON text.
    std::pair<bool, std::string> call(const std::string& name, json payload) {
        std::pair<bool, std::string> answer;
        commands.invoke(Invocation{name, "main", std::move(payload)},
                        Responder([&answer](bool ok, std::string body) {
                            answer = {ok, std::move(body)};
                        }));
        return answer;
    }

    RecordingOpener opener;
    Dispatcher commands;
};

TEST_F(CatalogCommands, ListDecodesOptionalCounts) {
    store({plain_record("a", "2025-01-01T00:00:00Z"), plain_record("b", "2025-01-02T00:00:00Z"),
           plain_record("c", "2025-01-03T00:00:00Z")});
    const auto ids = [](const std::string& body) {
        std::vector<std::string> out;
        const json page = json::parse(body);
        for (const auto& item : page["items"]) {
            out.push_back(item["id"]);
        }
        return out;
    };
    const std::vector<std::string> all{"c", "b", "a"};
    EXPECT_EQ(ids(call("list_captures_command", json::object()).second), all);
    EXPECT_EQ(
        ids(call("list_captures_command", json{{"offset", nullptr}, {"limit", nullptr}}).second),
        all);
    const auto page = call("list_captures_command", json{{"offset", 1}, {"limit", 1}});
    EXPECT_TRUE(page.first);
    EXPECT_EQ(ids(page.second), std::vector<std::string>{"b"});
    EXPECT_EQ(json::parse(page.second)["total"], 3);
    EXPECT_EQ(json::parse(call("list_captures_command", json{{"offset", 3}}).second),
              json::parse(R"({"items":[],"total":3})"));
    EXPECT_FALSE(call("list_captures_command", json{{"offset", -1}}).first);
    EXPECT_FALSE(call("list_captures_command", json{{"limit", 2.5}}).first);
}

// The list is answered as the catalog writer's text, byte for byte what a JSON tree built from
// that text would print: texts with quotes, control characters, Cyrillic letters and bytes that
// are not UTF-8, every optional field present and absent.
TEST_F(CatalogCommands, ListAnswersTheWrittenPageUnchanged) {
    CaptureRecord odd = plain_record("odd \"one\"\\ \x01\x1f\t", "2025-01-03T00:00:00Z");
    odd.kind = CaptureKind::Video;
    odd.duration_seconds = 18446744073709551615u;
    odd.file_path = "/home/user/Знімки/\xff\xfe.png";
    odd.thumbnail_path = "/tmp/thumb \x7f.png";
    odd.title = "line\nbreak \xe2\x82";
    odd.width = 4294967295u;
    odd.favorite = true;
    odd.cloud = CloudCopy{"up", "https://share.example/s/1?a=b&c=\"d\"", "2026-01-01T00:00:00Z",
                          std::nullopt};
    const CaptureRecord plain = plain_record("plain");
    store({plain, odd});
    const auto [ok, body] = call("list_captures_command", json::object());
    ASSERT_TRUE(ok);
    EXPECT_EQ(body, serialize_capture_page({{odd, plain}, 2}));
    const auto tree = nlohmann::ordered_json::parse(body);
    EXPECT_EQ(body, tree.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    EXPECT_EQ(tree["items"][0]["filePath"], "/home/user/Знімки/\uFFFD\uFFFD.png");
}

TEST_F(CatalogCommands, UnknownIdsAnswerNotInIndexWithoutAPath) {
    const std::string expected =
        R"({"code":"not-in-index","detail":"capture x is not in the index"})";
    EXPECT_EQ(call("open_capture_command", json{{"id", "x"}}), std::make_pair(false, expected));
    EXPECT_EQ(call("set_capture_favorite_command", json{{"id", "x"}, {"favorite", true}}),
              std::make_pair(false, expected));
    EXPECT_EQ(call("delete_capture_command", json{{"id", "x"}}), std::make_pair(false, expected));
    EXPECT_EQ(call("capture_present_command", json{{"id", "x"}}), std::make_pair(true, "false"s));
    EXPECT_TRUE(opener.calls.empty());
    EXPECT_EQ(call("open_capture_command", json::object()).second,
              json("command open_capture_command missing required key id").dump());
}

TEST_F(CatalogCommands, FavoriteAnswersTheWholeRecord) {
    store({plain_record("a")});
    const auto answer = call("set_capture_favorite_command", json{{"id", "a"}, {"favorite", true}});
    ASSERT_TRUE(answer.first) << answer.second;
    CaptureRecord expected = plain_record("a");
    expected.favorite = true;
    EXPECT_EQ(answer.second, serialize_capture_record(expected, JsonForm::Compact));
}

TEST_F(CatalogCommands, PresenceAndDeletion) {
    const CaptureRecord kept = record_with_file("kept");
    CaptureRecord gone = record_with_file("gone");
    fs::remove(gone.file_path);
    store({kept, gone});
    EXPECT_EQ(call("capture_present_command", json{{"id", "kept"}}).second, "true");
    EXPECT_EQ(call("capture_present_command", json{{"id", "gone"}}).second, "false");
    EXPECT_EQ(json::parse(call("list_captures_command", json::object()).second)["total"], 1);

    EXPECT_EQ(call("delete_capture_command", json{{"id", "kept"}}), std::make_pair(true, "null"s));
    EXPECT_FALSE(fs::exists(kept.file_path));
    EXPECT_FALSE(call("delete_capture_command", json{{"id", "kept"}}).first);
}

TEST_F(CatalogCommands, OpenAndRevealGoThroughTheOpener) {
    const CaptureRecord record = record_with_file("a");
    store({record});
    EXPECT_EQ(call("open_capture_command", json{{"id", "a"}}), std::make_pair(true, "null"s));
    EXPECT_EQ(call("reveal_capture_command", json{{"path", "/some/where.png"}}),
              std::make_pair(true, "null"s));
    EXPECT_EQ(opener.calls,
              (std::vector<std::string>{"open " + record.file_path, "reveal /some/where.png"}));

    EXPECT_EQ(
        json::parse(call("reveal_capture_command", json{{"path", "relative.png"}}).second),
        (json{
            {"code", "reveal"}, {"path", "relative.png"}, {"detail", "the path is not absolute"}}));
    EXPECT_EQ(opener.calls.size(), 2u);

    opener.failure = "no program for this file";
    EXPECT_EQ(json::parse(call("open_capture_command", json{{"id", "a"}}).second),
              (json{{"code", "reveal"},
                    {"path", record.file_path},
                    {"detail", "no program for this file"}}));
    EXPECT_EQ(
        json::parse(call("reveal_capture_command", json{{"path", "/x/y.png"}}).second),
        (json{{"code", "reveal"}, {"path", "/x/y.png"}, {"detail", "no program for this file"}}));
}

}  // namespace
}  // namespace kestrova
