// The main queue: the one thread where the engine's state lives ("the main thread"). Work is posted
// to it from any thread, run after a delay or repeatedly (cancellable), and background work runs on
// a small worker pool whose completions come back by posting.
//
// Implementations:
//   - the application binds one to Qt's event loop (elsewhere);
//   - EventLoopMainQueue: a plain loop on a real thread (run()/quit()), for programs without Qt;
//   - TestMainQueue: a deterministic loop on a VirtualClock (runUntilIdle(), advance(seconds)).
// Timers count on the monotonic clock (they do not run down while the computer sleeps).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "Platform/Foundation/Clock.h"

namespace ondrel {

class WorkerPool;

// Runs a job, logging (never propagating) what it throws; `where` names the loop in the log line.
void runJobLogged(const std::function<void()>& job, std::string_view where) noexcept;

// A handle on a timer (after/repeat). Copyable; all copies name the same timer. Dropping a handle
// does NOT cancel the timer (see ScopedTimer). Thread-safe; noexcept.
class TimerHandle {
 public:
  TimerHandle() = default;
  // Stops the timer: a pending after() never runs, a repeat() runs no more. Cancelling from inside
  // the timer's own closure is allowed. Idempotent; no effect on an empty handle.
  void cancel() const noexcept;
  // True until cancelled or (for after()) until the closure has started running.
  bool isActive() const noexcept;
  bool empty() const noexcept { return !state_; }

  struct State {
    std::atomic<bool> cancelled{false};
    std::atomic<bool> finished{false};
  };
  explicit TimerHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}
  const std::shared_ptr<State>& state() const noexcept { return state_; }

 private:
  std::shared_ptr<State> state_;
};

// Owns a timer: cancels it when destroyed or reassigned. Move-only.
class ScopedTimer {
 public:
  ScopedTimer() = default;
  ScopedTimer(TimerHandle handle) : handle_(std::move(handle)) {}  // NOLINT: implicit on purpose
  ScopedTimer(ScopedTimer&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  ScopedTimer& operator=(ScopedTimer&& other) noexcept {
    if (this != &other) {
      handle_.cancel();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  ~ScopedTimer() { handle_.cancel(); }
  void cancel() noexcept { handle_.cancel(); }
  bool isActive() const noexcept { return handle_.isActive(); }

 private:
  TimerHandle handle_;
};

class MainQueue {
 public:
  using Job = std::function<void()>;

  MainQueue();
  virtual ~MainQueue();
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  // Runs job on the main thread after the current work returns, in posting order. Any thread;
  // never blocks (beyond a short lock); does not throw except std::bad_alloc. A job that throws
  // is logged and the loop goes on.
  virtual void post(Job job) = 0;
  // Runs job once on the main thread, `seconds` from now (negative or NaN: as soon as possible,
  // after already-posted work). Any thread; never blocks.
  virtual TimerHandle after(double seconds, Job job) = 0;
  // Runs job every `interval` seconds on the main thread, the first time one interval from now,
  // until cancelled. Intervals below 1 ms (or NaN) are raised to 1 ms. Ticks keep their schedule
  // (due + interval); a loop that fell behind skips the missed ticks and runs the next one interval
  // after the late one. Any thread; never blocks.
  virtual TimerHandle repeat(double interval, Job job) = 0;
  // True on the thread that runs this queue's work. Any thread; noexcept.
  virtual bool isMainThread() const noexcept = 0;

  // Runs job on a worker thread of this queue's pool (up to 4 threads, started on first use).
  // Any thread; never blocks. Hand results back with post(). A job that throws is logged. After
  // the queue began to shut down (stopBackground), jobs are dropped with a log line.
  void background(Job job);

  // Marks work on a thread of someone else's (an engine's worker, a scan and its readers) as this
  // queue's background work while the token lives, so that loops waiting for background work
  // (TestMainQueue::runUntilIdle) wait for it too. Post results before the token ends. Any thread;
  // never blocks; noexcept. Move-only; the queue must outlive its tokens.
  class BackgroundToken {
   public:
    BackgroundToken() = default;
    explicit BackgroundToken(MainQueue* queue) noexcept;
    BackgroundToken(BackgroundToken&& other) noexcept : queue_(std::exchange(other.queue_, nullptr)) {}
    BackgroundToken& operator=(BackgroundToken&& other) noexcept;
    BackgroundToken(const BackgroundToken&) = delete;
    BackgroundToken& operator=(const BackgroundToken&) = delete;
    ~BackgroundToken() { end(); }
    // Ends the work now (idempotent).
    void end() noexcept;

   private:
    MainQueue* queue_ = nullptr;
  };
  BackgroundToken beginBackground() noexcept { return BackgroundToken(this); }
  // The shared queue's token, or an empty one when no queue is installed. Any thread.
  static BackgroundToken beginSharedBackground() noexcept;

  // The process-wide main queue. Throws std::logic_error when none is installed. Any thread.
  static MainQueue& shared();
  // True when a queue is installed. Any thread.
  static bool hasShared() noexcept;
  // Installs the process-wide queue (nullptr removes it) and returns the previous one. The caller
  // keeps the queue alive while installed. Install at start-up, before other threads use shared().
  static MainQueue* install(MainQueue* queue) noexcept;

 protected:
  // Background jobs queued or running, and background tokens alive. Any thread.
  std::size_t backgroundInFlight() const noexcept;
  // Called on a worker thread after each background job finished (and after backgroundInFlight()
  // dropped); loops that wait for background work wake up here. Must not block.
  virtual void backgroundJobFinished() {}
  // Finishes queued background work and joins the workers. Derived destructors call it first, so
  // no worker posts into a half-destroyed queue. Main thread; blocks until the workers are done.
  void stopBackground() noexcept;

 private:
  mutable std::mutex poolMutex_;
  std::unique_ptr<WorkerPool> pool_;  // guarded by poolMutex_ (created on first use, kept till the end)
  bool backgroundStopped_ = false;    // guarded by poolMutex_
  std::atomic<std::size_t> tokens_{0};  // background tokens alive
};

// Timers ordered by due time (monotonic), then by the order they were added. Not thread-safe:
// the owning loop guards it with its own lock.
class TimerQueue {
 public:
  struct Fired {
    std::shared_ptr<MainQueue::Job> job;
    Nanoseconds due;
  };

  // The delay of after(seconds): negative and NaN give 0; huge values saturate.
  static Nanoseconds delayFrom(double seconds) noexcept;
  // The interval of repeat(seconds): at least 1 ms.
  static Nanoseconds intervalFrom(double seconds) noexcept;

  // after(): interval 0. repeat(): interval > 0.
  TimerHandle add(Nanoseconds due, Nanoseconds interval, MainQueue::Job job);
  // The earliest due time of a timer not cancelled (cancelled ones are dropped on the way).
  std::optional<Nanoseconds> nextDue();
  // Takes the earliest timer due at or before `limit`. A one-shot timer is removed and marked
  // finished; a repeating one is put back at due + interval, or (when that is not after `now`)
  // at now + interval, skipping missed ticks.
  std::optional<Fired> takeDue(Nanoseconds limit, Nanoseconds now);
  // Takes the earliest repeating timer that is due within its slack of `now` (half its interval,
  // at most kMaxSlack) and puts it back at due + interval: a loop that is awake for one timer runs
  // the ticks that would wake it again shortly in the same pass. The ticks keep their schedule.
  std::optional<Fired> takeNearlyDue(Nanoseconds now);
  static constexpr Nanoseconds kMaxSlack{std::chrono::milliseconds(25)};
  std::size_t pending();

 private:
  struct Entry {
    std::shared_ptr<MainQueue::Job> job;
    std::shared_ptr<TimerHandle::State> state;
    Nanoseconds interval{0};
  };
  using Entries = std::multimap<std::pair<Nanoseconds, std::uint64_t>, Entry>;
  void dropCancelled();
  // Takes the entry out and reports it as fired: a repeating one goes back one interval after its
  // due time (after `now` when that has passed), a one-shot one is finished.
  Fired fire(Entries::iterator it, Nanoseconds now);
  Entries entries_;
  std::uint64_t sequence_ = 0;
};

// A deterministic main queue on virtual time. The thread that constructs it is the main thread.
// Construction installs it as MainQueue::shared() and its clock as Clock's source (unless
// `install` is false); destruction restores the previous ones. Time moves only in advance().
class TestMainQueue final : public MainQueue {
 public:
  explicit TestMainQueue(bool install = true);
  ~TestMainQueue() override;

  void post(Job job) override;
  TimerHandle after(double seconds, Job job) override;
  TimerHandle repeat(double interval, Job job) override;
  bool isMainThread() const noexcept override;

  VirtualClock& clock() noexcept { return clock_; }

  // Runs posted work and timers due now until nothing is left, waiting for background work in
  // flight (and running what it posts). Main thread only. Returns the number of jobs run.
  std::size_t runUntilIdle();
  // Moves virtual time forward by `seconds`, firing timers in time order (the clock reads each
  // timer's due time while it runs) and running posted and background work between them
  // (runUntilIdle). Ends at now + seconds with everything idle. Main thread only.
  void advance(double seconds);
  // Advances to the next pending timer and fires it (and what follows, as advance does). False
  // when no timer is pending. Main thread only.
  bool advanceToNextTimer();
  // Pending timers (not cancelled). Main thread only.
  std::size_t pendingTimers();
  // Seconds from now to the earliest pending timer; none when there is none. Main thread only.
  std::optional<double> nextTimerDelay();

 private:
  void backgroundJobFinished() override;
  // Each runs at most one job; false when there was none. They take mutex_ themselves.
  bool runPostedOnce();
  bool fireDueTimer(Nanoseconds limit);

  VirtualClock clock_;
  std::thread::id mainThread_;
  bool installed_ = false;
  MainQueue* previousQueue_ = nullptr;
  const ClockSource* previousClock_ = nullptr;

  std::mutex mutex_;
  std::condition_variable wake_;  // signalled on post, timer added and background completion
  std::deque<Job> posted_;  // guarded by mutex_
  TimerQueue timers_;       // guarded by mutex_
};

// A main queue on a real thread: run() executes posted work and timers on the calling thread until
// quit(). Timers use the real monotonic clock. Before run() starts, the constructing thread counts
// as the main thread.
class EventLoopMainQueue final : public MainQueue {
 public:
  EventLoopMainQueue();
  ~EventLoopMainQueue() override;

  void post(Job job) override;
  TimerHandle after(double seconds, Job job) override;
  TimerHandle repeat(double interval, Job job) override;
  bool isMainThread() const noexcept override;

  // Runs the loop on the calling thread until quit(); returns at once if quit() came first.
  // Blocks. The calling thread becomes the main thread.
  void run();
  // Asks run() to return after the job now running. Any thread; never blocks.
  void quit() noexcept;

 private:
  std::atomic<std::thread::id> mainThread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> posted_;  // guarded by mutex_
  TimerQueue timers_;       // guarded by mutex_
  bool quit_ = false;       // guarded by mutex_
};

}  // namespace ondrel
