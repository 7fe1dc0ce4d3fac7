/*
 * Brings the main window to the front and gives it its size and place at start-up.
 * apply_startup_geometry asks the shell for the primary monitor, lets compute_startup_geometry
 * work out a centred rectangle in physical pixels, and sends size and position back to the shell.
 * The computation itself touches no window, and its helpers clamp instead of wrapping, so extreme
 * areas or scales still give a defined result.
 */
#include "handle/main_window.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "system/log.h"

namespace kestrova {
namespace {

// These are lengths at scale 1; compute_startup_geometry multiplies them by the monitor's scale.
// The margin applies to each side.
constexpr double kMargin = 32;
constexpr double kPreferredWidth = 1360;
constexpr double kPreferredHeight = 880;

// Rounded half away from zero; negative and not-a-number give 0, too large the maximum.
uint32_t round_saturating(double value) {
    // Written as a negation because any comparison with not-a-number is false, so it lands here
    // too. Both limits are tested before the cast, since converting an out-of-range double to
    // uint32_t is undefined.
    if (!(value > 0)) {
        return 0;
    }
    const double rounded = std::round(value);
    if (rounded >= static_cast<double>(std::numeric_limits<uint32_t>::max())) {
        return std::numeric_limits<uint32_t>::max();
    }
    return static_cast<uint32_t>(rounded);
}

// Plain unsigned subtraction would wrap: 50 - 64 would give 4294967282 instead of 0.
uint32_t subtract_saturating(uint32_t a, uint32_t b) {
    return a > b ? a - b : 0;
}

int32_t add_saturating(int32_t origin, uint32_t offset) {
    // Summed in 64 bits so that it cannot overflow. The offset is never negative, so only the
    // upper limit needs a clamp.
    const int64_t sum = static_cast<int64_t>(origin) + offset;
    return static_cast<int32_t>(std::min<int64_t>(sum, std::numeric_limits<int32_t>::max()));
}

// Centres `size` in `extent` from `origin`; a size larger than the extent starts at the origin.
int32_t centred(int32_t origin, uint32_t extent, uint32_t size) {
    // The halving rounds down, so an odd leftover pixel falls on the far side: extent 101 and size
    // 50 give an offset of 25, leaving 26 beyond.
    return add_saturating(origin, subtract_saturating(extent, size) / 2);
}

}  // namespace

void show_main_window(App& app) {
    const std::string label(kMainWindowLabel);
    if (!app.shell || !app.shell->window_exists(label)) {
        return;
    }
    log_info("Showing and focusing main window");
    // Each request is tried on its own; one the window manager refuses leaves the window as is.
    (void)app.shell->show_window(label);
    (void)app.shell->unminimize_window(label);
    (void)app.shell->focus_window(label);
}

// A 1920x1040 area at 0,40 with scale 1 leaves 1856x976 inside the margins, so the preferred
// 1360x880 fits and lands at 280,120. At scale 2, a 1920x1080 area at 0,0 leaves 1792x952, less
// than the preferred 2720x1760, so the window takes 1792x952 at 64,64.
StartupGeometry compute_startup_geometry(const PhysicalArea& work_area, double scale_factor) {
    StartupGeometry geometry;
    geometry.scale = scale_factor > 1.0 ? scale_factor : 1.0;  // not-a-number counts as 1 too
    const uint32_t margin = round_saturating(kMargin * geometry.scale);
    const uint32_t preferred_width = round_saturating(kPreferredWidth * geometry.scale);
    const uint32_t preferred_height = round_saturating(kPreferredHeight * geometry.scale);
    // Doubling a margin above half the range would wrap to a small number, so it saturates
    // instead.
    const uint32_t both_margins = margin > std::numeric_limits<uint32_t>::max() / 2
                                      ? std::numeric_limits<uint32_t>::max()
                                      : margin * 2;
    // At least one pixel remains even when the margins use up the whole area, so the window size
    // is never zero.
    const uint32_t available_width =
        std::max<uint32_t>(subtract_saturating(work_area.width, both_margins), 1);
    const uint32_t available_height =
        std::max<uint32_t>(subtract_saturating(work_area.height, both_margins), 1);
    geometry.width = std::min(available_width, preferred_width);
    geometry.height = std::min(available_height, preferred_height);
    geometry.x = centred(work_area.x, work_area.width, geometry.width);
    geometry.y = centred(work_area.y, work_area.height, geometry.height);
    return geometry;
}

void apply_startup_geometry(App& app) {
    const std::string label(kMainWindowLabel);
    if (!app.shell || !app.shell->window_exists(label)) {
        log_error("Unable to apply startup geometry: main window does not exist");
        return;
    }
    auto monitor = app.shell->primary_monitor();
    if (!monitor) {
        log_error("Unable to get primary monitor for startup geometry: {}", monitor.error());
        return;
    }
    // Two layers: the outer result is the query's failure, the inner optional a successful query
    // that found no primary monitor.
    if (!monitor->has_value()) {
        log_error("Unable to apply startup geometry: no primary monitor available");
        return;
    }
    const PhysicalArea& work = (*monitor)->work_area;
    const StartupGeometry geometry = compute_startup_geometry(work, (*monitor)->scale_factor);
    log_info(
        "Applying startup geometry from primary work area: {}x{} at {},{}; window {}x{} at {},{}; "
        "scale {}",
        work.width, work.height, work.x, work.y, geometry.width, geometry.height, geometry.x,
        geometry.y, geometry.scale);
    // A refused size does not stop the placing below. The position was computed for the requested
    // size, so the window may then sit off centre.
    if (auto sized = app.shell->set_window_size_physical(label, geometry.width, geometry.height);
        !sized) {
        log_error("Failed to set startup window size: {}", sized.error());
    }
    if (auto placed = app.shell->set_window_position_physical(label, geometry.x, geometry.y);
        !placed) {
        log_error("Failed to set startup window position: {}", placed.error());
    }
}

}  // namespace kestrova
