// One worker thread of its own that runs jobs one at a time, first in, first out, for work whose
// order is its contract (the shared pool of MainQueue::background() runs jobs side by side).
// Results go back to the main thread by posting. A job that throws is logged and the worker goes
// on. Destruction runs the jobs already queued, then joins the thread.
//
// post() from any thread; never blocks beyond a short lock; never throws but std::bad_alloc.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace ondrel {

class SerialWorker {
 public:
  // `name` (at most 15 bytes are kept) names the thread for the system's tools.
  explicit SerialWorker(std::string name);
  ~SerialWorker();
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  void post(std::function<void()> job);

 private:
  void run();

  std::string name_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;  // guarded by mutex_
  bool stopping_ = false;                   // guarded by mutex_
  std::thread thread_;
};

}  // namespace ondrel
