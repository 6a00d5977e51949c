// A main queue run on the benchmark's thread, timing each job it runs: the longest single step
// tells whether the interface would have missed a frame.
#pragma once

#include <algorithm>
#include <chrono>
#include <ctime>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/MainQueue.h"

namespace ondrel {

// A main queue run on the benchmark's thread until nothing is left, timing each job.
class TimedMainQueue final : public MainQueue {
 public:
  TimedMainQueue() : mainThread_(std::this_thread::get_id()) { previous_ = MainQueue::install(this); }
  ~TimedMainQueue() override {
    stopBackground();
    MainQueue::install(previous_);
  }

  void post(Job job) override {
    {
      std::lock_guard lock(mutex_);
      posted_.push_back(std::move(job));
    }
    wake_.notify_all();
  }
  TimerHandle after(double seconds, Job job) override {
    std::lock_guard lock(mutex_);
    auto handle = timers_.add(saturatingAdd(Clock::monotonicNow(), TimerQueue::delayFrom(seconds)), Nanoseconds(0),
                              std::move(job));
    wake_.notify_all();
    return handle;
  }
  TimerHandle repeat(double interval, Job job) override {
    std::lock_guard lock(mutex_);
    const auto every = TimerQueue::intervalFrom(interval);
    auto handle = timers_.add(saturatingAdd(Clock::monotonicNow(), every), every, std::move(job));
    wake_.notify_all();
    return handle;
  }
  bool isMainThread() const noexcept override { return std::this_thread::get_id() == mainThread_; }

  // Runs posted work, due timers and what background work posts, until all is done.
  void runUntilIdle() { run({}, {}); }
  // Runs work until `done` holds (checked after every job and while waiting), or until `seconds`
  // have passed. True when it holds.
  bool runUntil(const std::function<bool()>& done, double seconds) {
    return run(done, std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                             std::chrono::duration<double>(seconds)));
  }

  double longest = 0;  // ms
  // The CPU time of the costliest step, in ms: unlike `longest`, no time the thread waited for a
  // core of a busy machine counts.
  double longestCPU = 0;
  std::size_t steps = 0;

 private:
  static double threadCPUms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
  }

  bool run(const std::function<bool()>& done, std::optional<std::chrono::steady_clock::time_point> deadline) {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mutex_);
        for (;;) {
          if (!posted_.empty()) {
            job = std::move(posted_.front());
            posted_.pop_front();
            break;
          }
          const auto now = Clock::monotonicNow();
          if (auto fired = timers_.takeDue(now, now)) {
            auto shared = fired->job;
            job = [shared] { (*shared)(); };
            break;
          }
          if (done && done()) return true;
          if (deadline && std::chrono::steady_clock::now() >= *deadline) return false;
          if (!done && backgroundInFlight() == 0 && !timers_.nextDue()) return true;
          wake_.wait_for(lock, std::chrono::milliseconds(5));
        }
      }
      const auto start = std::chrono::steady_clock::now();
      const double cpuStart = threadCPUms();
      runJobLogged(job, "bench main queue");
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      longest = std::max(longest, ms);
      longestCPU = std::max(longestCPU, threadCPUms() - cpuStart);
      ++steps;
    }
  }

  void backgroundJobFinished() override { wake_.notify_all(); }

  std::thread::id mainThread_;
  MainQueue* previous_ = nullptr;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> posted_;  // guarded by mutex_
  TimerQueue timers_;       // guarded by mutex_
};

}  // namespace ondrel
