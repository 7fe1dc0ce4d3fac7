#pragma once
// The request the editor page sends for a cropped picture with whole-pixel pixelate boxes, as
// the page's browser tests recorded it: the headers and the raw RGBA body.

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrova::test {

struct EditorRequestFixture {
    std::map<std::string, std::string> headers;
    std::vector<uint8_t> body;
};

// The picture that request was made from: every pixel's colour follows from its place.
inline std::array<uint8_t, 3> editor_fixture_pixel(int x, int y) {
    return {uint8_t((x * 7 + y) & 255), uint8_t((y * 5) & 255), uint8_t(((x ^ y) * 3) & 255)};
}
inline constexpr int kEditorFixturePictureWidth = 320;
inline constexpr int kEditorFixturePictureHeight = 240;

inline EditorRequestFixture editor_request_fixture() {
    const std::filesystem::path folder =
        std::filesystem::path(KESTROVA_SOURCE_DIR) / "tests" / "fixtures" / "editor-export";
    EditorRequestFixture fixture;
    std::ifstream headers(folder / "request-headers.json");
    const auto parsed = nlohmann::json::parse(headers, nullptr, false);
    for (auto it = parsed.begin(); parsed.is_object() && it != parsed.end(); ++it) {
        fixture.headers[it.key()] = it.value().get<std::string>();
    }
    std::ifstream body(folder / "request-body.rgba", std::ios::binary);
    fixture.body.assign(std::istreambuf_iterator<char>(body), {});
    return fixture;
}

}  // namespace kestrova::test
