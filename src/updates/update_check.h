#pragma once
// The update check: 15 s after every start and whenever the page asks, the endpoint is asked
// for a newer version; what it offers is kept in `PendingUpdate` for the install and announced
// to the page.

#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "errors/app_error.h"
#include "system/result.h"
#include "updates/pending_update.h"
#include "values/update_info.h"

namespace kestrova {

struct App;

inline constexpr std::chrono::milliseconds kStartupUpdateDelay{15'000};

// A found update as a command's answer.
void to_json(nlohmann::ordered_json& json, const UpdateInfo& info);

// True when the manifest's updater section holds a `pubkey` text with a character that is not
// white space.
bool updater_pubkey_configured(const App& app);

// No key: logs that nothing is checked and answers none, leaving `pending` alone. Otherwise asks
// the endpoint and stores its word in `pending`: none for nothing newer, else the update's
// information. A failure is "update-check" with its text.
Result<std::optional<UpdateInfo>, AppError> check_for_update(App& app, PendingUpdate& pending);

// One check; a found update is announced to every window; a failure is only logged.
void startup_update_check_task(App& app);

// Has the shell's main-loop timer start startup_update_check_task on the task runtime after
// `delay`; returns at once. Nothing waits for the task.
void spawn_update_check(App& app, std::chrono::milliseconds delay = kStartupUpdateDelay);

}  // namespace kestrova
