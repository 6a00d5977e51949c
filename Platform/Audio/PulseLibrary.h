// PulseAudio's client library, opened when the sound server is first needed (after the first
// paint, or when something plays) rather than linked: linked, it and the dozen libraries it pulls
// in (its sound-file and codec libraries among them) would load before main() in every run. Every
// PulseAudio call of the audio layer goes through the table that PulseLibrary::get() fills once;
// the signatures are the library's own (taken from its headers), and the library is the one of
// the headers' major version.
//
// Internal to Platform/Audio. get() may be called on any thread; the first call blocks while the
// library loads, later calls return at once.
#pragma once

#include <pulse/pulseaudio.h>

#include <string>

namespace ondrel::audio {

// X(function) for every PulseAudio function the audio layer calls.
#define ONDREL_PULSE_FUNCTIONS(X) \
  X(pa_channel_map_init_auto)                                                                       \
  X(pa_context_connect)                                                                             \
  X(pa_context_disconnect)                                                                          \
  X(pa_context_errno)                                                                               \
  X(pa_context_get_server_info)                                                                     \
  X(pa_context_get_sink_info_by_index)                                                              \
  X(pa_context_get_sink_info_list)                                                                  \
  X(pa_context_get_state)                                                                           \
  X(pa_context_move_sink_input_by_index)                                                            \
  X(pa_context_new)                                                                                 \
  X(pa_context_set_state_callback)                                                                  \
  X(pa_context_set_subscribe_callback)                                                              \
  X(pa_context_subscribe)                                                                           \
  X(pa_context_unref)                                                                               \
  X(pa_operation_get_state)                                                                         \
  X(pa_operation_unref)                                                                             \
  X(pa_stream_begin_write)                                                                          \
  X(pa_stream_cancel_write)                                                                         \
  X(pa_stream_connect_playback)                                                                     \
  X(pa_stream_disconnect)                                                                           \
  X(pa_stream_get_device_index)                                                                     \
  X(pa_stream_get_index)                                                                            \
  X(pa_stream_get_latency)                                                                          \
  X(pa_stream_get_state)                                                                            \
  X(pa_stream_get_time)                                                                             \
  X(pa_stream_new)                                                                                  \
  X(pa_stream_set_moved_callback)                                                                   \
  X(pa_stream_set_state_callback)                                                                   \
  X(pa_stream_set_write_callback)                                                                   \
  X(pa_stream_unref)                                                                                \
  X(pa_stream_write)                                                                                \
  X(pa_strerror)                                                                                    \
  X(pa_threaded_mainloop_free)                                                                      \
  X(pa_threaded_mainloop_get_api)                                                                   \
  X(pa_threaded_mainloop_lock)                                                                      \
  X(pa_threaded_mainloop_new)                                                                       \
  X(pa_threaded_mainloop_signal)                                                                    \
  X(pa_threaded_mainloop_start)                                                                     \
  X(pa_threaded_mainloop_stop)                                                                      \
  X(pa_threaded_mainloop_unlock)                                                                    \
  X(pa_threaded_mainloop_wait)                                                                      \
  X(pa_usec_to_bytes)

struct PulseLibrary {
#define ONDREL_PULSE_MEMBER(name) decltype(&::name) name = nullptr;
  ONDREL_PULSE_FUNCTIONS(ONDREL_PULSE_MEMBER)
#undef ONDREL_PULSE_MEMBER

  // The table, loading the library on the first call; nullptr when it cannot be loaded (then
  // failure() tells why, and every later call gives nullptr too).
  static const PulseLibrary* get() noexcept;
  // Why the library cannot be loaded ("dlopen: ..." or "dlsym: ..."); empty while it can.
  static std::string failure();
};

}  // namespace ondrel::audio
