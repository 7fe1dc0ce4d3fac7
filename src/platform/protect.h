#pragma once
// Data protection for secrets kept on disk (the sign-in token): protect() turns plain bytes
// into an opaque blob that only this user can turn back, bound to a label; unprotect() fails
// for a damaged blob, another user's blob or another label.

#include <string>
#include <string_view>

#include "system/result.h"

namespace kestrova {

class Protector {
  public:
    virtual ~Protector() = default;
    virtual Result<std::string, std::string> protect(std::string_view plain,
                                                     std::string_view label) = 0;
    virtual Result<std::string, std::string> unprotect(std::string_view blob,
                                                       std::string_view label) = 0;
};

}  // namespace kestrova
