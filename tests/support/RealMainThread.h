// A real main thread for tests that use real outputs: an EventLoopMainQueue running on its own
// thread, installed as the process's main queue, with a helper that runs work there and waits.
#pragma once

#include <functional>
#include <future>
#include <thread>

#include "Platform/Foundation/MainQueue.h"
#include "Platform/Foundation/Task.h"

namespace ondrel::testing {

class RealMainThread {
 public:
  RealMainThread() : previous_(MainQueue::install(&loop_)), thread_([this] { loop_.run(); }) {}
  ~RealMainThread() {
    loop_.quit();
    thread_.join();
    MainQueue::install(previous_);
  }
  // Runs fn on the main thread and waits for it; rethrows what it threw.
  void run(const std::function<void()>& fn) {
    std::promise<void> done;
    loop_.post([&] {
      try {
        fn();
        done.set_value();
      } catch (...) {
        done.set_exception(std::current_exception());
      }
    });
    done.get_future().get();
  }
  // Starts a task on the main thread and waits for its end; rethrows what it threw.
  void await(std::function<Task<void>()> make) {
    std::promise<void> done;
    loop_.post([&] {
      startDetached(
          [](std::function<Task<void>()> m, std::promise<void>* d) -> Task<void> {
            co_await m();
            d->set_value();
          }(make, &done),
          [&](std::exception_ptr e) { done.set_exception(e); });
    });
    done.get_future().get();
  }

 private:
  EventLoopMainQueue loop_;
  MainQueue* previous_;
  std::thread thread_;
};

}  // namespace ondrel::testing
