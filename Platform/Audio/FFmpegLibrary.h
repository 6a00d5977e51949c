// FFmpeg's libraries, opened when the first file is opened rather than linked: linked, they (and
// the hundred-odd libraries their codecs pull in) would load before main(), costing start-up time
// and memory in every run, also in one that never plays a file. Every FFmpeg call of the audio
// layer goes through the table that FFmpegLibrary::get() fills once; the signatures are FFmpeg's
// own (taken from its headers), and the library names carry the major versions the headers
// belong to, so a table never binds an incompatible library.
//
// Internal to Platform/Audio. get() may be called on any thread; the first call blocks while the
// libraries load (tens of milliseconds), later calls return at once.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

namespace ondrel::audio {

// X(library, function) for every FFmpeg function the audio layer calls.
#define ONDREL_FFMPEG_FUNCTIONS(X)                                                                 \
  X(avutil, av_strerror)                                                                           \
  X(avutil, av_log_set_level)                                                                      \
  X(avutil, av_malloc)                                                                             \
  X(avutil, av_free)                                                                               \
  X(avutil, av_freep)                                                                              \
  X(avutil, av_dict_set)                                                                           \
  X(avutil, av_dict_get)                                                                           \
  X(avutil, av_dict_free)                                                                          \
  X(avutil, av_match_list)                                                                         \
  X(avutil, av_rescale_q)                                                                          \
  X(avutil, av_frame_alloc)                                                                        \
  X(avutil, av_frame_free)                                                                         \
  X(avutil, av_frame_unref)                                                                        \
  X(avutil, av_channel_layout_default)                                                             \
  X(swresample, swr_alloc_set_opts2)                                                               \
  X(swresample, swr_init)                                                                          \
  X(swresample, swr_convert)                                                                       \
  X(swresample, swr_free)                                                                          \
  X(avcodec, avcodec_find_decoder)                                                                 \
  X(avcodec, avcodec_alloc_context3)                                                               \
  X(avcodec, avcodec_parameters_to_context)                                                        \
  X(avcodec, avcodec_open2)                                                                        \
  X(avcodec, avcodec_send_packet)                                                                  \
  X(avcodec, avcodec_receive_frame)                                                                \
  X(avcodec, avcodec_flush_buffers)                                                                \
  X(avcodec, avcodec_free_context)                                                                 \
  X(avcodec, av_packet_alloc)                                                                      \
  X(avcodec, av_packet_free)                                                                       \
  X(avcodec, av_packet_unref)                                                                      \
  X(avcodec, av_packet_get_side_data)                                                              \
  X(avformat, avformat_alloc_context)                                                              \
  X(avformat, avformat_open_input)                                                                 \
  X(avformat, avformat_find_stream_info)                                                           \
  X(avformat, avformat_close_input)                                                                \
  X(avformat, av_probe_input_buffer2)                                                              \
  X(avformat, av_read_frame)                                                                       \
  X(avformat, av_seek_frame)                                                                       \
  X(avformat, av_find_best_stream)                                                                 \
  X(avformat, avio_alloc_context)                                                                  \
  X(avformat, avio_context_free)

struct FFmpegLibrary {
#define ONDREL_FFMPEG_MEMBER(library, name) decltype(&::name) name = nullptr;
  ONDREL_FFMPEG_FUNCTIONS(ONDREL_FFMPEG_MEMBER)
#undef ONDREL_FFMPEG_MEMBER

  // The table, loading the libraries on the first call (FFmpeg's own logging is then set to fatal
  // messages only: failures reach callers as FFmpegError texts). Throws FFmpegError ("dlopen" or
  // "dlsym" with the loader's text) when a library or function is missing; every later call
  // throws the same.
  static const FFmpegLibrary& get();
  // Whether the libraries have been loaded into this process. Any thread; never throws.
  static bool isLoaded() noexcept;
};

// The loaded table (FFmpegLibrary::get()); throws FFmpegError when FFmpeg cannot be loaded.
inline const FFmpegLibrary& av() { return FFmpegLibrary::get(); }

}  // namespace ondrel::audio
