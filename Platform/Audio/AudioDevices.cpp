#include "Platform/Audio/AudioDevices.h"

#include <pulse/pulseaudio.h>

#include <atomic>
#include <memory>
#include <string>
#include <mutex>

#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/MainQueue.h"
// Last: the PulseAudio calls below go through the loaded library.
#include "Platform/Audio/PulseCalls.h"

namespace ondrel::audio {

namespace {

// One connection for device queries and change subscriptions, made on first use.
class DeviceConnection {
 public:
  static DeviceConnection& shared() {
    static DeviceConnection connection;
    return connection;
  }

  // Runs `query` under the loop lock and waits for its operation; false when not connected.
  template <typename Start>
  bool run(const char* what, Start start) {
    std::lock_guard guard(mutex_);
    if (!ensureConnected()) {
      logWarning("Sound devices: cannot {}: no sound server: {}", what, lastError_);
      return false;
    }
    pa_threaded_mainloop_lock(loop_);
    pa_operation* op = start(context_);
    if (!op) {
      const std::string text = pa_strerror(pa_context_errno(context_));
      pa_threaded_mainloop_unlock(loop_);
      logWarning("Sound devices: cannot {}: {}", what, text);
      return false;
    }
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
    pa_operation_unref(op);
    pa_threaded_mainloop_unlock(loop_);
    return true;
  }

  pa_threaded_mainloop* loop() const { return loop_; }

  // Ends the connection and joins its loop thread; a later call connects anew.
  void shutdown() {
    std::lock_guard guard(mutex_);
    if (!loop_) return;
    if (context_) {
      pa_threaded_mainloop_lock(loop_);
      pa_context_set_subscribe_callback(context_, nullptr, nullptr);
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
      context_ = nullptr;
      pa_threaded_mainloop_unlock(loop_);
    }
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
    subscribed_ = false;
  }

  void addHandler(std::function<void()> handler) {
    std::lock_guard guard(mutex_);
    handlers_.push_back(std::move(handler));
    // Without a connection the subscription waits for the first query, which connects and
    // subscribes: registering a listener never waits for the server.
    if (subscribed_ || !context_ || pa_context_get_state(context_) != PA_CONTEXT_READY) return;
    pa_threaded_mainloop_lock(loop_);
    pa_context_set_subscribe_callback(context_, &DeviceConnection::onEvent, this);
    pa_operation* op = pa_context_subscribe(
        context_, static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER), nullptr,
        nullptr);
    if (op) {
      pa_operation_unref(op);
      subscribed_ = true;
    }
    pa_threaded_mainloop_unlock(loop_);
  }

 private:
  ~DeviceConnection() = default;  // lives for the process; the loop thread ends with it

  bool ensureConnected() {
    if (!PulseLibrary::get()) {
      lastError_ = PulseLibrary::failure();
      return false;
    }
    if (context_ && pa_context_get_state(context_) == PA_CONTEXT_READY) return true;
    if (context_) {  // the server went away: start over, subscriptions included
      pa_threaded_mainloop_lock(loop_);
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
      context_ = nullptr;
      pa_threaded_mainloop_unlock(loop_);
      subscribed_ = false;
    }
    if (!loop_) {
      loop_ = pa_threaded_mainloop_new();
      if (!loop_ || pa_threaded_mainloop_start(loop_) < 0) return false;
    }
    pa_threaded_mainloop_lock(loop_);
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Ondrel devices");
    pa_context_set_state_callback(context_, [](pa_context*, void* l) {
      pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(l), 0);
    }, loop_);
    bool ok = pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
    while (ok) {
      auto state = pa_context_get_state(context_);
      if (state == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(state)) ok = false;
      else pa_threaded_mainloop_wait(loop_);
    }
    if (!ok) lastError_ = pa_strerror(pa_context_errno(context_));
    pa_threaded_mainloop_unlock(loop_);
    if (ok && !handlers_.empty() && !subscribed_) {
      // Re-subscribe after a reconnect (called with mutex_ held by the caller).
      pa_threaded_mainloop_lock(loop_);
      pa_context_set_subscribe_callback(context_, &DeviceConnection::onEvent, this);
      pa_operation* op = pa_context_subscribe(
          context_, static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER),
          nullptr, nullptr);
      if (op) {
        pa_operation_unref(op);
        subscribed_ = true;
      }
      pa_threaded_mainloop_unlock(loop_);
    }
    return ok;
  }

  // On the loop thread: only sink additions and removals and server changes (the default sink) count.
  static void onEvent(pa_context*, pa_subscription_event_type_t type, std::uint32_t, void* self) {
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    const bool sinkListChanged = facility == PA_SUBSCRIPTION_EVENT_SINK && kind != PA_SUBSCRIPTION_EVENT_CHANGE;
    if (!sinkListChanged && facility != PA_SUBSCRIPTION_EVENT_SERVER) return;
    auto* connection = static_cast<DeviceConnection*>(self);
    // A burst of events (a server restart, a sink loaded with its monitor) makes one refresh.
    if (connection->changePending_.exchange(true)) return;
    // No queue any more (the process is ending): nothing to tell.
    if (!MainQueue::hasShared()) {
      connection->changePending_ = false;
      return;
    }
    try {
      MainQueue::shared().post([connection] {
        connection->changePending_ = false;
        std::vector<std::function<void()>> handlers;
        {
          // The handler list only grows, and addHandler holds mutex_ while it may wait on the loop
          // thread, so copy without that lock under our own.
          std::lock_guard guard(connection->handlersMutex_);
          handlers = connection->handlersCopy_;
        }
        for (auto& h : handlers) h();
      });
    } catch (const std::exception& e) {
      connection->changePending_ = false;
      logWarning("Sound devices: a change was not announced: {}", e.what());
    }
  }

  std::mutex mutex_;  // serialises queries and (re)connection
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool subscribed_ = false;
  std::string lastError_;                        // guarded by mutex_
  std::vector<std::function<void()>> handlers_;  // guarded by mutex_
  std::atomic<bool> changePending_{false};       // a refresh is posted and has not run yet

 public:
  std::mutex handlersMutex_;  // guards handlersCopy_ (read on the loop thread)
  std::vector<std::function<void()>> handlersCopy_;
};

}  // namespace

std::vector<AudioOutputDevice> AudioDevices::outputs() {
  std::vector<AudioOutputDevice> result;
  auto& connection = DeviceConnection::shared();
  struct Query {
    std::vector<AudioOutputDevice>* out;
    pa_threaded_mainloop* loop;
  } query{&result, nullptr};
  connection.run("list the outputs", [&](pa_context* c) {
    query.loop = connection.loop();
    return pa_context_get_sink_info_list(
        c,
        [](pa_context*, const pa_sink_info* info, int eol, void* q) {
          auto* qq = static_cast<Query*>(q);
          if (eol) {
            pa_threaded_mainloop_signal(qq->loop, 0);
            return;
          }
          if (info && info->name && info->description)
            qq->out->push_back({info->index, info->name, info->description});
        },
        &query);
  });
  return result;
}

std::optional<std::uint32_t> AudioDevices::defaultOutputID() {
  auto& connection = DeviceConnection::shared();
  std::string name;
  struct Query {
    std::string* name;
    pa_threaded_mainloop* loop;
  } query{&name, connection.loop()};
  bool ok = connection.run("read the default output", [&](pa_context* c) {
    query.loop = connection.loop();
    return pa_context_get_server_info(
        c,
        [](pa_context*, const pa_server_info* info, void* q) {
          auto* qq = static_cast<Query*>(q);
          if (info && info->default_sink_name) *qq->name = info->default_sink_name;
          pa_threaded_mainloop_signal(qq->loop, 0);
        },
        &query);
  });
  if (!ok || name.empty()) return std::nullopt;
  for (const auto& d : outputs())
    if (d.uid == name) return d.id;
  return std::nullopt;
}

bool AudioDevices::isAlive(std::uint32_t id) {
  for (const auto& d : outputs())
    if (d.id == id) return true;
  return false;
}

void AudioDevices::shutdown() { DeviceConnection::shared().shutdown(); }

void AudioDevices::observeChanges(std::function<void()> handler) {
  auto& connection = DeviceConnection::shared();
  {
    std::lock_guard guard(connection.handlersMutex_);
    connection.handlersCopy_.push_back(handler);
  }
  connection.addHandler(std::move(handler));
}

}  // namespace ondrel::audio
