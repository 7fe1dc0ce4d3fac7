/*
 * Turns the manifest's JSON text into a Manifest value. parse_manifest reads the top-level fields
 * and passes each element of "windows" through parse_window, in the order of the text. Any JSON
 * exception, from a syntax error to a wrong type deep inside one window, ends the whole parse with
 * one error text, so a caller never gets a half-filled manifest.
 */
#include "manifest/manifest.h"

namespace kestrova {
namespace {

// Only "label" is required here. A key that is absent keeps the WindowOptions default, but a key
// that is present with an unconvertible type throws, which parse_manifest catches.
WindowOptions parse_window(const nlohmann::json& value) {
    WindowOptions window;
    window.label = value.at("label").get<std::string>();
    window.url = value.value("url", "index.html");
    window.title = value.value("title", window.title);
    window.width = value.value("width", window.width);
    window.height = value.value("height", window.height);
    if (value.contains("minWidth")) {
        window.min_width = value.at("minWidth").get<double>();
    }
    if (value.contains("minHeight")) {
        window.min_height = value.at("minHeight").get<double>();
    }
    window.visible = value.value("visible", window.visible);
    window.decorations = value.value("decorations", window.decorations);
    window.resizable = value.value("resizable", window.resizable);
    window.always_on_top = value.value("alwaysOnTop", window.always_on_top);
    window.skip_taskbar = value.value("skipTaskbar", window.skip_taskbar);
    window.shadow = value.value("shadow", window.shadow);
    window.focus = value.value("focus", window.focus);
    window.transparent = value.value("transparent", window.transparent);
    return window;
}

}  // namespace

Result<Manifest, std::string> parse_manifest(std::string_view text) {
    try {
        const auto value = nlohmann::json::parse(text);
        Manifest manifest;
        manifest.product_name = value.at("productName").get<std::string>();
        manifest.version = value.at("version").get<std::string>();
        manifest.identifier = value.at("identifier").get<std::string>();
        manifest.description = value.value("description", "");
        for (const auto& window : value.at("windows")) {
            manifest.windows.push_back(parse_window(window));
        }
        // One element that is not a string fails the whole list, and with it the manifest.
        manifest.asset_scope = value.at("assetScope").get<std::vector<std::string>>();
        manifest.updater = value.at("plugins").at("updater");
        return manifest;
    } catch (const nlohmann::json::exception& error) {
        return unexpected(std::string("the manifest is malformed: ") + error.what());
    }
}

}  // namespace kestrova
