/*
 * Formats capture durations and errors as text: durations are cut to whole milliseconds, and an
 * error's detail follows a fixed prefix for its kind, except that pipeline errors use their own
 * text.
 */
#include "screen/screen_types.h"

#include <fmt/format.h>

namespace kestrova {
namespace {

// The cast truncates: 1,999,999 ns reads as 1 ms, so the reported steps may add up to less than
// the total.
long long whole_ms(std::chrono::nanoseconds duration) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

}  // namespace

std::string format_capture_timings(const GrabTimings& timings, std::chrono::nanoseconds total) {
    return fmt::format("Capture timings: {} {} ms, BGRA→RGBA {} ms, capture total {} ms",
                       timings.copy_call, whole_ms(timings.copy), whole_ms(timings.convert),
                       whole_ms(total));
}

std::string format_capture_error(const CaptureError& error) {
    switch (error.kind) {
        case CaptureError::Kind::NoPrimaryMonitor:
            return "primary monitor was not found";
        case CaptureError::Kind::Native:
            return "native capture failed: " + error.detail;
        case CaptureError::Kind::Png:
            return "PNG encoding failed: " + error.detail;
        case CaptureError::Kind::Fs:
            return "filesystem operation failed: " + error.detail;
        case CaptureError::Kind::AppDataPath:
            return "app data path failed: " + error.detail;
        case CaptureError::Kind::Pipeline:
            // A pipeline error without its AppError yields an empty text instead of reading an
            // empty optional.
            return error.pipeline ? app_error_text(*error.pipeline) : std::string();
    }
    return {};
}

}  // namespace kestrova
