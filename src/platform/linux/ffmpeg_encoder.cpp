/*
 * Encodes RGBA frames as H.264 and writes them to an MP4 file through FFmpeg functions looked up
 * at run time. Opening prepares the codec and the colour conversion, then creates the file. Each
 * frame is converted into one reused picture, stamped in 90 kHz ticks and sent to the codec, and
 * the packets that come out are written at once. Finishing can repeat the last picture at a later
 * time, then drains the codec, writes the trailer and closes the file. The last stamp is shared by
 * encoding and finishing, so that time in the file only moves forward.
 */
#include "platform/linux/ffmpeg_encoder.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "platform/linux/ffmpeg_library.h"
#include "system/cpu_count.h"

namespace kestrova {
namespace {

constexpr AVRational kStampBase{1, 10'000'000};  // the stamps the encoder is given
constexpr AVRational kCodecBase{1, 90'000};
// A keyframe at least every 2 s of video, and at the 60th frame at 30 frames a second.
constexpr int64_t kKeyframeSpacing = 2 * 90'000 - 1'500;

// Owns its FFmpeg objects through raw pointers that start null, so the destructor can clean up
// after a set-up that stopped at any step. Copying is deleted because two owners would free them
// twice.
class FfmpegVideoEncoder final : public VideoEncoder {
  public:
    static Result<std::unique_ptr<VideoEncoder>, std::string> open(
        const std::filesystem::path& path, const VideoEncoderSettings& settings,
        const FfmpegEncoderOptions& options);

    ~FfmpegVideoEncoder() override;
    FfmpegVideoEncoder(const FfmpegVideoEncoder&) = delete;
    FfmpegVideoEncoder& operator=(const FfmpegVideoEncoder&) = delete;

    Result<void, std::string> encode(const uint8_t* rgba, int64_t stamp) override;
    Result<void, std::string> finish(std::optional<int64_t> last_frame_again_at) override;

  private:
    // Does nothing that can fail; the steps that can are in set_up() and create_file(), which
    // return the reason.
    FfmpegVideoEncoder(const FfmpegLibrary& ff, std::filesystem::path path,
                       const VideoEncoderSettings& settings)
        : ff_(ff), path_(std::move(path)), settings_(settings) {}
    std::string error_text(int code) const;
    Result<void, std::string> set_up(const FfmpegEncoderOptions& options);
    Result<void, std::string> create_file();
    // A stamp in the codec's time base, after the last frame's.
    int64_t next_pts(int64_t stamp) const;
    // Sends a frame (nothing: the end of the stream) and writes the packets that come out.
    Result<void, std::string> send(const AVFrame* frame);

    // Refers to the table that ffmpeg_library() keeps in a static, so it outlives the encoder.
    const FfmpegLibrary& ff_;
    std::filesystem::path path_;
    VideoEncoderSettings settings_;
    AVFormatContext* format_ = nullptr;
    AVStream* stream_ = nullptr;  // the format's
    AVCodecContext* codec_ = nullptr;
    SwsContext* scaler_ = nullptr;
    AVFrame* picture_ = nullptr;  // the last frame converted
    AVPacket* packet_ = nullptr;
    // Empty until the first frame, which tells finish() whether the picture holds anything to
    // repeat.
    std::optional<int64_t> last_pts_;
    std::optional<int64_t> last_keyframe_pts_;
    // True while the output is open and the destructor has to close it.
    bool file_created_ = false;
    bool finished_ = false;
};

std::string FfmpegVideoEncoder::error_text(int code) const {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    ff_.av_strerror(code, text, sizeof text);
    return text;
}

Result<std::unique_ptr<VideoEncoder>, std::string> FfmpegVideoEncoder::open(
    const std::filesystem::path& path, const VideoEncoderSettings& settings,
    const FfmpegEncoderOptions& options) {
    auto library = ffmpeg_library();
    if (!library) {
        return unexpected(std::move(library).error());
    }
    std::unique_ptr<FfmpegVideoEncoder> encoder(new FfmpegVideoEncoder(**library, path, settings));
    RETURN_IF_ERROR(encoder->set_up(options));
    // The file comes last, so that a failure before it leaves nothing on the disk.
    auto created = encoder->create_file();
    if (!created) {
        // Destroying the encoder closes the file before it is removed. A failure to remove it is
        // ignored, so the caller gets the reason the creation failed.
        encoder.reset();
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        return unexpected(std::move(created).error());
    }
    return std::unique_ptr<VideoEncoder>(std::move(encoder));
}

// Prepares everything but the file. On an early return the objects made so far stay in the members
// for the destructor.
Result<void, std::string> FfmpegVideoEncoder::set_up(const FfmpegEncoderOptions& options) {
    int error = ff_.avformat_alloc_output_context2(&format_, nullptr, "mp4", path_.c_str());
    if (error < 0) {
        return unexpected(fmt::format("could not set up an MP4 file: {}", error_text(error)));
    }
    const AVCodec* codec = ff_.avcodec_find_encoder_by_name("libx264");
    if (!codec) {
        return unexpected(std::string("the H.264 encoder libx264 is not available"));
    }
    stream_ = ff_.avformat_new_stream(format_, nullptr);
    codec_ = ff_.avcodec_alloc_context3(codec);
    picture_ = ff_.av_frame_alloc();
    packet_ = ff_.av_packet_alloc();
    if (!stream_ || !codec_ || !picture_ || !packet_) {
        return unexpected(std::string("out of memory setting up the H.264 encoder"));
    }
    codec_->width = static_cast<int>(settings_.width);
    codec_->height = static_cast<int>(settings_.height);
    codec_->pix_fmt = AV_PIX_FMT_YUV420P;
    codec_->time_base = kCodecBase;
    codec_->framerate = AVRational{settings_.frame_rate, 1};
    codec_->bit_rate = settings_.bit_rate;
    codec_->sample_aspect_ratio = AVRational{1, 1};
    // Counted in frames, 60 at 30 frames a second; encode() adds the limit by time.
    codec_->gop_size = 2 * settings_.frame_rate;
    // Without B-frames the packets come out in the order the frames are shown.
    codec_->max_b_frames = 0;
    codec_->thread_count = static_cast<int>(usable_cpu_count());
    codec_->color_range = AVCOL_RANGE_MPEG;
    codec_->colorspace = AVCOL_SPC_BT709;
    codec_->color_primaries = AVCOL_PRI_BT709;
    codec_->color_trc = AVCOL_TRC_BT709;
    // MP4 keeps the codec's parameter sets in its own header instead of in the stream. The codec
    // has to know this before it is opened.
    if (format_->oformat->flags & AVFMT_GLOBALHEADER) {
        codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    AVDictionary* codec_options = nullptr;
    ff_.av_dict_set(&codec_options, "preset", options.preset.c_str(), 0);
    error = ff_.avcodec_open2(codec_, codec, &codec_options);
    // Opening leaves the options it did not recognise in the dictionary, so it is freed on success
    // and failure alike.
    ff_.av_dict_free(&codec_options);
    if (error < 0) {
        return unexpected(fmt::format("could not open the H.264 encoder: {}", error_text(error)));
    }
    // Has to follow the opening of the codec, which produces the parameter sets copied here.
    error = ff_.avcodec_parameters_from_context(stream_->codecpar, codec_);
    if (error < 0) {
        return unexpected(
            fmt::format("could not describe the video stream: {}", error_text(error)));
    }
    // Only a wish: writing the header may choose another time base, so send() rescales to the one
    // in force.
    stream_->time_base = codec_->time_base;
    stream_->avg_frame_rate = codec_->framerate;
    stream_->sample_aspect_ratio = codec_->sample_aspect_ratio;

    scaler_ = ff_.sws_getContext(codec_->width, codec_->height, AV_PIX_FMT_RGBA, codec_->width,
                                 codec_->height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr,
                                 nullptr);
    if (!scaler_) {
        return unexpected(std::string("could not set up the conversion of frames to YUV"));
    }
    const int* bt709 = ff_.sws_getCoefficients(SWS_CS_ITU709);
    // Full-range input, limited-range output, brightness 0, and contrast and saturation of 1.0 in
    // 16.16 fixed point. Without this call the scaler's default coefficients would not match the
    // BT.709 tags set on the codec.
    ff_.sws_setColorspaceDetails(scaler_, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    // The buffer's size follows from these three fields, so they are set before it is allocated.
    picture_->format = AV_PIX_FMT_YUV420P;
    picture_->width = codec_->width;
    picture_->height = codec_->height;
    error = ff_.av_frame_get_buffer(picture_, 0);
    if (error < 0) {
        return unexpected(fmt::format("could not allocate a frame: {}", error_text(error)));
    }
    return {};
}

Result<void, std::string> FfmpegVideoEncoder::create_file() {
    int error = ff_.avio_open(&format_->pb, path_.c_str(), AVIO_FLAG_WRITE);
    if (error < 0) {
        return unexpected(
            fmt::format("could not create {}: {}", path_.string(), error_text(error)));
    }
    file_created_ = true;
    // No "movflags": the movie box goes after the media data, written by the trailer.
    error = ff_.avformat_write_header(format_, nullptr);
    if (error < 0) {
        return unexpected(
            fmt::format("could not write the start of {}: {}", path_.string(), error_text(error)));
    }
    return {};
}

FfmpegVideoEncoder::~FfmpegVideoEncoder() {
    // The file is closed before the format context that holds its handle is freed. No trailer is
    // written here: an encoder destroyed without finish() leaves an unfinished file.
    if (file_created_) {
        ff_.avio_closep(&format_->pb);
    }
    ff_.sws_freeContext(scaler_);
    ff_.av_packet_free(&packet_);
    ff_.av_frame_free(&picture_);
    ff_.avcodec_free_context(&codec_);
    ff_.avformat_free_context(format_);
}

int64_t FfmpegVideoEncoder::next_pts(int64_t stamp) const {
    // One second, 10,000,000 units, becomes 90,000 ticks. Stamps 0 and 50 both round to tick 0, so
    // the second is moved to 1: the muxer needs rising stamps.
    const int64_t pts = ff_.av_rescale_q(stamp, kStampBase, codec_->time_base);
    return last_pts_ ? std::max(pts, *last_pts_ + 1) : pts;
}

// `rgba` must hold the full height in rows of width × 4 bytes without padding. It is converted
// within the call and not kept.
Result<void, std::string> FfmpegVideoEncoder::encode(const uint8_t* rgba, int64_t stamp) {
    // The encoder may still hold the previous frame's buffers.
    int error = ff_.av_frame_make_writable(picture_);
    if (error < 0) {
        return unexpected(fmt::format("could not allocate a frame: {}", error_text(error)));
    }
    const uint8_t* const planes[1] = {rgba};
    const int strides[1] = {static_cast<int>(settings_.width * 4)};
    ff_.sws_scale(scaler_, planes, strides, 0, codec_->height, picture_->data, picture_->linesize);
    picture_->pts = next_pts(stamp);
    // With frames dropped or missed, 60 frames can span more than 2 s: keyframes go by time.
    picture_->pict_type = AV_PICTURE_TYPE_NONE;
    // The first frame is a keyframe. At 30 frames a second a frame lasts 3,000 ticks: the 59th
    // after a keyframe is at 177,000, short of the 178,500 needed, and the 60th at 180,000 passes.
    // The slack of half a frame absorbs small jitter in the stamps.
    if (!last_keyframe_pts_ || picture_->pts - *last_keyframe_pts_ >= kKeyframeSpacing) {
        picture_->pict_type = AV_PICTURE_TYPE_I;
        last_keyframe_pts_ = picture_->pts;
    }
    last_pts_ = picture_->pts;
    return send(picture_);
}

// Takes out every packet that is ready before returning, so the codec has room for the next frame.
// A frame may yield no packet yet.
Result<void, std::string> FfmpegVideoEncoder::send(const AVFrame* frame) {
    int error = ff_.avcodec_send_frame(codec_, frame);
    if (error < 0) {
        return unexpected(
            fmt::format("could not encode a frame of {}: {}", path_.string(), error_text(error)));
    }
    for (;;) {
        error = ff_.avcodec_receive_packet(codec_, packet_);
        // The codec wants another frame, or has been drained after the end of the stream.
        if (error == AVERROR(EAGAIN) || error == AVERROR_EOF) {
            return {};
        }
        if (error < 0) {
            return unexpected(fmt::format("could not encode a frame of {}: {}", path_.string(),
                                          error_text(error)));
        }
        // The last frame's duration is the file's last one: a frame's time.
        if (packet_->duration == 0) {
            // At 30 frames a second, 90,000 / (1 × 30) = 3,000 ticks.
            packet_->duration =
                codec_->time_base.den / (codec_->time_base.num * settings_.frame_rate);
        }
        ff_.av_packet_rescale_ts(packet_, codec_->time_base, stream_->time_base);
        packet_->stream_index = stream_->index;
        // Takes over the packet's data and leaves the packet blank, ready for the next round.
        error = ff_.av_interleaved_write_frame(format_, packet_);
        if (error < 0) {
            return unexpected(
                fmt::format("could not write to {}: {}", path_.string(), error_text(error)));
        }
    }
}

Result<void, std::string> FfmpegVideoEncoder::finish(std::optional<int64_t> last_frame_again_at) {
    if (finished_) {
        return {};
    }
    // Set before the work, so the codec is drained and the trailer attempted only once.
    finished_ = true;
    if (last_frame_again_at && last_pts_) {
        // The picture still holds the last converted pixels, so only its stamp changes; this keeps
        // the last image on screen until the given time. The type is reset in case that frame was
        // a forced keyframe.
        picture_->pts = next_pts(*last_frame_again_at);
        picture_->pict_type = AV_PICTURE_TYPE_NONE;
        last_pts_ = picture_->pts;
        RETURN_IF_ERROR(send(picture_));
    }
    // Frames still inside the codec come out here and must be written before the trailer, which
    // indexes them.
    RETURN_IF_ERROR(send(nullptr));
    int error = ff_.av_write_trailer(format_);
    if (error < 0) {
        return unexpected(
            fmt::format("could not complete {}: {}", path_.string(), error_text(error)));
    }
    file_created_ = false;
    // Closing flushes buffered bytes, so a write error can still surface here and is reported.
    error = ff_.avio_closep(&format_->pb);
    if (error < 0) {
        return unexpected(
            fmt::format("could not complete {}: {}", path_.string(), error_text(error)));
    }
    return {};
}

}  // namespace

VideoEncoderFactory ffmpeg_video_encoder_factory(const FfmpegEncoderOptions& options) {
    // Captures the options by value: the factory may outlive the caller's object, which can be the
    // default temporary.
    return [options](const std::filesystem::path& path, const VideoEncoderSettings& settings) {
        return FfmpegVideoEncoder::open(path, settings, options);
    };
}

}  // namespace kestrova
