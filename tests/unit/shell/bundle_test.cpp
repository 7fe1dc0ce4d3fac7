// Serving the page bundle, and the manifest text the program compiles in.

#include <gtest/gtest.h>

#include <filesystem>

#include "manifest/bundle.h"
#include "manifest/manifest.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

// The entries are picked for their sizes: 50000 equal characters make compression visible, and the
// empty text covers a file with no bytes at all.
Bundle sample_bundle() {
    auto bundle = make_bundle({{"/index.html", "<!doctype html><div id=app></div>"},
                               {"/assets/index-abc.js", std::string(50000, 'j')},
                               {"/assets/index-abc.css", "body{}"},
                               {"/empty.txt", ""}});
    EXPECT_TRUE(bundle);
    return std::move(*bundle);
}

// Copies the served bytes into a string so that they compare directly with the text given to
// make_bundle.
std::string text_of(const BundleFile& file) {
    return {file.bytes.begin(), file.bytes.end()};
}

TEST(BundleServing, AnswersTheEntryOfThePathWithoutItsQuery) {
    const Bundle bundle = sample_bundle();
    // Looks at the stored form, not the served one: 50000 repeated characters must shrink below
    // 1000 bytes. The end of this test checks that serving the same entry gives back the full
    // text.
    EXPECT_LT(bundle.entries.at("/assets/index-abc.js").stored.size(), 1000u);  // compressed
    // The query and fragment are cut before the lookup, and a missing leading slash makes no
    // difference. A path with no entry falls back to the page, and the type then follows the entry
    // served: "/no/such/file.png" answers as text/html, not as an image.
    const struct {
        const char* request;
        const char* key;
        const char* type;
    } cases[] = {
        {"/index.html", "/index.html", "text/html; charset=utf-8"},
        {"index.html?overlay=1", "/index.html", "text/html; charset=utf-8"},
        {"/index.html?video-bar=1#x", "/index.html", "text/html; charset=utf-8"},
        {"/assets/index-abc.js", "/assets/index-abc.js", "text/javascript; charset=utf-8"},
        {"/assets/index-abc.css?v=2", "/assets/index-abc.css", "text/css; charset=utf-8"},
        {"/empty.txt", "/empty.txt", "text/plain; charset=utf-8"},
        {"/no/such/file.png", "/index.html", "text/html; charset=utf-8"},
        {"", "/index.html", "text/html; charset=utf-8"},
        {"/", "/index.html", "text/html; charset=utf-8"},
    };
    for (const auto& c : cases) {
        const auto file = serve_bundle_path(bundle, c.request);
        ASSERT_TRUE(file) << c.request;
        // The path in the answer is the key of the entry that was found, so for a fallback it
        // differs from the request.
        EXPECT_EQ(file->path, c.key) << c.request;
        EXPECT_EQ(file->content_type, c.type) << c.request;
    }
    EXPECT_EQ(text_of(*serve_bundle_path(bundle, "/assets/index-abc.js")), std::string(50000, 'j'));
    EXPECT_EQ(text_of(*serve_bundle_path(bundle, "/empty.txt")), "");
}

// The fallback needs an "/index.html" entry. Without one an unknown path has nothing to answer
// with, while a path that has its own entry is still served.
TEST(BundleServing, ABundleWithoutThePageAnswersAnError) {
    auto bundle = make_bundle({{"/a.js", "x"}});
    ASSERT_TRUE(bundle);
    EXPECT_FALSE(serve_bundle_path(*bundle, "/missing"));
    EXPECT_TRUE(serve_bundle_path(*bundle, "/a.js"));
}

// Letter case in the extension is ignored, and only a dot in the last path segment counts:
// "/a.d/noext" has its dot in the folder name, so it gets the general binary type.
TEST(BundleServing, ContentTypesFollowTheExtension) {
    EXPECT_EQ(content_type_for_path("/a/B.PNG"), "image/png");
    EXPECT_EQ(content_type_for_path("/a.svg"), "image/svg+xml");
    EXPECT_EQ(content_type_for_path("/fonts/x.woff2"), "font/woff2");
    EXPECT_EQ(content_type_for_path("/a.d/noext"), "application/octet-stream");
}

TEST(ScriptHash, IsTheQuotedBase64OfTheSha256) {
    // SHA-256("abc") = ba7816bf…, base64 "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=".
    EXPECT_EQ(script_hash_entry("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
    // A SHA-256 digest is 32 bytes, which is 44 base64 characters with padding; "sha256-" adds 7
    // and the two single quotes add 2, giving 53.
    EXPECT_EQ(script_hash_entry("abc").size(), 53u);
}

TEST(Manifest, TheProgramsManifestDescribesItsIdentityWindowScopeAndUpdater) {
    const auto text =
        test::read_file(std::filesystem::path(KESTROVA_SOURCE_DIR) / "manifest/manifest.json");
    const auto manifest = parse_manifest(text);
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->product_name, "Kestrova");
    EXPECT_EQ(manifest->version, "0.1.21");
    // The manifest must agree with the version compiled into the program as well as with the
    // literal above, so a version change has to reach the manifest, the build and this test
    // together.
    EXPECT_EQ(manifest->version, KESTROVA_VERSION);
    EXPECT_EQ(manifest->identifier, "com.kestrova.app");
    EXPECT_EQ(manifest->description, "A desktop screenshot workspace");
    // Stops the test unless there is exactly one window, because the next line indexes the first.
    ASSERT_EQ(manifest->windows.size(), 1u);
    const auto& main = manifest->windows[0];
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.url, "index.html");
    EXPECT_EQ(main.title, "Kestrova");
    EXPECT_EQ(main.width, 1360);
    EXPECT_EQ(main.height, 880);
    EXPECT_EQ(main.min_width, 760);
    EXPECT_EQ(main.min_height, 480);
    EXPECT_FALSE(main.visible);
    EXPECT_FALSE(main.decorations);
    EXPECT_TRUE(main.resizable);
    EXPECT_TRUE(main.shadow);
    EXPECT_FALSE(main.always_on_top);
    EXPECT_EQ(manifest->asset_scope.size(), 5u);

    const auto& updater = manifest->updater;
    ASSERT_EQ(updater.at("endpoints").size(), 1u);
    const std::string endpoint = updater.at("endpoints")[0];
    // Only the scheme and the tail of the address are fixed, which leaves the host free to change.
    // The double-braced names must come through parsing unchanged, as plain text.
    EXPECT_TRUE(endpoint.starts_with("https://"));
    EXPECT_TRUE(endpoint.ends_with("/api/updates/{{target}}/{{arch}}/{{current_version}}"));
    EXPECT_EQ(updater.at("windows").at("installMode"), "passive");
    // The key is the base64 text of a two-line minisign public-key file, the one in manifest/.
    const std::string pubkey = updater.at("pubkey");
    // 152 base64 characters are 38 groups of four, so the decoded key text is 112 to 114 bytes
    // long.
    EXPECT_EQ(pubkey.size(), 152u);
    const auto key_file =
        test::read_file(std::filesystem::path(KESTROVA_SOURCE_DIR) / "manifest/updater.pub");
    EXPECT_TRUE(key_file.starts_with("untrusted comment: minisign public key "));
}

// The minimum size is in logical pixels: it must leave room for a desktop panel on a small
// laptop screen and on a full-HD screen at double scale (960 x 540 logical).
TEST(Manifest, TheMainWindowsMinimumFitsSmallAndDoubleScaleScreens) {
    const auto manifest = parse_manifest(
        test::read_file(std::filesystem::path(KESTROVA_SOURCE_DIR) / "manifest/manifest.json"));
    ASSERT_TRUE(manifest) << manifest.error();
    const auto& main = manifest->windows.at(0);
    // Both minimums are optional values, so their presence is checked before the loop dereferences
    // them.
    ASSERT_TRUE(main.min_width && main.min_height);
    constexpr double kPanel = 48;
    const struct {
        double width;
        double height;
        double scale;
    } screens[] = {{1366, 768, 1}, {1920, 1080, 2}};
    // The second screen is the tight one: 1080 / 2 - 48 leaves 492 logical pixels of height, and
    // the minimum of 480 fits with 12 to spare. The first leaves 768 - 48 = 720. The panel is
    // taken off the height only, after scaling, because it is in logical pixels too.
    for (const auto& screen : screens) {
        SCOPED_TRACE(testing::Message()
                     << screen.width << "x" << screen.height << " at " << screen.scale);
        EXPECT_LE(*main.min_width, screen.width / screen.scale);
        EXPECT_LE(*main.min_height, screen.height / screen.scale - kPanel);
    }
}

// Covers two kinds of failure: text that is not JSON, and valid JSON that lacks other required
// fields. Both come back as an error result.
TEST(Manifest, MalformedTextIsAnError) {
    EXPECT_FALSE(parse_manifest("{"));
    EXPECT_FALSE(parse_manifest(R"({"productName": "Kestrova"})"));
}

}  // namespace
}  // namespace kestrova
