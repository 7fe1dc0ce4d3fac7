// The bundle compiled into the program is the page build's output, and web views get it.

#include <filesystem>

#include "manifest/resources.h"
#include "shell_fixture.h"

namespace kestrova::test {
namespace {

namespace fs = std::filesystem;

// Reads the page build from the source tree at run time, so `ui/dist` must have been built and
// still be there; the directory iterator throws when the folder is missing.
fs::path dist() {
    return fs::path(KESTROVA_SOURCE_DIR) / "ui/dist";
}

// Compares in both directions: the loop finds each file on disk in the bundle with the same bytes,
// and the count after it shows that the bundle holds nothing more.
TEST(EmbeddedBundle, HoldsThePageBuildFileForFileWithTheScriptsHash) {
    const Bundle& bundle = embedded_bundle();
    size_t files = 0;
    std::vector<std::string> hashes;
    for (const auto& item : fs::recursive_directory_iterator(dist())) {
        if (!item.is_regular_file()) {
            continue;
        }
        ++files;
        // Bundle keys are absolute, with forward slashes and no query: `ui/dist/assets/a.js` is
        // looked up as `/assets/a.js`, and the query added below must not change which entry is
        // found.
        const std::string key = "/" + fs::relative(item.path(), dist()).generic_string();
        const auto served = serve_bundle_path(bundle, key + "?ignored=1");
        ASSERT_TRUE(served) << key;
        // An unknown path is answered with `/index.html`, so getting an answer does not prove that
        // the file is in the bundle; the returned path does.
        EXPECT_EQ(served->path, key);
        const std::string plain(served->bytes.begin(), served->bytes.end());
        EXPECT_EQ(plain, read_file(item.path())) << key;
        if (item.path().extension() == ".js") {
            hashes.push_back(script_hash_entry(plain));
            EXPECT_EQ(served->content_type, "text/javascript; charset=utf-8");
        }
    }
    EXPECT_EQ(bundle.entries.size(), files);
    // Directory iteration has no fixed order, so comparing the two hash lists as vectors is sound
    // only while there is a single script.
    ASSERT_EQ(hashes.size(), 1u);  // one script module
    EXPECT_EQ(bundle.script_hashes, hashes);

    const auto page = serve_bundle_path(bundle, "/index.html");
    ASSERT_TRUE(page);
    const std::string html(page->bytes.begin(), page->bytes.end());
    EXPECT_NE(html.find("<html lang=\"ru\">"), std::string::npos);
    EXPECT_NE(html.find("<title>Kestrova</title>"), std::string::npos);
    EXPECT_NE(html.find("<div id=\"app\"></div>"), std::string::npos);
    EXPECT_EQ(serve_bundle_path(bundle, "/no-such-page")->path, "/index.html");
}

TEST(EmbeddedBundle, CarriesTheManifestIconsAndRuntime) {
    EXPECT_TRUE(embedded_resource("manifest.json"));
    EXPECT_TRUE(embedded_resource("page_runtime.js"));
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        const auto icon = embedded_resource("icon-" + std::to_string(size) + ".png");
        ASSERT_TRUE(icon) << size;
        // A PNG signature starts with a non-text byte, and the letters follow it at offsets 1 to
        // 3.
        EXPECT_EQ(icon->substr(1, 3), "PNG");
    }
    EXPECT_FALSE(embedded_resource("nothing"));
}

// A page of the real bundle, in a window whose address has a mode query, gets the page's own
// script and style sheet and no content security policy.
TEST_F(ShellTest, AWindowLoadsTheEmbeddedPageWhateverItsQuery) {
    start();  // for the folders; this test's shell serves the embedded bundle instead
    shell.reset();
    auto manifest = generated_context();
    ASSERT_TRUE(manifest);
    // Replaces the manifest's own window list, so this shell is configured with just the one
    // window the test looks at.
    manifest->windows = {window_options("video-frame", true, "index.html?video-frame=1")};
    ShellConfig config;
    config.manifest = *manifest;
    config.folders = folders;
    auto created = GtkShell::create(std::move(config));
    ASSERT_TRUE(created) << created.error();
    shell = std::move(*created);
    ASSERT_TRUE(wait_loaded("video-frame"));
    EXPECT_EQ(run_script("video-frame", "return location.href"),
              "\"kestrova://localhost/index.html?video-frame=1\"");
    EXPECT_EQ(run_script("video-frame", "return document.title"), "\"Kestrova\"");
    EXPECT_EQ(run_script("video-frame", "return document.documentElement.lang"), "\"ru\"");
    const std::string script_source =
        run_script("video-frame", "return document.querySelector('script[type=module]').src");
    EXPECT_TRUE(script_source.find("kestrova://localhost/assets/") != std::string::npos)
        << script_source;
    EXPECT_EQ(run_script("video-frame",
                         "const r = await fetch(document.querySelector('script[type=module]').src);"
                         " return [r.status, r.headers.get('content-type'),"
                         " r.headers.get('content-security-policy')]"),
              "[200,\"text/javascript; charset=utf-8\",null]");
    // A missing asset also falls back to the index page with status 200, so the body is searched
    // for the app element to show which page came back.
    EXPECT_EQ(run_script("video-frame",
                         "const r = await fetch('/assets/missing.js?x=1');"
                         " return [r.status, (await r.text()).includes('id=\"app\"')]"),
              "[200,true]");
}

}  // namespace
}  // namespace kestrova::test
