#pragma once
// Starting the program when the user logs in. Failures are texts that end with the system's
// error number ("could not write the autostart entry: error 13").

#include <string>

#include "system/result.h"

namespace kestrova {

class Autostart {
  public:
    virtual ~Autostart() = default;
    virtual Result<bool, std::string> is_enabled() = 0;
    virtual Result<void, std::string> set_enabled(bool enabled) = 0;
};

}  // namespace kestrova
