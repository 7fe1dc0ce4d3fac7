#pragma once
// Writing a recording: RGBA frames with their time stamps, encoded to H.264 into an MP4 file.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "system/result.h"

namespace kestrova {

struct VideoEncoderSettings {
    uint32_t width = 0;   // even
    uint32_t height = 0;  // even
    int frame_rate = 30;
    int64_t bit_rate = 0;  // bits a second
};

// One encoder writes one file, used from one thread at a time.
class VideoEncoder {
  public:
    // Destroying an encoder that was not finished releases it and leaves its file unfinished.
    virtual ~VideoEncoder() = default;

    // `rgba` is width × height × 4 bytes, rows top-down; `stamp` is in units of 100 ns from the
    // start of the video, and increases from frame to frame.
    virtual Result<void, std::string> encode(const uint8_t* rgba, int64_t stamp) = 0;

    // Ends the stream and completes the file. With `last_frame_again_at`, the last frame encoded
    // (if any) is shown once more from that stamp, so that the video lasts until then.
    virtual Result<void, std::string> finish(std::optional<int64_t> last_frame_again_at) = 0;
};

// Creates the file at `path` and opens an encoder for it; an encoder that fails after creating
// its file removes it. A file that cannot be created is answered with a text naming its path.
using VideoEncoderFactory = std::function<Result<std::unique_ptr<VideoEncoder>, std::string>(
    const std::filesystem::path& path, const VideoEncoderSettings& settings)>;

}  // namespace kestrova
