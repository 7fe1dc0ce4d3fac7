#include "capture/session.h"

#include <cstring>
#include <filesystem>
#include <memory>

#include <fmt/format.h>

#include "capture/overlay_picture.h"
#include "events/events.h"
#include "handle/app.h"
#include "handle/main_window.h"
#include "platform/memory_assets.h"
#include "png/png.h"
#include "screen/screen.h"
#include "settings/settings_file.h"
#include "system/local_time.h"
#include "system/log.h"
#include "system/private_files.h"
#include "system/tasks.h"
#include "video/recorder.h"
#include "video/recording_windows.h"

namespace kestrova {

namespace fs = std::filesystem;

namespace {

const std::string kOverlay{kRegionOverlayLabel};
const std::string kMain{kMainWindowLabel};

// How long a new session waits for the previous session's overlay to leave the screen before
// it freezes the monitor (the overlay is hidden as soon as a selection is accepted, so this is
// only a bound).
constexpr std::chrono::seconds kOverlayReleaseWait{2};
// How long the shown overlay may take to come above every window with the input.
constexpr std::chrono::seconds kOverlayInFrontLimit{5};
// How long a stored session may wait for its page to take the overlay over (it loads and paints
// the frozen picture first); a session whose page is still not there then is cancelled, so that
// an overlay showing only its picture cannot hold the input for long.
constexpr std::chrono::seconds kOverlayComeUpLimit{10};
// How many strips the overlay page's preview comes in (capture/region_state.h). WebKit decodes
// each picture on a thread of its own; more strips than this gain nothing on a whole screen.
constexpr unsigned kPreviewStrips = 8;

int64_t whole_millis_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

// The frozen picture is cache: not flushed to disk, but renamed into place whole, so the
// overlay never loads half a picture.
Result<void, std::string> write_bytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    const auto written = write_file(
        path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
        WriteOptions{.flush = false});
    if (!written) {
        return unexpected(io_error_text(written.error()));
    }
    return {};
}

// The preview's files: the whole picture at `file` and its strips beside it ("….1.png" on),
// each renamed into place whole; the strips' paths. What was written before a failure is
// removed again.
Result<std::vector<fs::path>, std::string> write_preview(
    const fs::path& file, const std::vector<uint8_t>& whole,
    const std::vector<MemoryAssets::Bytes>& strips) {
    std::vector<fs::path> written;
    auto written_all = write_bytes(file, whole);
    for (size_t i = 0; written_all && i < strips.size(); ++i) {
        fs::path strip_file = file;
        strip_file.replace_extension(fmt::format("{}.png", i + 1));
        written_all = write_bytes(strip_file, *strips[i]);
        if (written_all) {
            written.push_back(std::move(strip_file));
        }
    }
    if (!written_all) {
        std::error_code ignored;
        fs::remove(file, ignored);
        for (const fs::path& strip_file : written) {
            fs::remove(strip_file, ignored);
        }
        return unexpected(written_all.error());
    }
    return written;
}

bool main_window_visible(Shell& shell) {
    if (!shell.window_exists(kMain)) {
        return false;
    }
    auto visible = shell.window_visible(kMain);
    return visible && *visible;
}

// The existing overlay's move over the monitor and its coming up with the frozen picture, done
// on the main thread while the session thread encodes the frozen frame; the event that tells
// the page follows once the session is stored. `placed` stays false when the window did not
// exist yet; `presented` holds the outcome of bringing the picture up once it is known, and
// `handed_over` whether the stored session has been handed to the overlay: whichever of the
// two comes second acts on the outcome. Read and written on the main thread only.
struct OverlayPlacement {
    bool placed = false;
    Result<void, std::string> outcome;
    std::optional<ShellResult> presented;
    bool handed_over = false;
};

struct FrozenMonitor {
    RegionSession session;
    std::shared_ptr<OverlayPlacement> placement;
};

void overlay_came_up(App& app, uint64_t id, const ShellResult& shown, bool with_page);
void open_region_session(App& app, uint64_t id, RegionPurpose purpose,
                         std::chrono::steady_clock::time_point started_at);

// Brings the overlay up with the frozen picture at once, before the preview is encoded. The
// outcome is acted on once session `id` is stored and handed over
// (open_region_selector_on_main).
void present_frozen_picture(App& app, uint64_t id,
                            const std::shared_ptr<OverlayPlacement>& placement,
                            OverlayPicture picture) {
    App* handle = &app;
    app.shell->present_overlay(kOverlay, std::move(picture), kOverlayInFrontLimit,
                               [handle, id, placement](const ShellResult& up) {
                                   placement->presented = up;
                                   if (placement->handed_over) {
                                       overlay_came_up(*handle, id, up, false);
                                   }
                               });
}

Result<void, std::string> place_region_overlay(Shell& shell, const CaptureMonitor& monitor) {
    // The logical position and size the window is given are the monitor's physical ones
    // divided by its scale; the physical calls place it on exactly those pixels.
    if (auto moved =
            shell.set_window_position_physical(kOverlay, monitor.origin.x, monitor.origin.y);
        !moved) {
        return moved;
    }
    return shell.set_window_size_physical(kOverlay, monitor.size.width, monitor.size.height);
}

// Waits until no earlier session has the overlay (it is off the screen then), and gives it to
// session `id`.
Result<void, std::string> claim_overlay(RegionCaptureState& state, uint64_t id) {
    std::unique_lock lock(state.mutex);
    if (!state.overlay_released.wait_for(lock, kOverlayReleaseWait,
                                         [&] { return !state.overlay_owner; })) {
        return unexpected(std::string("the previous selection overlay is still on screen"));
    }
    state.overlay_owner = id;
    return {};
}

// Grab, preview file and the flag, in that order; the text of the first failure. The hidden
// overlay is moved over the monitor meanwhile.
Result<FrozenMonitor, std::string> freeze_primary_monitor(
    App& app, uint64_t id, RegionPurpose purpose,
    std::chrono::steady_clock::time_point started_at) {
    auto monitor = primary_monitor_descriptor(*app.monitors);
    if (!monitor) {
        return unexpected(format_capture_error(monitor.error()));
    }
    auto grabbed = capture_monitor_gdi(*app.screen, PhysicalRect{monitor->origin, monitor->size});
    if (!grabbed) {
        return unexpected(format_capture_error(grabbed.error()));
    }
    auto placement = std::make_shared<OverlayPlacement>();
    // Refused only once the loop has ended; the hand-over after the encode then fails too and
    // cancels the session.
    (void)app.shell->run_on_main(
        [handle = &app, id, monitor = *monitor, placement,
         picture = dimmed_overlay_picture(grabbed->first, app.region_capture->overlay_pixels)] {
            if (!handle->shell->window_exists(kOverlay)) {
                return;
            }
            placement->placed = true;
            placement->outcome = place_region_overlay(*handle->shell, monitor);
            if (placement->outcome) {
                present_frozen_picture(*handle, id, placement, picture);
            }
        });
    const fs::path folder = app.folders.cache / "region-sessions";
    RETURN_IF_ERROR(create_private_folders(folder));
    const fs::path file =
        folder /
        (format_local_time("%Y%m%d-%H%M%S-%3f", std::chrono::system_clock::now()) + ".png");
    // The quick level: the page decodes what the encoder makes while the user waits for it.
    auto png = encode_png_with_strips(grabbed->first, CompressionChoice::Fast, kPreviewStrips);
    if (!png) {
        return unexpected(format_capture_error(png.error()));
    }
    std::vector<MemoryAssets::Bytes> strips;
    for (auto& strip : png->strips) {
        strips.push_back(std::make_shared<const std::vector<uint8_t>>(std::move(strip)));
    }
    auto strip_files = write_preview(file, png->whole, strips);
    RETURN_IF_ERROR(strip_files);
    std::vector<std::string> strip_paths;
    for (size_t i = 0; i < strips.size(); ++i) {
        // The overlay's page loads the strips from memory; the files stay with the session.
        app.memory_assets->hold((*strip_files)[i], std::move(strips[i]));
        strip_paths.push_back(path_display((*strip_files)[i]));
    }
    const bool main_was_visible = main_window_visible(*app.shell);
    return FrozenMonitor{
        RegionSession{id, *monitor, std::move(grabbed->first), path_display(file),
                      std::move(strip_paths), started_at, purpose, main_was_visible},
        std::move(placement)};
}

// The overlay stays on top of everything while shown: a failure to hide it is worth a line.
void hide_overlay_window(App& app) {
    if (!app.shell->window_exists(kOverlay)) {
        return;
    }
    if (auto hidden = app.shell->hide_window(kOverlay); !hidden) {
        log_error("[capture] could not hide the overlay: {}", hidden.error());
    }
}

// Hides the overlay when session `id` still has it, then lets the next session have it.
void release_overlay(App& app, uint64_t id) {
    RegionCaptureState& state = *app.region_capture;
    {
        std::lock_guard lock(state.mutex);
        if (state.overlay_owner != id) {
            return;
        }
    }
    hide_overlay_window(app);
    {
        std::lock_guard lock(state.mutex);
        state.overlay_owner.reset();
    }
    state.overlay_released.notify_all();
}

// A session's failure in the log and, as a screen-capture error, to the pages.
void report_region_failure(App& app, const std::string& text) {
    log_error("Region capture failed: {}", text);
    // A page that cannot be told has nothing to show; the log line above stays.
    (void)emit_capture_error(*app.shell, app_error_message(ErrorCode::ScreenCapture, text));
}

// An ended session's preview goes, the overlay hides and the recording windows prepared for a
// video session close unless a recording (or its start) uses them. "main" was left where it
// was behind the overlay, and stays there.
void release_session(App& app, const RegionSession& session) {
    hide_region_overlay(app, session);
    if (session.purpose == RegionPurpose::Video && !is_recording(app)) {
        close_recording_overlays(app);
    }
}

// Ends session `id` as a cancel does, when it is still stored (a later one may have replaced
// it), and logs and reports `failure` when there is one.
void end_session(App& app, uint64_t id, const std::optional<std::string>& failure) {
    std::optional<RegionSession> session;
    {
        std::lock_guard lock(app.region_capture->mutex);
        if (app.region_capture->session && app.region_capture->session->id == id) {
            session.swap(app.region_capture->session);
        }
    }
    if (session) {
        release_session(app, *session);
        log_info("Region capture cancelled; session released");
    }
    if (failure) {
        report_region_failure(app, *failure);
    }
}

// A session whose overlay cannot be brought up is cancelled, so that the next area action
// opens a new one.
void abandon_session(App& app, uint64_t id, const std::string& failure) {
    end_session(app, id, failure);
}

// A session task that failed unexpectedly leaves nothing behind that would keep the next area
// capture out: not the freezing, not its overlay with the input, not its stored session.
void fail_session_task(App& app, uint64_t id, const std::string& failure) {
    {
        std::lock_guard lock(app.region_capture->mutex);
        if (app.region_capture->last_id == id) {
            app.region_capture->freezing = false;
            app.region_capture->ended_while_freezing.reset();
        }
    }
    release_overlay(app, id);
    end_session(app, id, failure);
}

// What the overlay page needs for a new session, sent with the event that tells it: the page
// can load the picture at once instead of asking for the session and the settings first.
// Settings that cannot be read give the immediate confirmation, as in the page.
nlohmann::ordered_json session_announcement(App& app, const RegionSession& session) {
    const auto settings = load_settings(app);
    const auto mode =
        settings ? settings->selection_confirmation_mode : SelectionConfirmationMode::Immediate;
    return {{"session", serialize_region_session(session)},
            {"selectionConfirmationMode", std::string(enum_name(mode))}};
}

bool overlay_is_up(RegionCaptureState& state, uint64_t id) {
    std::lock_guard lock(state.mutex);
    return state.session && state.session->id == id && state.overlay_shown;
}

bool session_is_stored(RegionCaptureState& state, uint64_t id) {
    std::lock_guard lock(state.mutex);
    return state.session && state.session->id == id;
}

// A session whose overlay never came up (its page could not load or paint the picture) would
// keep every later area capture out: it is cancelled once the limit has passed.
void watch_overlay_come_up(App& app, uint64_t id) {
    App* handle = &app;
    // Refused only once the loop has ended, when no session outlives it.
    (void)app.shell->run_after(kOverlayComeUpLimit, [handle, id] {
        if (session_is_stored(*handle->region_capture, id) &&
            !overlay_is_up(*handle->region_capture, id)) {
            abandon_session(*handle, id,
                            fmt::format("the overlay did not come up within {} s",
                                        kOverlayComeUpLimit.count()));
        }
    });
}

// The shell's answer to bringing the overlay up, first with the frozen picture drawn natively,
// then with the page in the picture's place (`with_page`): in front with the input, or the
// session is cancelled.
void overlay_came_up(App& app, uint64_t id, const ShellResult& shown, bool with_page) {
    RegionCaptureState& state = *app.region_capture;
    std::optional<std::chrono::steady_clock::time_point> started_at;
    {
        std::lock_guard lock(state.mutex);
        if (state.session && state.session->id == id) {
            started_at = state.session->started_at;
        }
    }
    if (!started_at) {
        return;  // ended meanwhile; its end hid the overlay
    }
    if (!shown) {
        abandon_session(
            app, id, fmt::format("the overlay could not be brought in front: {}", shown.error()));
        return;
    }
    if (!with_page) {
        log_info("Region selector overlay up with the frozen picture in {} ms",
                 whole_millis_since(*started_at));
        return;
    }
    {
        std::lock_guard lock(state.mutex);
        state.overlay_shown = true;
    }
    log_info(
        "Region selector overlay shown after frozen preview loaded; its page took over in {} ms",
        whole_millis_since(*started_at));
}

// Runs on the main thread after the placement above: tells the page when the window was
// placed, and acts on the frozen picture's coming up when that is known already; or creates
// (or places) the window now when it did not exist then (its page asks for the session once
// loaded, and the overlay comes up when the page has painted). A session whose overlay cannot
// be brought up is cancelled.
void open_region_selector_on_main(App& app, const CaptureMonitor& monitor,
                                  OverlayPlacement& placement, uint64_t id,
                                  const nlohmann::ordered_json& announcement) {
    placement.handed_over = true;
    auto shown =
        !placement.placed ? ensure_region_overlay(app, monitor) : placement.outcome.and_then([&] {
            return emit_region_session(*app.shell, announcement);
        });
    if (!shown) {
        abandon_session(app, id, shown.error());
    } else if (placement.presented) {
        overlay_came_up(app, id, *placement.presented, false);
    }
}

}  // namespace

std::string region_purpose_text(RegionPurpose purpose) {
    return purpose == RegionPurpose::Video ? "video" : "screenshot";
}

nlohmann::ordered_json serialize_region_session(const RegionSession& session) {
    const double scale = session.monitor.scale_factor;
    nlohmann::ordered_json json;
    json["purpose"] = region_purpose_text(session.purpose);
    json["monitorId"] = session.monitor.id;
    json["previewPath"] = session.preview_path;
    json["previewStrips"] = session.preview_strips;
    json["logicalWidth"] = physical_to_logical(session.monitor.size.width, scale);
    json["logicalHeight"] = physical_to_logical(session.monitor.size.height, scale);
    json["scaleFactor"] = scale;
    return json;
}

void start_region_capture(App& app, RegionPurpose purpose) {
    {
        std::lock_guard lock(app.region_capture->mutex);
        if (app.region_capture->session || app.region_capture->freezing) {
            log_info("Region capture ignored: capture session already active");
            return;
        }
        app.region_capture->freezing = true;
        app.region_capture->ended_while_freezing.reset();
    }
    App* handle = &app;
    if (auto spawned =
            app.tasks->spawn([handle, purpose] { region_session_thread(*handle, purpose); });
        !spawned) {
        {
            std::lock_guard lock(app.region_capture->mutex);
            app.region_capture->freezing = false;
        }
        report_region_failure(app, spawned.error());
    }
}

void region_session_thread(App& app, RegionPurpose purpose) {
    const auto started_at = std::chrono::steady_clock::now();
    RegionCaptureState& state = *app.region_capture;
    uint64_t id = 0;
    {
        std::lock_guard lock(state.mutex);
        id = ++state.last_id;
        state.freezing = true;
    }
    try {
        open_region_session(app, id, purpose, started_at);
    } catch (const std::exception& error) {
        fail_session_task(app, id, error.what());
    } catch (...) {
        fail_session_task(app, id, "an unknown error");
    }
}

namespace {

void open_region_session(App& app, uint64_t id, RegionPurpose purpose,
                         std::chrono::steady_clock::time_point started_at) {
    RegionCaptureState& state = *app.region_capture;
    auto frozen = claim_overlay(state, id).and_then(
        [&] { return freeze_primary_monitor(app, id, purpose, started_at); });
    if (!frozen) {
        {
            std::lock_guard lock(state.mutex);
            state.freezing = false;
        }
        release_overlay(app, id);
        report_region_failure(app, frozen.error());
        return;
    }
    const CaptureMonitor monitor = frozen->session.monitor;
    nlohmann::ordered_json announcement = session_announcement(app, frozen->session);
    std::optional<RegionCaptureState::EndedEarly> ended;
    {
        std::lock_guard lock(state.mutex);
        state.session = std::move(frozen->session);
        state.freezing = false;
        state.overlay_shown = false;
        ended = std::exchange(state.ended_while_freezing, std::nullopt);
    }
    if (ended) {
        // Dismissed, or its page lost, while it was frozen: its overlay is off the screen.
        end_session(app, id, ended->failure);
        return;
    }
    App* handle = &app;
    if (auto posted =
            app.shell->run_on_main([handle, monitor, id, placement = std::move(frozen->placement),
                                    announcement = std::move(announcement)] {
                open_region_selector_on_main(*handle, monitor, *placement, id, announcement);
            });
        !posted) {
        abandon_session(app, id, posted.error());
        return;
    }
    watch_overlay_come_up(app, id);
    log_info("Region capture started; frozen frame ready in {} ms", whole_millis_since(started_at));
}

}  // namespace

Result<void, std::string> ensure_region_overlay(App& app, const CaptureMonitor& monitor) {
    Shell& shell = *app.shell;
    const double scale = monitor.scale_factor;
    if (!shell.window_exists(kOverlay)) {
        WindowOptions options;
        options.label = kOverlay;
        options.url = std::string(kRegionOverlayPage);
        options.x = physical_to_logical(monitor.origin.x, scale);
        options.y = physical_to_logical(monitor.origin.y, scale);
        options.width = physical_to_logical(monitor.size.width, scale);
        options.height = physical_to_logical(monitor.size.height, scale);
        options.visible = false;
        options.decorations = false;
        options.always_on_top = true;
        options.skip_taskbar = true;
        options.shadow = false;
        // Above full-screen windows too, which a window manager may keep over "always on top".
        options.overlay = true;
        return shell.create_window(options);
    }
    if (auto placed = place_region_overlay(shell, monitor); !placed) {
        return placed;
    }
    return emit_region_session(shell);
}

void prepare_region_overlay(App& app) {
    clear_region_sessions(app);
    auto monitor = primary_monitor_descriptor(*app.monitors);
    if (!monitor) {
        log_error("[capture] no primary monitor for the overlay: {}",
                  format_capture_error(monitor.error()));
        return;
    }
    if (auto prepared = ensure_region_overlay(app, *monitor); !prepared) {
        log_error("[capture] could not prepare the overlay: {}", prepared.error());
    }
}

void clear_region_sessions(const App& app) {
    clear_cache_folder(app, "region-sessions");
}

void hide_region_overlay(App& app, const RegionSession& session) {
    std::error_code ignored;
    fs::remove(fs::u8path(session.preview_path), ignored);
    for (const std::string& strip : session.preview_strips) {
        const fs::path file = fs::u8path(strip);
        app.memory_assets->release(file);
        fs::remove(file, ignored);
    }
    release_overlay(app, session.id);
}

Result<nlohmann::ordered_json, std::string> get_region_session(RegionCaptureState& state) {
    std::lock_guard lock(state.mutex);
    if (!state.session) {
        return unexpected(std::string("no active region capture"));
    }
    return serialize_region_session(*state.session);
}

Result<void, std::string> show_region_overlay(App& app) {
    Shell& shell = *app.shell;
    if (!shell.window_exists(kOverlay)) {
        return unexpected(std::string("region overlay window was not found"));
    }
    uint64_t id = 0;
    {
        std::lock_guard lock(app.region_capture->mutex);
        if (!app.region_capture->session) {
            // An overlay up without a session would hold the input for nothing.
            return unexpected(std::string("no active region capture"));
        }
        id = app.region_capture->session->id;
    }
    App* handle = &app;
    shell.show_overlay(kOverlay, kOverlayInFrontLimit, [handle, id](const ShellResult& shown) {
        overlay_came_up(*handle, id, shown, true);
    });
    return {};
}

void end_region_capture_by_shell(App& app, const std::optional<std::string>& failure) {
    RegionCaptureState& state = *app.region_capture;
    std::optional<uint64_t> stored;
    {
        std::lock_guard lock(state.mutex);
        if (state.session) {
            stored = state.session->id;
        } else if (state.freezing) {
            state.ended_while_freezing = RegionCaptureState::EndedEarly{failure};
            return;
        }
    }
    if (stored) {
        end_session(app, *stored, failure);
    }
}

void cancel_region_capture(App& app, RegionCaptureState& state) {
    std::optional<RegionSession> session;
    {
        std::lock_guard lock(state.mutex);
        session.swap(state.session);
    }
    if (!session) {
        // An overlay left on screen without a session must not trap the user.
        hide_overlay_window(app);
        return;
    }
    release_session(app, *session);
    log_info("Region capture cancelled; session released");
}

namespace {

// Refuses a crop of `rect` (screen pixels) that does not lie within `frame`, the whole picture
// of the monitor at `origin`.
Result<void, std::string> check_crop(const CapturedFrame& frame, const PhysicalRect& rect,
                                     PhysicalPoint origin) {
    const int64_t dx = int64_t{rect.origin.x} - origin.x;
    const int64_t dy = int64_t{rect.origin.y} - origin.y;
    if (dx < 0 || dy < 0 || dx + rect.size.width > frame.width ||
        dy + rect.size.height > frame.height ||
        frame.rgba.size() != uint64_t{frame.width} * frame.height * 4) {
        return unexpected(std::string("crop exceeds frozen frame"));
    }
    return {};
}

}  // namespace

Result<CapturedFrame, std::string> crop_frozen_frame(const CapturedFrame& frame,
                                                     const PhysicalRect& rect,
                                                     PhysicalPoint origin) {
    RETURN_IF_ERROR(check_crop(frame, rect, origin));
    const int64_t dx = int64_t{rect.origin.x} - origin.x;
    const int64_t dy = int64_t{rect.origin.y} - origin.y;
    const int64_t w = rect.size.width;
    const int64_t h = rect.size.height;
    CapturedFrame crop{std::vector<uint8_t>(static_cast<size_t>(w * h * 4)), rect.size.width,
                       rect.size.height};
    const size_t row_bytes = static_cast<size_t>(w) * 4;
    for (int64_t row = 0; row < h; ++row) {
        const size_t from = static_cast<size_t>(((dy + row) * frame.width + dx) * 4);
        std::memcpy(crop.rgba.data() + static_cast<size_t>(row) * row_bytes,
                    frame.rgba.data() + from, row_bytes);
    }
    return crop;
}

Result<std::optional<AcceptedSelection>, std::string> accept_region_selection(
    App& app, RegionCaptureState& state, const std::string& monitor_id, const LogicalRect& rect) {
    std::optional<RegionSession> session;
    PhysicalRect physical;
    {
        std::lock_guard lock(state.mutex);
        if (!state.session) {
            return unexpected(std::string("no active region capture"));
        }
        const CaptureMonitor& monitor = state.session->monitor;
        if (monitor_id != monitor.id) {
            return unexpected(std::string("selection monitor does not match active session"));
        }
        auto mapped = selection_to_physical(rect, monitor);
        if (!mapped) {
            return unexpected(std::string("selection is outside monitor bounds"));
        }
        if (mapped->size.width < 2 || mapped->size.height < 2) {
            return unexpected(std::string("selection is too small"));
        }
        if (state.session->purpose == RegionPurpose::Screenshot) {
            // Checked here so that a refusal keeps the session; the copy is made outside.
            RETURN_IF_ERROR(check_crop(state.session->frame, *mapped, monitor.origin));
        }
        physical = *mapped;
        session.swap(state.session);
    }
    if (session->purpose == RegionPurpose::Video) {
        // The recorder captures live: the frozen frame goes with the session. The overlay lets
        // the keyboard go once the start is reserved, so the record shortcut pressed from then
        // on stops this recording instead of opening another session.
        start_region_video_thread(
            app, RecordingRequest{session->monitor, physical, session->main_was_visible}, [&] {
                if (session->main_was_visible) {
                    // A recording leaves "main" out of the picture, hidden while the overlay
                    // still covers it; the recording's end shows it again.
                    (void)app.shell->hide_window(kMain);
                }
                hide_region_overlay(app, *session);
            });
        return std::optional<AcceptedSelection>();
    }
    // The overlay leaves the screen before anything is written: the selection is made.
    hide_region_overlay(app, *session);
    auto crop = crop_frozen_frame(session->frame, physical, session->monitor.origin);
    RETURN_IF_ERROR(crop);
    session->frame = CapturedFrame{};  // the crop is all the pipeline needs
    return std::optional<AcceptedSelection>(
        AcceptedSelection{std::move(*session), rect, physical, std::move(*crop)});
}

void abandon_region_selection(App& app, const AcceptedSelection& selection,
                              const std::string& failure) {
    release_session(app, selection.session);
    report_region_failure(app, failure);
}

Result<void, std::string> complete_region_selection(App& app, AcceptedSelection selection) {
    const RegionSession& session = selection.session;
    const CaptureMeta meta{session.monitor.id, std::nullopt, "region-capture",
                           session.monitor.scale_factor, CaptureSource::Region};
    const uint32_t width = selection.crop.width;
    const uint32_t height = selection.crop.height;
    auto finished = finish_capture(app, std::move(selection.crop), meta);
    if (!finished) {
        // The confirm's answer carries the failure as well, and the pipeline has logged it.
        (void)emit_capture_error(*app.shell, finished.error());
        return unexpected(app_error_text(finished.error()));
    }
    log_info("Region selection confirmed: logical {}; physical {}; crop {}x{}; {} ms",
             to_string(selection.logical), to_string(selection.physical), width, height,
             whole_millis_since(session.started_at));
    return {};
}

Result<void, std::string> confirm_region_capture(App& app, RegionCaptureState& state,
                                                 const std::string& monitor_id,
                                                 const LogicalRect& rect) {
    auto accepted = accept_region_selection(app, state, monitor_id, rect);
    RETURN_IF_ERROR(accepted);
    if (!*accepted) {
        return {};  // a recording's area, handed to the recorder
    }
    return complete_region_selection(app, std::move(**accepted));
}

}  // namespace kestrova
