// Local pictures through the "asset" scheme in real web views: served from the scope's trees
// with the CORS header (a canvas stays readable), or from memory while the program holds them,
// refused elsewhere; and a hidden window's page loads pictures and paints before it is shown.

#include <filesystem>

#include "manifest/resources.h"
#include "shell_fixture.h"

namespace kestrova::test {
namespace {

namespace fs = std::filesystem;

class AssetSchemeTest : public ShellTest {
  protected:
    // Puts the program's 16-pixel icon at `path` (its centre pixel is opaque white).
    std::string place_picture(const fs::path& path) {
        fs::create_directories(path.parent_path());
        write_file(path, std::string(*embedded_resource("icon-16.png")));
        return path.string();
    }

    std::string status_of(const std::string& label, const std::string& encoded_path) {
        return run_script(label, "const r = await fetch('asset://localhost/" + encoded_path +
                                     "'); return r.status");
    }
};

std::string uri_component(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

const char* kDrawPicture = R"(
    const img = new Image();
    img.crossOrigin = 'anonymous';
    img.src = 'asset://localhost/' + encodeURIComponent(PATH);
    await img.decode();
    const canvas = document.createElement('canvas');
    canvas.width = img.width;
    canvas.height = img.height;
    const context = canvas.getContext('2d');
    context.drawImage(img, 0, 0);
    return [img.width, img.height, Array.from(context.getImageData(8, 8, 1, 1).data)];
)";

std::string draw_script(const std::string& path) {
    std::string script = kDrawPicture;
    script.replace(script.find("PATH"), 4, nlohmann::json(path).dump());
    return script;
}

TEST_F(AssetSchemeTest, APictureOfTheScopeDrawsIntoACanvasThatStaysReadable) {
    start({}, {window_options("main")});
    const auto capture = place_picture(folders.data / "captures/2026-01-02/a b ж.png");
    const auto deep = place_picture(*folders.pictures / "Kestrova/x/y/z/deep.png");
    ASSERT_TRUE(wait_loaded("main"));
    EXPECT_EQ(run_script("main", draw_script(capture)), "[16,16,[255,255,255,255]]");
    EXPECT_EQ(run_script("main", draw_script(deep)), "[16,16,[255,255,255,255]]");
    EXPECT_EQ(
        run_script("main", "const r = await fetch('asset://localhost/" + uri_component(capture) +
                               "?t=1'); return [r.status, r.headers.get('content-type'),"
                               " (await r.arrayBuffer()).byteLength]"),
        "[200,\"image/png\"," + std::to_string(embedded_resource("icon-16.png")->size()) + "]");
}

// Held bytes are answered in place of the file's while held, under any spelling of the path
// that resolves to it; the file's own once let go.
TEST_F(AssetSchemeTest, AHeldPictureIsAnsweredFromMemoryUntilLetGo) {
    start({}, {window_options("main")});
    const fs::path file = place_picture(folders.cache / "region-sessions/preview.png");
    const std::string held(40000, 'x');
    memory_assets->hold(file,
                        std::make_shared<const std::vector<uint8_t>>(held.begin(), held.end()));
    ASSERT_TRUE(wait_loaded("main"));
    const auto fetched = [&](const fs::path& path) {
        return run_script("main", "const r = await fetch('asset://localhost/" +
                                      uri_component(path.string()) +
                                      "'); const text = await r.text();"
                                      " return [r.status, r.headers.get('content-type'),"
                                      " text.length, text.slice(0, 2)]");
    };
    EXPECT_EQ(fetched(file), "[200,\"image/png\",40000,\"xx\"]");
    EXPECT_EQ(fetched(folders.cache / "region-sessions/../region-sessions/preview.png"),
              "[200,\"image/png\",40000,\"xx\"]");
    memory_assets->release(file);
    EXPECT_EQ(run_script("main", draw_script(file.string())), "[16,16,[255,255,255,255]]");
}

TEST_F(AssetSchemeTest, PathsOutsideTheScopeAreRefused) {
    start({}, {window_options("main")});
    place_picture(folders.data / "captures/a.png");
    const auto outside = place_picture(temp / "outside/secret.png");
    place_picture(*folders.pictures / "Kestrova-old/sibling.png");
    fs::create_directories(*folders.pictures / "Kestrova");
    fs::create_symlink(outside, *folders.pictures / "Kestrova/link.png");
    ASSERT_TRUE(wait_loaded("main"));
    const std::string captures = (folders.data / "captures").string();
    const std::vector<std::string> refused = {
        uri_component(outside),
        uri_component(captures + "/../../../outside/secret.png"),
        uri_component(captures) + "%2F%2E%2E%2F%2E%2E%2F%2E%2E%2Foutside%2Fsecret.png",
        uri_component((*folders.pictures / "Kestrova-old/sibling.png").string()),
        uri_component((*folders.pictures / "Kestrova/link.png").string()),
        uri_component(captures),
        uri_component(captures + "/missing.png"),
        "%ZZ",
        "",
    };
    for (const auto& path : refused) {
        const std::string status = status_of("main", path);
        EXPECT_TRUE(status == "403" || status == "400") << path << " answered " << status;
    }
    EXPECT_EQ(status_of("main", uri_component(captures + "/a.png")), "200");
}

// Files are streamed, not read whole on the main thread, and each kind has a cap: a huge file
// named as a picture is refused at once, a large recording starts playing from its first bytes.
TEST_F(AssetSchemeTest, LargeFilesAreStreamedOrRefusedByTheirKindsCap) {
    start({}, {window_options("main")});
    const fs::path day = folders.data / "captures/2026-01-02";
    fs::create_directories(day);
    const fs::path huge = day / "thumbnail.png";
    write_file(huge, "");
    fs::resize_file(huge, uint64_t{2} << 30);  // sparse: 2 GiB named as a picture
    const fs::path recording = day / "video-20260102-030405.mp4";
    write_file(recording, "");
    fs::resize_file(recording, uint64_t{1} << 30);
    ASSERT_TRUE(wait_loaded("main"));
    EXPECT_EQ(status_of("main", uri_component(huge.string())), "413");
    EXPECT_EQ(run_script("main", "const r = await fetch('asset://localhost/" +
                                     uri_component(recording.string()) +
                                     "'); const reader = r.body.getReader();"
                                     " const first = await reader.read(); await reader.cancel();"
                                     " return [r.status, r.headers.get('content-type'),"
                                     " first.value.length > 0]"),
              "[200,\"video/mp4\",true]");
    // The main loop stayed free: the page still answers at once.
    EXPECT_EQ(run_script("main", "return 1 + 1"), "2");
}

// The area overlay's page paints its frozen picture while its window is still hidden and asks
// to be shown only afterwards, so a hidden page must load pictures and run animation frames.
TEST_F(AssetSchemeTest, AHiddenWindowsPageLoadsAPictureAndRunsAnimationFrames) {
    start({}, {window_options("region-selector-primary", false, "index.html?overlay=1")});
    const auto preview = place_picture(folders.cache / "region-sessions/preview.png");
    ASSERT_TRUE(wait_loaded("region-selector-primary"));
    ASSERT_FALSE(*shell->window_visible("region-selector-primary"));
    const std::string script = draw_script(preview) + "";
    std::string frames = script;
    frames.replace(frames.rfind("return"), 6,
                   "const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));"
                   " const painted = await Promise.race([frame().then(frame).then(() => 'two"
                   " frames'), new Promise((r) => setTimeout(() => r('frames held back'), 5000))]);"
                   " return [painted, document.visibilityState,");
    frames.replace(frames.rfind("];"), 2, "]];");
    EXPECT_EQ(run_script("region-selector-primary", frames),
              "[\"two frames\",\"visible\",[16,16,[255,255,255,255]]]");
    EXPECT_FALSE(*shell->window_visible("region-selector-primary"));
}

}  // namespace
}  // namespace kestrova::test
