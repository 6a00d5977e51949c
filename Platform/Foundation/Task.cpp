#include "Platform/Foundation/Task.h"

#include <memory>

#include "Platform/Foundation/Log.h"

namespace ondrel {

namespace {

// A coroutine that starts at once and frees itself at the end; it owns the detached task.
struct DetachedRunner {
  struct promise_type {
    DetachedRunner get_return_object() const noexcept { return {}; }
    std::suspend_never initial_suspend() const noexcept { return {}; }
    std::suspend_never final_suspend() const noexcept { return {}; }
    void return_void() const noexcept {}
    // runDetached catches everything itself; reaching here is a fault in the runner.
    void unhandled_exception() const noexcept { std::terminate(); }
  };
};

void reportError(const std::exception_ptr& error, const TaskErrorHandler& onError) noexcept {
  if (onError) {
    try {
      onError(error);
      return;
    } catch (...) {
      logError("A task's error handler threw");
      return;
    }
  }
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    logError("Task failed: {}", e.what());
  } catch (...) {
    logError("Task failed with an unknown exception");
  }
}

DetachedRunner runDetached(Task<void> task, TaskErrorHandler onError) {
  std::exception_ptr error;
  try {
    co_await std::move(task);
  } catch (...) {
    error = std::current_exception();
  }
  if (error) reportError(error, onError);
}

}  // namespace

void startDetached(Task<void> task, TaskErrorHandler onError) {
  // std::function needs a copyable closure; the task itself moves into the runner exactly once.
  auto holder = std::make_shared<Task<void>>(std::move(task));
  MainQueue::shared().post([holder, handler = std::move(onError)]() mutable {
    runDetached(std::move(*holder), std::move(handler));
  });
}

}  // namespace ondrel
