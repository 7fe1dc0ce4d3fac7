#include "commands/area_commands.h"

#include <memory>

#include "capture/session.h"
#include "commands/dispatcher.h"
#include "screen/geometry_json.h"
#include "system/log.h"
#include "system/tasks.h"

namespace kestrova {

// The page's selection rectangle, in any of the forms geometry_json.h reads.
template <>
struct ArgReader<LogicalRect> {
    static Result<LogicalRect, std::string> read(const nlohmann::json& value) {
        return decode_logical_rect(value);
    }
};

namespace {

Result<nlohmann::ordered_json, std::string> get_region_overlay_command(App&,
                                                                       RegionCaptureState& state) {
    return get_region_session(state);
}

Result<void, std::string> show_region_overlay_command(App& app) {
    return show_region_overlay(app);
}

void cancel_region_capture_command(App& app, RegionCaptureState& state) {
    cancel_region_capture(app, state);
}

// A refusal is answered at once; an accepted selection goes through the pipeline as a task of
// the task runtime, so the windows stay live during an upload, and the page gets its answer
// when the pipeline ends.
void confirm_region_capture_command(App& app, Responder responder, RegionCaptureState& state,
                                    const std::string& monitor_id, const LogicalRect& rect,
                                    const std::string& source) {
    log_info("[selector] manual confirm source = {}", source);
    auto accepted = accept_region_selection(app, state, monitor_id, rect);
    if (!accepted) {
        Answer::text(accepted.error()).send(responder);
        return;
    }
    if (!*accepted) {
        Answer::null().send(responder);  // a recording's area: it starts on its own thread
        return;
    }
    struct Confirmed {
        AcceptedSelection selection;
        Responder responder;
    };
    // Kept here too, so that a task that cannot start still has its call to answer.
    auto confirmed =
        std::make_shared<Confirmed>(Confirmed{std::move(**accepted), std::move(responder)});
    App* handle = &app;
    if (auto spawned = app.tasks->spawn([handle, confirmed] {
            to_answer(complete_region_selection(*handle, std::move(confirmed->selection)))
                .send(confirmed->responder);
        });
        !spawned) {
        abandon_region_selection(app, confirmed->selection, spawned.error());
        Answer::text(spawned.error()).send(confirmed->responder);
    }
}

}  // namespace

void register_area_commands(Dispatcher& commands) {
    commands.add_inline("get_region_overlay_command", get_region_overlay_command,
                        state("state", &App::region_capture));
    commands.add_inline("show_region_overlay_command", show_region_overlay_command);
    commands.add_inline("cancel_region_capture_command", cancel_region_capture_command,
                        state("state", &App::region_capture));
    commands.add_inline_answering_later(
        "confirm_region_capture_command", confirm_region_capture_command,
        state("state", &App::region_capture), arg<std::string>("monitorId"),
        arg<LogicalRect>("logicalRect"), arg<std::string>("source"));
}

}  // namespace kestrova
