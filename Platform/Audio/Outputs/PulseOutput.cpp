/*
 * Plays rendered audio by letting the sound server pull it: write requests arrive on libpulse's
 * loop thread, which has the render callback fill the stream's buffer directly. Starting connects
 * if needed, opens a stream and waits until it is ready; stopping closes the stream but keeps the
 * connection for the next start. The callbacks and the public methods share Impl and meet on the
 * loop lock, which the waits give up while they sleep. Tearing down the connection stops the loop
 * thread, so it has to happen with that lock released.
 */
#include "Platform/Audio/Outputs/PulseOutput.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Platform/Audio/AudioDevices.h"
#include "Platform/Audio/AudioError.h"
#include "Platform/Foundation/Clock.h"
// Last: the PulseAudio calls below go through the loaded library.
#include "Platform/Audio/PulseCalls.h"

namespace ondrel::audio {

// libpulse's callbacks receive a raw pointer to this object, so it must outlive the stream, the
// context and the loop.
struct PulseOutput::Impl {
  std::string server;
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;
  AudioFormat format;
  RenderCallback render;
  std::int64_t written = 0;  // frames handed to the server since start (render thread)
  // PA_INVALID_INDEX means no sink was chosen and the server's default is used.
  std::uint32_t preferredSink = PA_INVALID_INDEX;
  std::string deviceName;  // description of the sink the last stream played to
  PulseOutput* owner = nullptr;

  static constexpr const char* kNoServer = "No sound server: ";

  // Runs on the loop thread with the loop lock held. A connection lost while running is reported
  // through onConfigurationChange; during start() running_ is still false, so the failure reaches
  // the caller as an exception instead. The handler must not call start() or stop() directly, as
  // both take a lock that may not be taken on this thread.
  static void contextState(pa_context* c, void* self) {
    auto* impl = static_cast<Impl*>(self);
    auto state = pa_context_get_state(c);
    if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
      if (impl->owner && impl->owner->running_ && impl->owner->onConfigurationChange)
        impl->owner->onConfigurationChange();
    }
    // Wakes whichever method is waiting on the loop, so that it looks at the state again.
    pa_threaded_mainloop_signal(impl->loop, 0);
  }
  static void streamState(pa_stream*, void* self) { pa_threaded_mainloop_signal(static_cast<Impl*>(self)->loop, 0); }
  // Fires for a move asked for by setDevice() and also for one made elsewhere, such as in a mixer.
  static void streamMoved(pa_stream*, void* self) {
    auto* impl = static_cast<Impl*>(self);
    if (impl->owner->onConfigurationChange) impl->owner->onConfigurationChange();
  }
  // Fills the request in whole frames, in several passes if the buffer offered is smaller than the
  // request. With two channels a frame takes 8 bytes: a request of 4100 bytes is cut to 4096,
  // which is 512 frames, and the 4 bytes left end the loop.
  static void streamWrite(pa_stream* s, size_t bytes, void* self) {
    auto* impl = static_cast<Impl*>(self);
    const size_t frameBytes = sizeof(float) * size_t(impl->format.channels);
    while (bytes >= frameBytes) {
      void* data = nullptr;
      size_t size = bytes;
      if (pa_stream_begin_write(s, &data, &size) < 0 || !data) return;
      // The server's buffer may be larger than the request: write only what was asked for, or the
      // stream runs ahead of the device by the excess.
      size = std::min(size, bytes);
      size -= size % frameBytes;
      if (size == 0) {  // less than one frame offered: wait for the next request
        // A begun write has to be either written or cancelled before the callback returns.
        pa_stream_cancel_write(s);
        return;
      }
      auto frames = static_cast<std::int64_t>(size / frameBytes);
      // The timing names the first frame of this block, so written may grow only after the render.
      RenderTiming timing{impl->written, Clock::monotonicSeconds()};
      if (impl->render) impl->render(static_cast<float*>(data), frames, timing);
      else std::memset(data, 0, size);
      pa_stream_write(s, data, size, nullptr, 0, PA_SEEK_RELATIVE);
      impl->written += frames;
      bytes -= size;
    }
  }

  // Returns with a ready context or throws with nothing left allocated. A ready context is reused,
  // which makes the call cheap before each start. Call it without the loop lock, since
  // disconnect() may stop the loop.
  void connect() {
    if (!PulseLibrary::get()) throw AudioOutputError(std::string(kNoServer) + PulseLibrary::failure());
    if (context && pa_context_get_state(context) == PA_CONTEXT_READY) return;
    disconnect();
    loop = pa_threaded_mainloop_new();
    if (!loop) throw AudioOutputError("pa_threaded_mainloop_new: out of memory");
    context = pa_context_new(pa_threaded_mainloop_get_api(loop), "Ondrel");
    pa_context_set_state_callback(context, &Impl::contextState, this);
    // Held from before the thread starts, so no state change can slip past between the check and
    // the wait below.
    pa_threaded_mainloop_lock(loop);
    // PA_CONTEXT_NOAUTOSPAWN makes a missing server an error instead of launching one.
    if (pa_context_connect(context, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
        pa_threaded_mainloop_start(loop) < 0) {
      pa_threaded_mainloop_unlock(loop);
      // The error text is taken while the context still exists; disconnect() frees it.
      std::string text = std::string(kNoServer) + "pa_context_connect: " + pa_strerror(pa_context_errno(context));
      disconnect();
      throw AudioOutputError(text);
    }
    while (true) {
      auto state = pa_context_get_state(context);
      if (state == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(state)) {
        std::string text = std::string(kNoServer) + "pa_context_connect: " + pa_strerror(pa_context_errno(context));
        pa_threaded_mainloop_unlock(loop);
        disconnect();
        throw AudioOutputError(text);
      }
      // Any signal ends the wait, whatever its cause, so the loop reads the state anew each time.
      pa_threaded_mainloop_wait(loop);
    }
    pa_threaded_mainloop_unlock(loop);
  }

  // Stopping the loop first joins its thread, so no callback can run while the objects are
  // released. The stream goes before its context and the context before the loop whose API it
  // uses. Cleared pointers make a repeated call harmless.
  void disconnect() {
    if (loop) pa_threaded_mainloop_stop(loop);
    if (stream) {
      pa_stream_unref(stream);
      stream = nullptr;
    }
    if (context) {
      // Disconnecting changes the context's state, which would otherwise call back into
      // contextState.
      pa_context_set_state_callback(context, nullptr, nullptr);
      pa_context_disconnect(context);
      pa_context_unref(context);
      context = nullptr;
    }
    if (loop) {
      pa_threaded_mainloop_free(loop);
      loop = nullptr;
    }
  }

  // Caller holds the loop lock. Opens and connects the stream in `format` to `sink` (or the server's
  // default); throws AudioOutputError, leaving no stream.
  void openStream(std::uint32_t sink) {
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<std::uint32_t>(std::lround(format.sampleRate)),
                        static_cast<std::uint8_t>(format.channels)};
    pa_channel_map map;
    pa_channel_map_init_auto(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    stream = pa_stream_new(context, "Ondrel", &spec, &map);
    if (!stream) throw AudioOutputError(std::string("pa_stream_new: ") + pa_strerror(pa_context_errno(context)));
    pa_stream_set_state_callback(stream, &Impl::streamState, this);
    pa_stream_set_write_callback(stream, &Impl::streamWrite, this);
    pa_stream_set_moved_callback(stream, &Impl::streamMoved, this);
    pa_buffer_attr attr;
    // All bits set is libpulse's value for "server's choice"; the fields not assigned below keep
    // it.
    std::memset(&attr, 0xff, sizeof attr);
    // Aims at 60 ms of buffered sound, refilled in steps of at least 10 ms. At 48000 Hz with two
    // float channels that is 2880 frames or 23040 bytes, and 480 frames or 3840 bytes.
    attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(60 * 1000, &spec));
    attr.minreq = static_cast<std::uint32_t>(pa_usec_to_bytes(10 * 1000, &spec));
    // Play as soon as the stream exists: with a pre-buffer the server may wait for more than it asked
    // for, and the graph renders only what the server requests.
    attr.prebuf = 0;
    // The two timing flags keep the position and latency current for playedFrames() and
    // presentationLatency(). PA_STREAM_ADJUST_LATENCY applies the 60 ms to the whole path,
    // including the sink's own buffer.
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
                                                PA_STREAM_ADJUST_LATENCY);
    std::string device;
    // The server accepts a sink's index, written in decimal, in place of its name; a null name
    // selects the default.
    if (sink != PA_INVALID_INDEX) device = std::to_string(sink);
    if (pa_stream_connect_playback(stream, device.empty() ? nullptr : device.c_str(), &attr, flags, nullptr,
                                   nullptr) < 0) {
      std::string text = std::string("pa_stream_connect_playback: ") + pa_strerror(pa_context_errno(context));
      closeStream();
      throw AudioOutputError(text);
    }
    while (true) {
      auto state = pa_stream_get_state(stream);
      if (state == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(state)) {
        std::string text = std::string("pa_stream_connect_playback: ") + pa_strerror(pa_context_errno(context));
        // When the connection itself has died, the text says so, and not just that the stream
        // failed.
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) text = kNoServer + text;
        closeStream();
        throw AudioOutputError(text);
      }
      pa_threaded_mainloop_wait(loop);
    }
  }

  // Caller holds the loop lock: remembers the description of the sink the stream plays to.
  void readDeviceName() {
    // Lives on this stack frame while the callback writes to it, so the function waits until the
    // operation is over.
    struct Lookup {
      pa_threaded_mainloop* loop;
      std::string* name;
    } lookup{loop, &deviceName};
    pa_operation* op = pa_context_get_sink_info_by_index(
        context, pa_stream_get_device_index(stream),
        [](pa_context*, const pa_sink_info* info, int eol, void* l) {
          auto* lk = static_cast<Lookup*>(l);
          // The info is valid only during the callback, hence the copy. The closing call of the
          // query carries no info and just signals.
          if (info && !eol && info->description) *lk->name = info->description;
          pa_threaded_mainloop_signal(lk->loop, 0);
        },
        &lookup);
    if (!op) return;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop);
    pa_operation_unref(op);
  }

  // Caller holds the loop lock.
  void closeStream() {
    // Lets stop() run when nothing is playing. The callbacks are removed before disconnecting, so
    // the closing stream no longer reaches this object.
    if (!stream) return;
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_moved_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    stream = nullptr;
  }
};

// Nothing connects here; the first start() or setDevice() does.
PulseOutput::PulseOutput(std::string server) : impl_(std::make_unique<Impl>()) {
  impl_->server = std::move(server);
  impl_->owner = this;
}

PulseOutput::~PulseOutput() {
  stop();
  impl_->disconnect();
}

// Ends any earlier stream first. If opening fails, the exception leaves no stream and no render
// callback behind, while the connection stays for another try.
void PulseOutput::start(const AudioFormat& format, RenderCallback render) {
  stop();
  Impl& m = *impl_;
  m.connect();
  pa_threaded_mainloop_lock(m.loop);
  // Set before the stream opens: the waits below release the lock, so the server may request
  // frames before this method returns.
  m.format = format;
  m.render = std::move(render);
  m.written = 0;
  try {
    try {
      m.openStream(m.preferredSink);
    } catch (const AudioOutputError&) {
      // The chosen sink went away (unloaded, unplugged): play on the server's default one.
      if (m.preferredSink == PA_INVALID_INDEX || pa_context_errno(m.context) != PA_ERR_NOENTITY) throw;
      // Forgetting the lost sink sends later starts straight to the default.
      m.preferredSink = PA_INVALID_INDEX;
      m.openStream(PA_INVALID_INDEX);
    }
  } catch (...) {
    m.render = nullptr;
    pa_threaded_mainloop_unlock(m.loop);
    throw;
  }
  m.readDeviceName();
  // Set last, once the stream is ready and its sink is known.
  running_ = true;
  pa_threaded_mainloop_unlock(m.loop);
}

// Once the lock is held no callback is in progress, and closing the stream prevents further ones,
// so the render callback is not called after this returns. It must not be called from the loop
// thread.
void PulseOutput::stop() noexcept {
  Impl& m = *impl_;
  if (!m.loop) return;
  pa_threaded_mainloop_lock(m.loop);
  running_ = false;
  m.closeStream();
  m.render = nullptr;
  pa_threaded_mainloop_unlock(m.loop);
}

// Converts the stream's clock to frames: 500000 microseconds at 48000 Hz give 24000. Returns 0
// when stopped or while the server has supplied no timing yet.
std::int64_t PulseOutput::playedFrames() const noexcept {
  Impl& m = *impl_;
  if (!m.loop || !running_) return 0;
  pa_threaded_mainloop_lock(m.loop);
  pa_usec_t usec = 0;
  std::int64_t frames = 0;
  if (m.stream && pa_stream_get_time(m.stream, &usec) >= 0)
    frames = static_cast<std::int64_t>(double(usec) * m.format.sampleRate / 1e6);
  pa_threaded_mainloop_unlock(m.loop);
  return frames;
}

double PulseOutput::presentationLatency() const noexcept {
  Impl& m = *impl_;
  if (!m.loop || !running_) return 0;
  pa_threaded_mainloop_lock(m.loop);
  pa_usec_t usec = 0;
  int negative = 0;
  double seconds = 0;
  // A negative latency counts as 0; 60000 microseconds become 0.06 seconds.
  if (m.stream && pa_stream_get_latency(m.stream, &usec, &negative) >= 0 && !negative) seconds = double(usec) / 1e6;
  pa_threaded_mainloop_unlock(m.loop);
  return seconds;
}

std::optional<std::uint32_t> PulseOutput::currentDevice() const noexcept {
  Impl& m = *impl_;
  if (!m.loop || !m.stream) {
    // Not playing: the sink the next stream will use.
    if (m.preferredSink != PA_INVALID_INDEX) return m.preferredSink;
    try {
      return AudioDevices::defaultOutputID();
    } catch (...) {
      return std::nullopt;
    }
  }
  // The stream is asked, not preferredSink, because the server may have moved it to another sink.
  pa_threaded_mainloop_lock(m.loop);
  std::uint32_t index = pa_stream_get_device_index(m.stream);
  pa_threaded_mainloop_unlock(m.loop);
  if (index == PA_INVALID_INDEX) return std::nullopt;
  return index;
}

void PulseOutput::setDevice(std::uint32_t device) {
  Impl& m = *impl_;
  // A sink the server does not know is refused here: remembered, it would make every later start
  // fail, and the output must stay on the device it has.
  m.connect();
  pa_threaded_mainloop_lock(m.loop);
  struct Lookup {
    pa_threaded_mainloop* loop;
    bool found = false;
  } lookup{m.loop};
  pa_operation* query = pa_context_get_sink_info_by_index(
      m.context, device,
      [](pa_context*, const pa_sink_info* info, int eol, void* l) {
        auto* lk = static_cast<Lookup*>(l);
        if (info && !eol) lk->found = true;
        pa_threaded_mainloop_signal(lk->loop, 0);
      },
      &lookup);
  if (query) {
    while (pa_operation_get_state(query) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(m.loop);
    pa_operation_unref(query);
  }
  if (!lookup.found) {
    pa_threaded_mainloop_unlock(m.loop);
    throw AudioOutputError(std::string("pa_context_get_sink_info_by_index: ") + pa_strerror(PA_ERR_NOENTITY));
  }
  m.preferredSink = device;
  // Without a stream the choice is simply kept for the next start().
  if (!m.stream) {
    pa_threaded_mainloop_unlock(m.loop);
    return;
  }
  // The move is requested but not awaited; streamMoved reports it once it has happened.
  pa_operation* op = pa_context_move_sink_input_by_index(m.context, pa_stream_get_index(m.stream), device, nullptr, nullptr);
  if (op) pa_operation_unref(op);
  pa_threaded_mainloop_unlock(m.loop);
  if (!op) throw AudioOutputError(std::string("pa_context_move_sink_input_by_index: ") + pa_strerror(pa_context_errno(m.context)));
}

}  // namespace ondrel::audio

namespace ondrel::audio {

bool PulseOutput::isDeviceAlive(std::uint32_t device) const { return AudioDevices::isAlive(device); }

// Empty while the connection is good or when there is none; a failed connect has already given its
// text in the exception.
std::string PulseOutput::serverFailure() const {
  Impl& m = *impl_;
  if (!m.loop || !m.context) return {};
  pa_threaded_mainloop_lock(m.loop);
  std::string text;
  if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(m.context)))
    text = std::string(Impl::kNoServer) + pa_strerror(pa_context_errno(m.context));
  pa_threaded_mainloop_unlock(m.loop);
  return text;
}

std::string PulseOutput::lastDeviceName() const { return impl_->deviceName; }

void PulseOutput::observeDeviceChanges(std::function<void()> handler) {
  AudioDevices::observeChanges(std::move(handler));
}

}  // namespace ondrel::audio
