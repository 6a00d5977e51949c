// Internal to the control server: the shared state of one server, held by the server object, by
// its accept threads while they run and by the events thread.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "OndrelControl/ControlServer.h"
#include "Platform/Foundation/UUID.h"

namespace ondrel {

struct ControlServer::Reply::State {
  std::mutex lock;
  std::condition_variable signal;
  std::optional<ControlResponse> value;  // guarded by lock
  bool cancelled = false;                // guarded by lock
  // The connection to answer on, when the answering thread may write the reply itself (not for a
  // subscription, whose reply the events thread writes): one non-blocking send, so that the client
  // need not wait for the serving thread to wake. Stays open while the serving thread waits.
  int fd = -1;
  std::string line;      // guarded by lock: the encoded reply with its newline, once answered
  std::size_t sent = 0;  // guarded by lock: how much of it that send wrote
};

struct ControlServer::Core : std::enable_shared_from_this<ControlServer::Core> {
  struct SocketIdentity {
    ino_t inode;
    dev_t device;
  };
  struct AcceptThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
    std::shared_ptr<std::atomic<bool>> serving;  // between accepting a connection and letting it go
  };
  // One run's listening socket and wake pipe, shared by the run's accept threads; the last thread
  // to end closes both. Each thread polls, accepts one connection and serves it; one that accepts
  // while no other thread of the run waits in poll first starts another (up to the run's limit),
  // so a connection whose handler takes long holds up no other client.
  struct Run {
    Run(int listen, int wakeRead, UUID s, Handler h)
        : listenFD(listen), wakeReadFD(wakeRead), session(s), handler(std::move(h)) {}
    ~Run();
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;
    const int listenFD;
    const int wakeReadFD;
    const UUID session;
    const Handler handler;
    // Held by the one thread that waits in poll and accepts: a connection wakes that thread alone
    // instead of every idle thread of the run.
    std::mutex acceptTurn;
    std::mutex lock;  // guards threads and waiting
    int threads = 0;  // accept threads of this run, started and not ended
    int waiting = 0;  // of them, those in poll or waiting for their turn
  };

  Core(std::string p, Timing t) : path(std::move(p)), timing(t) {}

  const std::string path;
  const Timing timing;

  // Guards running, generation, socketIdentity, wakeFD, subscriberCount and acceptThreads.
  // Never taken while a Run's lock is held.
  // Held through start() and the file steps of stop(); never while waiting for a connection,
  // a handler or the events thread.
  mutable std::mutex lock;
  bool running = false;
  UUID generation = UUID::random();
  std::optional<SocketIdentity> socketIdentity;
  int wakeFD = -1;
  int subscriberCount = 0;
  std::vector<AcceptThread> acceptThreads;

  // start/stop steps (ControlServer.cpp).
  void start(Handler handler);
  void stop() noexcept;
  void recoverStaleSocket();  // caller holds lock
  void acceptLoop(const std::shared_ptr<Run>& run, std::atomic<bool>& serving);
  // Starts one more accept thread of the run unless the run has ended; takes lock.
  void startAcceptThread(const std::shared_ptr<Run>& run);
  void addAcceptThread(const std::shared_ptr<Run>& run);  // caller holds lock
  // True when the connection became a subscriber and stays open.
  bool serve(int fd, const UUID& session, const Handler& handler);
  void sendErrorReply(int fd, const char* description) noexcept;
  void releaseSubscription() noexcept;  // takes 1 from subscriberCount under the lock
  void joinThreads();    // caller holds lock
  // Takes lock. Joins the accept threads that are not serving a connection (after stop() they end
  // at once) and lets the others finish theirs on their own.
  void detachThreads();

  // The events thread (ControlServerEvents.cpp). `subscribers` is touched only on that thread.
  void startEvents();
  void stopEvents();
  void async(std::function<void()> task);
  // Runs the task on the events thread and waits for it (inline when called on that thread).
  void sync(std::function<void()> task);
  // On the events thread: writes the subscription's reply line and registers the connection.
  void keep(int fd, const UUID& session, const std::string& replyLine);
  void dropSubscriber(int fd);             // on the events thread: close, count down
  void eventsLoop();
  void publishLine(std::string line);

  std::mutex tasksLock;                     // guards tasks and quitting
  std::deque<std::function<void()>> tasks;
  bool quitting = false;
  int eventsWake = -1;                      // eventfd that wakes the events thread
  std::thread eventsThread;
  std::map<int, bool> subscribers;          // events thread only; fd -> registered
};

}  // namespace ondrel
