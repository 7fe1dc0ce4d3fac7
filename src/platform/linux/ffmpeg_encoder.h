#pragma once
// Recordings written with FFmpeg: H.264 from libx264 in a classic MP4 whose movie box is written
// last, when the recording is finished, so that an interrupted file has none and reads as
// unfinished (the file is never fragmented and never rewritten to put the box first). Frames go
// from RGBA to 4:2:0 YUV with the BT.709 coefficients in limited range, tagged so in the stream;
// no audio stream.

#include <string>

#include "platform/video_encoder.h"

namespace kestrova {

struct FfmpegEncoderOptions {
    std::string preset = "veryfast";  // libx264's speed preset
};

// The encoder's own threads are as many as the CPUs this process may use; they start with the
// encoder, on the thread that opens it.
VideoEncoderFactory ffmpeg_video_encoder_factory(const FfmpegEncoderOptions& options = {});

}  // namespace kestrova
