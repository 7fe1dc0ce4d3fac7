#pragma once
// The clipboard as another program sees it: xclip asks the selection's owner on `display`.

#include <string>

namespace kestrova::test {

// The CLIPBOARD selection's content in `target` (e.g. "image/png", "TARGETS"); empty when no
// owner answered within half a minute.
std::string xclip_output(const std::string& display, const std::string& target);

}  // namespace kestrova::test
