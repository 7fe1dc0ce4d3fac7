/*
 * Runs one check from configuration to stored outcome, and schedules the check made after start.
 * The timer callback starts a task, the task runs the check against the app's shared pending
 * update, and a found version is then announced. A check that fails or is skipped for want of a
 * key stores nothing, so an offer found earlier stays available.
 */
#include "updates/update_check.h"

#include <algorithm>
#include <cctype>

#include "events/events.h"
#include "exit/orderly_exit.h"
#include "handle/app.h"
#include "system/log.h"
#include "system/tasks.h"
#include "updates/updater.h"

namespace kestrova {

void to_json(nlohmann::ordered_json& json, const UpdateInfo& info) {
    json = serialize_update_available(info);
}

bool updater_pubkey_configured(const App& app) {
    const auto& key = app.updater.pubkey;
    // The cast matters: std::isspace is undefined for negative values, which a plain char above
    // 127 can be.
    return key && std::any_of(key->begin(), key->end(),
                              [](char c) { return !std::isspace(static_cast<unsigned char>(c)); });
}

Result<std::optional<UpdateInfo>, AppError> check_for_update(App& app, PendingUpdate& pending) {
    if (!updater_pubkey_configured(app)) {
        log_info("[update] no public key in this build; not checking");
        return std::optional<UpdateInfo>();
    }
    // When the updater cannot be built, the endpoint is not asked and the build error becomes the
    // check's error.
    auto offer = build_updater(app).and_then(check_endpoint);
    if (!offer) {
        return unexpected(app_error_from(ErrorCode::UpdateCheck, offer.error()));
    }
    if (!*offer) {
        log_info("[update] up to date");
        store_check_outcome(pending, std::nullopt);
        return std::optional<UpdateInfo>();
    }
    // Copies just the UpdateInfo part, before the whole offer is moved into the shared state
    // below; the address and signature stay out of the answer.
    UpdateInfo info = **offer;
    log_info("[update] {} is available", info.version);
    store_check_outcome(pending, std::move(**offer));
    return std::optional<UpdateInfo>(std::move(info));
}

void startup_update_check_task(App& app) {
    auto checked = check_for_update(app, *app.pending_update);
    if (!checked) {
        log_info("[update] check failed: {}", app_error_text(checked.error()));
        return;
    }
    if (!*checked) {
        return;
    }
    if (auto emitted = emit_update_available(*app.shell, **checked); !emitted) {
        log_error("[update] could not announce: {}", emitted.error());
    }
}

void spawn_update_check(App& app, std::chrono::milliseconds delay) {
    // The timer holds no thread while it waits; the check itself runs as a task.
    auto timer = app.shell->run_after(delay, [&app] {
        // The program may have begun to exit during the delay, and no new task should start then.
        if (exit_under_way(app)) {
            return;
        }
        if (auto spawned = app.tasks->spawn([&app] { startup_update_check_task(app); }); !spawned) {
            log_info("[update] check failed: {}", spawned.error());
        }
    });
    if (!timer) {
        log_info("[update] check failed: {}", timer.error());
    }
}

}  // namespace kestrova
