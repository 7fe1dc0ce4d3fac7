#pragma once
// The recorder's shared state: at most one running recording, the reservation of a start that
// is under way, and the finishings still writing their files. Kept apart from the recorder's
// operations (video/recorder.h) so that the application handle can own it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "system/local_time.h"
#include "video/recording_capture.h"

namespace kestrova {

// One running recording.
struct ActiveRecording {
    uint64_t start_number = 0;  // VideoState::starts of the start that made it
    std::string capture_id;  // "video-%Y%m%d-%H%M%S", "-2" … when that was taken; the file's stem
    std::string created_at;  // the local start time as RFC 3339 text
    std::filesystem::path output_path;     // the final name, taken once the file is complete
    std::filesystem::path temporary_path;  // where it is written until then, in the marker
    bool main_was_visible = false;         // as the area session began
    uint32_t width = 0;                    // even
    uint32_t height = 0;
    std::chrono::steady_clock::time_point started;  // when the capture had started
    uint64_t started_at_ms = 0;                     // Unix milliseconds just before that
    RecordingCapture capture;                       // its thread and the recorder behind it
};

// The clocks the recorder reads; tests put their own in.
struct RecorderClocks {
    std::function<SystemTime()> wall = [] { return std::chrono::system_clock::now(); };
    std::function<std::chrono::steady_clock::time_point()> steady = [] {
        return std::chrono::steady_clock::now();
    };
};

// The mutex is held only to test, reserve, store, take or read, never across a window call, a
// file operation or a thread start.
struct VideoState {
    std::mutex mutex;
    std::optional<ActiveRecording> recording;
    bool start_reserved = false;  // a start runs between its first step and its store
    uint64_t starts = 0;          // numbers the starts: the one under way is the last
    // A Stop (true) or Cancel (false) asked for while the start under way had stored nothing.
    std::optional<bool> stop_during_start;
    bool closed = false;  // the program is ending: no recording starts any more
    // Finishings whose file is not yet finished and indexed.
    size_t finishing = 0;
    // Told when a reservation is given back and when a finishing has its file indexed.
    std::condition_variable changed;
    RecorderClocks clocks;
    // How long the program's exit waits for a recording it stopped to be finished and indexed.
    std::chrono::milliseconds exit_wait = std::chrono::seconds(10);
};

}  // namespace kestrova
