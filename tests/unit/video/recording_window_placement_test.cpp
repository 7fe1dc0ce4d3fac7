// Where the frame and the bar go around a recorded area: one table of monitors and
// selections, each with the frame's rectangle and the bar's corner in physical pixels.
#include "video/recording_window_placement.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace kestrova {
namespace {

// Fills in what the placement cases vary and leaves the remaining fields, such as the id, at their
// defaults. The origin is signed and the size is not, so a monitor can stand anywhere on the
// desktop, as the second one at x 1920 does.
CaptureMonitor monitor_of(int32_t x, int32_t y, uint32_t width, uint32_t height, double scale) {
    CaptureMonitor monitor;
    monitor.origin = {x, y};
    monitor.size = {width, height};
    monitor.scale_factor = scale;
    return monitor;
}

// The bar is passed as a corner alone, so its far edges come from the logical bar size times the
// scale. Comparisons are strict: a bar whose edge merely touches the area's edge does not overlap
// it.
bool overlaps(PhysicalPoint bar, double scale, const PhysicalRect& area) {
    // The 64-bit sums stay signed, so a negative corner such as the -18 of the 200-pixel-wide
    // monitor still compares correctly with the area's edges.
    const int64_t right = bar.x + static_cast<int64_t>(kRecordingBarWidth * scale);
    const int64_t bottom = bar.y + static_cast<int64_t>(kRecordingBarHeight * scale);
    return bar.x < area.origin.x + int64_t{area.size.width} && right > area.origin.x &&
           bar.y < area.origin.y + int64_t{area.size.height} && bottom > area.origin.y;
}

TEST(RecordingWindowPlacement, PutsTheFrameJustOutsideAndTheBarOutsideWhereverThereIsRoom) {
    struct Case {
        const char* what;
        CaptureMonitor monitor;
        PhysicalRect selection;
        PhysicalRect frame;
        PhysicalPoint bar;
        // Set for the rows where no place outside the frame has room; in the others the bar must
        // be clear of the frame.
        bool bar_inside = false;
    };
    const CaptureMonitor full_hd = monitor_of(0, 0, 1920, 1080, 1);
    // At scale 1 the frame lies 3 pixels outside the selection and the bar starts 8 beyond the
    // frame. In the first row the selection ends at y 400, so the bar goes to 411, and its x is
    // 100 + 400 / 2 - 236 / 2 = 182. The exact fit below is 1025 + 11 + 44 = 1080. Beside the
    // frame, y is the selection's bottom less 56: 50 - 56 = -6 becomes 8 on the monitor 100 high.
    const Case cases[] = {
        {"centred 11 below", full_hd, {{100, 100}, {400, 300}}, {{97, 97}, {406, 306}}, {182, 411}},
        {"bottom near the monitor's edge: 55 above",
         full_hd,
         {{100, 700}, {400, 340}},
         {{97, 697}, {406, 346}},
         {182, 645}},
        {"exactly room below",
         full_hd,
         {{100, 0}, {400, 1025}},
         {{97, -3}, {406, 1031}},
         {182, 1036}},
        {"the whole monitor: inside, 56 above its bottom",
         full_hd,
         {{0, 0}, {1920, 1080}},
         {{-3, -3}, {1926, 1086}},
         {842, 1024},
         true},
        {"full height, left half: right of the frame",
         full_hd,
         {{0, 0}, {960, 1080}},
         {{-3, -3}, {966, 1086}},
         {971, 1024}},
        {"full height, right half: left of the frame",
         full_hd,
         {{960, 0}, {960, 1080}},
         {{957, -3}, {966, 1086}},
         {713, 1024}},
        {"beside, kept 8 inside the monitor's top",
         monitor_of(0, 0, 1920, 100, 1),
         {{0, 0}, {960, 50}},
         {{-3, -3}, {966, 56}},
         {971, 8}},
        {"x clamped to 8 from the left edge",
         full_hd,
         {{0, 100}, {40, 40}},
         {{-3, 97}, {46, 46}},
         {8, 151}},
        {"x clamped to 8 from the right edge of a second monitor",
         monitor_of(1920, 0, 1920, 1080, 1),
         {{3800, 500}, {40, 40}},
         {{3797, 497}, {46, 46}},
         {3596, 551}},
        {"a narrow full-height selection with no room beside: inside, x within 8 of the edge",
         monitor_of(0, 0, 300, 600, 1),
         {{0, 0}, {50, 600}},
         {{-3, -3}, {56, 606}},
         {8, 544},
         true},
        {"scale 2: the frame 6 physical pixels outside",
         monitor_of(0, 0, 3840, 2160, 2),
         {{200, 200}, {800, 600}},
         {{194, 194}, {812, 612}},
         {364, 822}},
        {"scale 2, odd edges: the frame rounded outwards to whole logical pixels",
         monitor_of(0, 0, 3840, 2160, 2),
         {{201, 201}, {799, 599}},
         {{194, 194}, {812, 612}},
         {364, 822}},
        {"a 200-pixel-wide monitor: the bar centred on it",
         monitor_of(0, 0, 200, 600, 1),
         {{20, 20}, {100, 100}},
         {{17, 17}, {106, 106}},
         {-18, 131}},
    };
    // Expectations do not end the loop, so one wrong row still lets the later ones run, with its
    // `what` in the failure's trace.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RecordingWindowPlaces places = place_recording_windows(c.monitor, c.selection);
        EXPECT_EQ(places.frame, c.frame)
            << fmt::format("frame {}x{} at {},{}", places.frame.size.width,
                           places.frame.size.height, places.frame.origin.x, places.frame.origin.y);
        EXPECT_EQ(places.bar, c.bar) << fmt::format("bar at {},{}", places.bar.x, places.bar.y);
        // Measured against the frame, not the selection, so a bar covering just the frame's
        // 3-pixel margin fails too.
        EXPECT_EQ(overlaps(places.bar, c.monitor.scale_factor, places.frame), c.bar_inside);
    }
}

}  // namespace
}  // namespace kestrova
