#pragma once
// The error of a capture step, and the texts capture timings and failures are reported with.

#include <chrono>
#include <optional>
#include <string>

#include "errors/app_error.h"
#include "values/captured_frame.h"

namespace kestrova {

// "Capture timings: XShmGetImage {} ms, BGRA→RGBA {} ms, capture total {} ms", whole
// milliseconds.
std::string format_capture_timings(const GrabTimings& timings, std::chrono::nanoseconds total);

struct CaptureError {
    enum class Kind { NoPrimaryMonitor, Native, Png, Fs, AppDataPath, Pipeline };
    Kind kind = Kind::Native;
    std::string detail;                // the carried text (none for NoPrimaryMonitor)
    std::optional<AppError> pipeline;  // Pipeline only

    static CaptureError no_primary_monitor() { return {Kind::NoPrimaryMonitor, {}, {}}; }
    static CaptureError native(std::string text) { return {Kind::Native, std::move(text), {}}; }
    static CaptureError png(std::string text) { return {Kind::Png, std::move(text), {}}; }
    static CaptureError fs(std::string text) { return {Kind::Fs, std::move(text), {}}; }
    static CaptureError app_data_path(std::string text) {
        return {Kind::AppDataPath, std::move(text), {}};
    }
    static CaptureError from_pipeline(AppError error) {
        return {Kind::Pipeline, {}, std::move(error)};
    }
};

// "primary monitor was not found", "native capture failed: {}", "PNG encoding failed: {}",
// "filesystem operation failed: {}", "app data path failed: {}", or the AppError's own text.
std::string format_capture_error(const CaptureError& error);

}  // namespace kestrova
