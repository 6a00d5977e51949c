// The control server: listens on the control socket, answers one request per connection through a
// handler, and keeps the connections that subscribed so that it can write event lines to them.
//
// Threads: each run has accept threads ("Ondrel.control"), each serving one connection at a time:
// peer check, one request line within the read limit (2 s), the handler's answer within the
// handler limit (5 s, else "Control handler timed out."), the reply within the reply limit (2 s).
// A run starts with one; whenever a thread accepts a connection while no other waits for the
// next, it starts another first, up to 8 connections served at once (more wait in the listen
// queue), so a request whose handler takes long holds up no other client. Threads that started
// stay for the run, waiting in poll.
// Subscriber connections live on the events thread ("Ondrel.control.events"), which alone touches
// the subscriber table; events are written to them without ever waiting. `lock_` guards the run
// state and the subscriber count.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "OndrelControl/ControlError.h"
#include "OndrelControl/ControlMessages.h"
#include "OndrelControl/ControlRequest.h"

namespace ondrel {

// The server's time limits in seconds; the defaults are the protocol's. Tests pass shorter ones.
struct ControlServerTiming {
  double read = 2.0;        // for the request line
  double handler = 5.0;     // for the handler's answer
  double reply = 2.0;       // for writing the reply
  double errorReply = 0.2;  // for writing an error reply
};

class ControlServer {
 public:
  using Timing = ControlServerTiming;

  // The handler's way to answer. Copyable; may be called from any thread, once: later calls and
  // calls after the server stopped waiting are ignored.
  class Reply {
   public:
    void operator()(ControlResponse response) const;
    // True once the server gave up waiting (time limit passed); the answer then goes nowhere.
    bool cancelled() const;

   private:
    friend class ControlServer;
    struct State;
    explicit Reply(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  // Called on the accept thread with each request, "subscribe" included. It must return promptly
  // (post the work elsewhere, for example to the main queue) and answer through the Reply, now or
  // later. It never fails; an exception it throws is answered as an error reply with its text.
  using Handler = std::function<void(const ControlRequest&, Reply)>;

  // See ControlPaths.h: $XDG_DATA_HOME/Ondrel/Control/control.sock.
  static std::string defaultSocketPath();

  // No file or socket work; creates the events thread.
  explicit ControlServer(std::string path, Timing timing = {});
  // Stops the run (removing its socket file) and ends the events thread; does not wait for a
  // connection being served, which its accept thread finishes on its own (an answer the handler
  // gives later goes nowhere).
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  const std::string& path() const noexcept;

  // Any thread. Creates the folder (0700) when missing, checks it is the user's and closed to
  // group and others, clears a stale socket file, binds (0600), listens and starts the accept
  // thread. Throws ControlError: alreadyStarted, invalidPath, insecurePath, or system with
  // "create folder", "stat existing socket", "socket already in use", "remove stale socket",
  // "socket", "bind", "stat socket", "listen", "pipe". A failed start leaves the server stopped.
  void start(Handler handler);

  // Any thread but the events thread; never fails. Ends the run: wakes the accept thread, removes
  // the socket file if it is still the one this run made (same device and inode) and closes every
  // subscriber. Does not wait for a connection being served.
  void stop() noexcept;

  // Any thread; returns at once; never fails. Encodes the event once (an event that cannot be
  // encoded is discarded) and writes the line to every subscriber without waiting; a subscriber
  // that cannot take the whole line at once is dropped.
  void publish(const ControlEvent& event) noexcept;

  // Any thread: whether subscriptions are admitted and not yet ended.
  bool hasSubscribers() const noexcept;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace ondrel
