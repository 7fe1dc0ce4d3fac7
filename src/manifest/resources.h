#pragma once
// Files compiled into the program beside the page bundle: the manifest text, the window icons and
// the page runtime the shell injects. Generated at build time.

#include <optional>
#include <string_view>

namespace kestrova {

// The bytes of the resource with this name ("manifest.json", "icon-32.png", "page_runtime.js").
std::optional<std::string_view> embedded_resource(std::string_view name);

}  // namespace kestrova
