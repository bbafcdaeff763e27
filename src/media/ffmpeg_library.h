#pragma once

// FFmpeg for the video thumbnails and the voice recorder, opened by the libraries' versioned
// names at the first use instead of linked: linked, they and the libraries they need load at
// every start of the program, before its first frame, for features most starts never use.
//
// The table is filled once, on whichever thread asks first; every function of it is then
// usable from any thread, as the linked functions were. Code that calls through ffmpeg() has
// checked ffmpegFunctions() first on its way in.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <QString>

namespace vontu {

// Every function used, with the library that exports it.
#define VONTU_FFMPEG_FUNCTIONS(X)                  \
    X(avutil, av_audio_fifo_alloc)                 \
    X(avutil, av_audio_fifo_free)                  \
    X(avutil, av_audio_fifo_read)                  \
    X(avutil, av_audio_fifo_size)                  \
    X(avutil, av_audio_fifo_write)                 \
    X(avutil, av_channel_layout_copy)              \
    X(avutil, av_channel_layout_default)           \
    X(avutil, av_display_rotation_get)             \
    X(avutil, av_frame_alloc)                      \
    X(avutil, av_frame_free)                       \
    X(avutil, av_frame_get_buffer)                 \
    X(avutil, av_frame_unref)                      \
    X(avutil, av_freep)                            \
    X(avutil, av_samples_alloc)                    \
    X(avutil, av_strerror)                         \
    X(avcodec, av_packet_alloc)                    \
    X(avcodec, av_packet_free)                     \
    X(avcodec, av_packet_rescale_ts)               \
    X(avcodec, av_packet_unref)                    \
    X(avcodec, avcodec_alloc_context3)             \
    X(avcodec, avcodec_find_encoder)               \
    X(avcodec, avcodec_free_context)               \
    X(avcodec, avcodec_open2)                      \
    X(avcodec, avcodec_parameters_from_context)    \
    X(avcodec, avcodec_parameters_to_context)      \
    X(avcodec, avcodec_receive_frame)              \
    X(avcodec, avcodec_receive_packet)             \
    X(avcodec, avcodec_send_frame)                 \
    X(avcodec, avcodec_send_packet)                \
    X(avformat, av_find_best_stream)               \
    X(avformat, av_find_input_format)              \
    X(avformat, av_interleaved_write_frame)        \
    X(avformat, av_read_frame)                     \
    X(avformat, av_stream_get_side_data)           \
    X(avformat, av_write_trailer)                  \
    X(avformat, avformat_alloc_output_context2)    \
    X(avformat, avformat_close_input)              \
    X(avformat, avformat_find_stream_info)         \
    X(avformat, avformat_free_context)             \
    X(avformat, avformat_new_stream)               \
    X(avformat, avformat_open_input)               \
    X(avformat, avformat_write_header)             \
    X(avformat, avio_closep)                       \
    X(avformat, avio_open)                         \
    X(swresample, swr_alloc_set_opts2)             \
    X(swresample, swr_convert)                     \
    X(swresample, swr_free)                        \
    X(swresample, swr_get_out_samples)             \
    X(swresample, swr_init)                        \
    X(swscale, sws_freeContext)                    \
    X(swscale, sws_getContext)                     \
    X(swscale, sws_scale)

struct FfmpegFunctions {
#define VONTU_FFMPEG_SLOT(lib, fn) decltype(&::fn) fn = nullptr;
    VONTU_FFMPEG_FUNCTIONS(VONTU_FFMPEG_SLOT)
#undef VONTU_FFMPEG_SLOT
};

// Opens the libraries at the first call (later calls answer at once). nullptr when a library
// is missing, of another major version than the headers, or lacks a function; error then says
// which.
const FfmpegFunctions* ffmpegFunctions(QString* error = nullptr);

// The table, once ffmpegFunctions() has answered it.
const FfmpegFunctions& ffmpeg();

// Registers the capture devices (PulseAudio, ALSA, lavfi) with the opened libraries, once.
// False, with the reason, when their library cannot be used.
bool registerFfmpegDevices(QString* error = nullptr);

}  // namespace vontu
