/*
 * Runs posted jobs one at a time, in posting order, on a thread of its own. The mutex guards the
 * queue and the stop flag, and the destructor blocks until the thread has drained the queue.
 */
#include "Platform/Foundation/SerialWorker.h"

#include <pthread.h>

#include "Platform/Foundation/MainQueue.h"

namespace ondrel {

SerialWorker::SerialWorker(std::string name) : name_(std::move(name)), thread_([this] { run(); }) {}

SerialWorker::~SerialWorker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void SerialWorker::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void SerialWorker::run() {
  ::pthread_setname_np(::pthread_self(), name_.substr(0, 15).c_str());
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // Reached with an empty queue only when stopping, so jobs still queued at destruction run
      // first.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // The lock is released by now, so a job may itself call post().
    runJobLogged(job, name_);
  }
}

}  // namespace ondrel
