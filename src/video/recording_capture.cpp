/*
 * Joins a frame source's capture thread to a ScreenRecorder for one recording file. Starting goes
 * from crop check to test grab, encoder and file, then the file's identity, and grabbing begins
 * last. From then on the capture thread runs a callback that checks the file now and then and
 * passes frames to the recorder. That thread and the returned object share the recorder and a flag
 * saying a failure was told.
 */
#include "video/recording_capture.h"

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "errors/app_error.h"

namespace kestrova {
namespace {

// The file at `path` as it is now.
Result<RecordedFile, std::string> find_recorded_file(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return unexpected(fmt::format("could not read {}: {}", path_display(path),
                                      io_error_text({errno, std::generic_category()})));
    }
    return RecordedFile{path, static_cast<uint64_t>(info.st_dev),
                        static_cast<uint64_t>(info.st_ino)};
}

}  // namespace

// Both numbers are compared because an inode is unique only within its device. ENOTDIR means that
// a folder above has been replaced by something that is not one.
bool RecordedFile::gone() const {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return errno == ENOENT || errno == ENOTDIR;
    }
    return static_cast<uint64_t>(info.st_dev) != device ||
           static_cast<uint64_t>(info.st_ino) != inode;
}

Result<RecordingCapture, std::string> RecordingCapture::start(
    FrameSource& source, const VideoEncoderFactory& open_encoder, const std::filesystem::path& path,
    const PhysicalPoint& monitor_origin, const RecordingCrop& crop, StampClock clock,
    const CaptureFailureHandler& on_failure) {
    RETURN_IF_ERROR(check_crop(crop));
    // The crop is relative to the monitor: an origin of (1920, 0) and a crop at (100, 50) give an
    // area at (2020, 50).
    const PhysicalRect area{{monitor_origin.x + crop.x, monitor_origin.y + crop.y},
                            {crop.width, crop.height}};
    // Prepared before the encoder opens its file, so a refused grab returns with no file to
    // remove.
    auto capture = source.prepare(area);
    RETURN_IF_ERROR(capture);
    auto made = ScreenRecorder::new_recorder(open_encoder, path, crop, std::move(clock));
    RETURN_IF_ERROR(made);
    std::shared_ptr<ScreenRecorder> recorder = std::move(*made);
    // Nothing was recorded when the start fails from here on: the file goes with it.
    const auto refuse = [&](std::string error) {
        recorder->abandon();
        // A removal that fails is ignored, so the caller gets the error that refused the start.
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        return unexpected(std::move(error));
    };
    auto file = find_recorded_file(path);
    if (!file) {
        return refuse(std::move(file).error());
    }
    // Held through a shared pointer, since the callbacks use it from the capture thread while the
    // RecordingCapture holding it can be moved.
    auto failure_told = std::make_shared<std::atomic<bool>>(false);
    const CaptureFailureHandler tell = [on_failure, failure_told](const std::string& error) {
        *failure_told = true;
        if (on_failure) {
            on_failure(error);
        }
    };
    auto begun = (*capture)->begin(
        [recorder, tell, file = *file, last_check = std::optional<int64_t>()](
            const GrabbedFrame& frame) mutable -> Result<void, std::string> {
            Result<void, std::string> taken;
            // Stamps count 100 ns units: after a check at 5,000,000 the next falls on the first
            // frame at 15,000,000 or later.
            if (!last_check || frame.stamp - *last_check >= kFileCheckInterval) {
                last_check = frame.stamp;
                if (file.gone()) {
                    taken = unexpected(fmt::format("{} was moved or removed during the recording",
                                                   path_display(file.path)));
                }
            }
            // Still a success unless the check just found the file gone, in which case the
            // recorder does not get this frame.
            if (taken) {
                taken = recorder->on_frame_arrived(frame);
            }
            if (!taken) {
                tell(taken.error());
            }
            return taken;
        },
        tell);
    if (!begun) {
        return refuse(std::move(begun).error());
    }
    return RecordingCapture(std::move(*capture), std::move(recorder), std::move(*file),
                            std::move(failure_told));
}

Result<void, std::string> RecordingCapture::stop() {
    if (!capture_) {
        return {};  // let go of: nothing can be stopped
    }
    return capture_->stop();
}

// Gives up ownership without deleting, leaving capture_ null, which stop() takes as nothing to do.
void RecordingCapture::let_go_of_capture_thread() {
    // Destroying the capture would join its thread, which never returns.
    (void)capture_.release();
}

// Grabbed and missed come from the capture, the other two from the recorder, read one after
// another and not as one snapshot.
RecordingCounters RecordingCapture::counters() const {
    const GrabCounters grabs = capture_->counters();
    return {grabs.grabbed, recorder_->frame_count(), recorder_->dropped_frames(), grabs.missed};
}

}  // namespace kestrova
