// The deterministic main queue for tests: nothing runs until the test calls runUntilIdle() or
// advance(); time is the queue's VirtualClock. Background jobs run on real worker threads, and
// the loop waits for them (and runs what they post) before it calls itself idle.
#include "Platform/Foundation/MainQueue.h"

#include <algorithm>

namespace ondrel {

TestMainQueue::TestMainQueue(bool install) : mainThread_(std::this_thread::get_id()), installed_(install) {
  if (installed_) {
    previousQueue_ = MainQueue::install(this);
    previousClock_ = Clock::install(&clock_);
  }
}

TestMainQueue::~TestMainQueue() {
  stopBackground();
  { std::lock_guard lock(mutex_); }  // waits for a post still in flight
  if (installed_) {
    MainQueue::install(previousQueue_);
    Clock::install(previousClock_);
  }
}

void TestMainQueue::post(Job job) {
  {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(job));
    wake_.notify_all();
  }
}

TimerHandle TestMainQueue::after(double seconds, Job job) {
  Nanoseconds delay = TimerQueue::delayFrom(seconds);
  TimerHandle handle;
  {
    std::lock_guard lock(mutex_);
    handle = timers_.add(saturatingAdd(clock_.monotonic(), delay), Nanoseconds(0), std::move(job));
    wake_.notify_all();
  }
  return handle;
}

TimerHandle TestMainQueue::repeat(double interval, Job job) {
  Nanoseconds step = TimerQueue::intervalFrom(interval);
  TimerHandle handle;
  {
    std::lock_guard lock(mutex_);
    handle = timers_.add(saturatingAdd(clock_.monotonic(), step), step, std::move(job));
    wake_.notify_all();
  }
  return handle;
}

bool TestMainQueue::isMainThread() const noexcept { return std::this_thread::get_id() == mainThread_; }

void TestMainQueue::backgroundJobFinished() {
  // Taking the lock orders this wake-up after a waiter's check of backgroundInFlight().
  std::lock_guard lock(mutex_);
  wake_.notify_all();
}

bool TestMainQueue::runPostedOnce() {
  Job job;
  {
    std::lock_guard lock(mutex_);
    if (posted_.empty()) return false;
    job = std::move(posted_.front());
    posted_.pop_front();
  }
  runJobLogged(job, "Main queue");
  return true;
}

bool TestMainQueue::fireDueTimer(Nanoseconds limit) {
  std::optional<TimerQueue::Fired> fired;
  {
    std::lock_guard lock(mutex_);
    fired = timers_.takeDue(limit, clock_.monotonic());
  }
  if (!fired) return false;
  // While a timer runs, the clock reads its due time.
  Nanoseconds now = clock_.monotonic();
  if (fired->due > now) clock_.advance(fired->due - now);
  runJobLogged(*fired->job, "Main queue timer");
  return true;
}

std::size_t TestMainQueue::runUntilIdle() {
  std::size_t count = 0;
  for (;;) {
    if (runPostedOnce() || fireDueTimer(clock_.monotonic())) {
      ++count;
      continue;
    }
    std::unique_lock lock(mutex_);
    if (!posted_.empty()) continue;
    if (backgroundInFlight() == 0) {
      // A job finishing just now may have posted or added a due timer before we took the lock.
      auto due = timers_.nextDue();
      if (posted_.empty() && !(due && *due <= clock_.monotonic())) break;
      continue;
    }
    wake_.wait(lock, [this] { return !posted_.empty() || backgroundInFlight() == 0; });
  }
  return count;
}

void TestMainQueue::advance(double seconds) {
  Nanoseconds now0 = clock_.monotonic();
  Nanoseconds target = saturatingAdd(now0, TimerQueue::delayFrom(seconds));
  runUntilIdle();
  while (fireDueTimer(target)) runUntilIdle();
  Nanoseconds now = clock_.monotonic();
  if (now < target) clock_.advance(target - now);
  runUntilIdle();
}

bool TestMainQueue::advanceToNextTimer() {
  std::optional<Nanoseconds> due;
  {
    std::lock_guard lock(mutex_);
    due = timers_.nextDue();
  }
  if (!due) return false;
  Nanoseconds now = clock_.monotonic();
  advance(secondsFrom(*due > now ? *due - now : Nanoseconds(0)));
  return true;
}

std::size_t TestMainQueue::pendingTimers() {
  std::lock_guard lock(mutex_);
  return timers_.pending();
}

std::optional<double> TestMainQueue::nextTimerDelay() {
  std::lock_guard lock(mutex_);
  auto due = timers_.nextDue();
  if (!due) return std::nullopt;
  Nanoseconds now = clock_.monotonic();
  return secondsFrom(*due > now ? *due - now : Nanoseconds(0));
}

}  // namespace ondrel
