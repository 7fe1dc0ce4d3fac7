#pragma once
// Commands of the cloud services that the History view and the account panel call.

#include "app/app.h"
#include "cloud/account_profile.h"

namespace kestrova {

// The stored sign-in state; never fails and sends nothing.
AccountState account_state_command(App& app);

}  // namespace kestrova
