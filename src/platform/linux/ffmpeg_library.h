#pragma once
// FFmpeg's libraries, loaded the first time a recording needs them rather than with the program:
// they and the dozens of codec libraries they bring along cost memory that a program waiting
// in the tray has no use for. The functions the encoder calls are reached through the table.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <string>

#include "system/result.h"

namespace kestrova {

// Each function the encoder calls, with the library that holds it.
#define KESTROVA_FFMPEG_FUNCTIONS(X)            \
    X(avutil, av_dict_free)                     \
    X(avutil, av_dict_set)                      \
    X(avutil, av_frame_alloc)                   \
    X(avutil, av_frame_free)                    \
    X(avutil, av_frame_get_buffer)              \
    X(avutil, av_frame_make_writable)           \
    X(avutil, av_log_set_level)                 \
    X(avutil, av_rescale_q)                     \
    X(avutil, av_strerror)                      \
    X(swscale, sws_freeContext)                 \
    X(swscale, sws_getCoefficients)             \
    X(swscale, sws_getContext)                  \
    X(swscale, sws_scale)                       \
    X(swscale, sws_setColorspaceDetails)        \
    X(avcodec, av_packet_alloc)                 \
    X(avcodec, av_packet_free)                  \
    X(avcodec, av_packet_rescale_ts)            \
    X(avcodec, avcodec_alloc_context3)          \
    X(avcodec, avcodec_find_encoder_by_name)    \
    X(avcodec, avcodec_free_context)            \
    X(avcodec, avcodec_open2)                   \
    X(avcodec, avcodec_parameters_from_context) \
    X(avcodec, avcodec_receive_packet)          \
    X(avcodec, avcodec_send_frame)              \
    X(avformat, av_interleaved_write_frame)     \
    X(avformat, av_write_trailer)               \
    X(avformat, avformat_alloc_output_context2) \
    X(avformat, avformat_free_context)          \
    X(avformat, avformat_new_stream)            \
    X(avformat, avformat_write_header)          \
    X(avformat, avio_closep)                    \
    X(avformat, avio_open)

struct FfmpegLibrary {
// The name declared cannot stand in parentheses.
#define KESTROVA_FFMPEG_POINTER(library, function) \
    decltype(&::function) function = nullptr;  // NOLINT(bugprone-macro-parentheses)
    KESTROVA_FFMPEG_FUNCTIONS(KESTROVA_FFMPEG_POINTER)
#undef KESTROVA_FFMPEG_POINTER
};

// The table, loaded on the first call (from any thread) and kept for the program's life; the
// loader's text when a library or a function is missing, again on every later call.
Result<const FfmpegLibrary*, std::string> ffmpeg_library();

}  // namespace kestrova
