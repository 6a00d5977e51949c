// A main queue on a real thread for programs without Qt: run() executes posted work and due timers
// on the calling thread and sleeps on a condition variable in between. Timers use the system's
// monotonic clock (CLOCK_MONOTONIC, which std::chrono::steady_clock also reads on Linux).
#include "Platform/Foundation/MainQueue.h"

#include <algorithm>

namespace ondrel {

namespace {
Nanoseconds realMonotonic() noexcept { return SystemClockSource().monotonic(); }
}  // namespace

EventLoopMainQueue::EventLoopMainQueue() : mainThread_(std::this_thread::get_id()) {}

EventLoopMainQueue::~EventLoopMainQueue() {
  stopBackground();
  // Posts signal under the lock: taking it once waits for one still in flight.
  std::lock_guard lock(mutex_);
}

void EventLoopMainQueue::post(Job job) {
  {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(job));
    wake_.notify_one();
  }
}

TimerHandle EventLoopMainQueue::after(double seconds, Job job) {
  Nanoseconds delay = TimerQueue::delayFrom(seconds);
  TimerHandle handle;
  {
    std::lock_guard lock(mutex_);
    handle = timers_.add(saturatingAdd(realMonotonic(), delay), Nanoseconds(0), std::move(job));
    wake_.notify_one();
  }
  return handle;
}

TimerHandle EventLoopMainQueue::repeat(double interval, Job job) {
  Nanoseconds step = TimerQueue::intervalFrom(interval);
  TimerHandle handle;
  {
    std::lock_guard lock(mutex_);
    handle = timers_.add(saturatingAdd(realMonotonic(), step), step, std::move(job));
    wake_.notify_one();
  }
  return handle;
}

bool EventLoopMainQueue::isMainThread() const noexcept {
  return std::this_thread::get_id() == mainThread_.load();
}

void EventLoopMainQueue::run() {
  mainThread_.store(std::this_thread::get_id());
  std::unique_lock lock(mutex_);
  while (!quit_) {
    if (!posted_.empty()) {
      Job job = std::move(posted_.front());
      posted_.pop_front();
      lock.unlock();
      runJobLogged(job, "Main queue");
      job = nullptr;  // captures die outside the lock
      lock.lock();
      continue;
    }
    Nanoseconds now = realMonotonic();
    if (auto fired = timers_.takeDue(now, now)) {
      lock.unlock();
      runJobLogged(*fired->job, "Main queue timer");
      fired.reset();
      lock.lock();
      continue;
    }
    if (auto due = timers_.nextDue()) {
      // Wake at least hourly: a far-off due time must not overflow the wait's deadline.
      wake_.wait_for(lock, std::min<Nanoseconds>(*due - now, std::chrono::hours(1)));
    } else {
      wake_.wait(lock);
    }
  }
  quit_ = false;  // a later run() starts afresh
}

void EventLoopMainQueue::quit() noexcept {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
    wake_.notify_all();
  }
}

}  // namespace ondrel
