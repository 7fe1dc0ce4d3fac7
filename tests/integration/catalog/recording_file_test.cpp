// A real recording written with FFmpeg's libraries (H.264 in a classic MP4 whose movie box comes
// last, as the recorder writes it) read back by the catalog's own box reader.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
}

#include <filesystem>

#include <gtest/gtest.h>

#include "catalog/video_files.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

// Encodes `frames` frames of a moving gradient at 30 frames a second; false on any failure.
bool write_recording(const std::filesystem::path& path, int width, int height, int frames) {
    AVFormatContext* format = nullptr;
    if (avformat_alloc_output_context2(&format, nullptr, "mp4", path.c_str()) < 0) {
        return false;
    }
    // A missing libx264 leaves codec, stream and encoder null in turn, so `ok` becomes false and
    // control still reaches the cleanup below.
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    AVStream* stream = codec ? avformat_new_stream(format, nullptr) : nullptr;
    AVCodecContext* encoder = stream ? avcodec_alloc_context3(codec) : nullptr;
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    bool ok = encoder && frame && packet;
    if (ok) {
        encoder->width = width;
        encoder->height = height;
        // One tick is one frame, so the frame index serves as pts: 45 frames span 45/30 = 1.5 s.
        encoder->time_base = AVRational{1, 30};
        encoder->framerate = AVRational{30, 1};
        encoder->pix_fmt = AV_PIX_FMT_YUV420P;
        // MP4 keeps the H.264 parameter sets in its header, not in the packets; the encoder must
        // know this before it is opened.
        if (format->oformat->flags & AVFMT_GLOBALHEADER) {
            encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        }
        ok = avcodec_open2(encoder, codec, nullptr) >= 0 &&
             avcodec_parameters_from_context(stream->codecpar, encoder) >= 0;
    }
    if (ok) {
        // Only a request: writing the header may choose another time base, which is why `drain`
        // rescales each packet.
        stream->time_base = encoder->time_base;
        ok = avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 &&
             avformat_write_header(format, nullptr) >= 0;
    }
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    ok = ok && av_frame_get_buffer(frame, 0) >= 0;
    const auto drain = [&] {
        // A negative result normally means the encoder wants more input or, after the flush, has
        // nothing left.
        while (avcodec_receive_packet(encoder, packet) >= 0) {
            av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
            packet->stream_index = stream->index;
            if (av_interleaved_write_frame(format, packet) < 0) {
                return false;
            }
        }
        return true;
    };
    // One turn more than there are frames: with 45, turns 0 to 44 send pictures and turn 45 sends
    // null, flushing those the encoder held back.
    for (int i = 0; ok && i <= frames; ++i) {
        if (i == frames) {
            ok = avcodec_send_frame(encoder, nullptr) >= 0 && drain();
            break;
        }
        // The encoder may still reference the previous picture's buffer; this gives the frame its
        // own copy if so.
        ok = av_frame_make_writable(frame) >= 0;
        for (int y = 0; ok && y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // Rows are `linesize` bytes apart, which padding can make wider than `width`. The
                // sum wraps at 256: 319 + 239 + 132 = 690 is stored as 178.
                frame->data[0][y * frame->linesize[0] + x] = static_cast<uint8_t>(x + y + i * 3);
            }
        }
        for (int y = 0; ok && y < height / 2; ++y) {
            for (int x = 0; x < width / 2; ++x) {
                frame->data[1][y * frame->linesize[1] + x] = 128;
                frame->data[2][y * frame->linesize[2] + x] = static_cast<uint8_t>(64 + i);
            }
        }
        frame->pts = i;
        ok = ok && avcodec_send_frame(encoder, frame) >= 0 && drain();
    }
    // Writes the movie box, so it needs a written header and a file that is still open.
    ok = ok && av_write_trailer(format) >= 0;
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&encoder);
    if (format->pb) {
        avio_closep(&format->pb);
    }
    avformat_free_context(format);
    return ok;
}

TEST(RecordingFile, AFinishedRecordingIsMeasuredAndACutOneIsNot) {
    test::TempDir dir;
    const auto path = dir / "video-20250102-030405.mp4";
    ASSERT_TRUE(write_recording(path, 320, 240, 45));  // 1.5 s

    // The 1.5 s come back as 1, in whole seconds.
    EXPECT_EQ(mp4_duration(path), (Mp4Info{1, 320, 240}));

    // The same file cut off where the recorder would have been interrupted: its media data
    // written, its movie box not yet.
    const auto size = std::filesystem::file_size(path);
    const auto cut = dir / "video-20250102-030406.mp4";
    std::filesystem::copy_file(path, cut);
    std::filesystem::resize_file(cut, size / 2);
    EXPECT_EQ(mp4_duration(cut), std::nullopt);
}

}  // namespace
}  // namespace kestrova
