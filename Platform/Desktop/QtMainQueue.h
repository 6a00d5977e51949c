// The main queue bound to Qt's event loop: the application's "main thread" is the thread of the
// QCoreApplication. Posted work and timers run from Qt events, so they also run inside nested
// loops (QMenu::exec, QDialog::exec, drags), as the windows expect of their clocks.
//
// Keeps MainQueue's contract: posted work in posting order; after() with a negative or NaN delay
// runs as soon as possible after work already posted; repeat() keeps its schedule and skips
// missed ticks; posts and timers from any thread; background work hands results back by posting.
// A pass that runs a due timer also runs the repeating timers due within their slack
// (TimerQueue::takeNearlyDue): such a tick may come up to half its interval (at most 25 ms) early,
// and its schedule stays as it was.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "Platform/Foundation/MainQueue.h"

namespace ondrel {

class QtMainQueue final : public MainQueue {
 public:
  // Construct on the QCoreApplication's thread, after the application object exists. Installs
  // itself as MainQueue::shared() unless `install` is false; destruction restores the previous one.
  // Destroy it before the application object, on the same thread.
  explicit QtMainQueue(bool install = true);
  ~QtMainQueue() override;

  void post(Job job) override;
  TimerHandle after(double seconds, Job job) override;
  TimerHandle repeat(double interval, Job job) override;
  bool isMainThread() const noexcept override;

 private:
  class Pump;
  friend class Pump;

  // Asks the main thread to run drain() (at most one request pending). Any thread; never blocks.
  // Posting work and asking for the wake-up happen under one hold of mutex_, so a poster is done
  // with the queue before the main thread can run its job (and perhaps release the queue).
  void wake();
  void wakeLocked();  // caller holds mutex_
  // Runs the posted jobs present when it starts, then the timers due now (and, when one was due,
  // the repeating ones nearly due), then re-arms the Qt timer for the next due one. Main thread; re-entrant (a job may run a nested loop).
  void drain();

  std::thread::id mainThread_;
  bool installed_ = false;
  MainQueue* previous_ = nullptr;
  std::unique_ptr<Pump> pump_;  // main thread only

  std::mutex mutex_;
  std::deque<Job> posted_;     // guarded by mutex_
  TimerQueue timers_;          // guarded by mutex_
  bool wakePending_ = false;   // guarded by mutex_
};

}  // namespace ondrel
