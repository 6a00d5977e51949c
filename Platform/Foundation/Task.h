// Coroutines on the main queue. A Task<T> is a lazy C++20 coroutine: it starts when awaited
// (co_await std::move(task)) or when handed to startDetached(), and every continuation resumes on
// the main queue (MainQueue::shared()):
//   - awaiting another Task runs it inline on the main thread and resumes the awaiter when it ends;
//   - inBackground(fn) runs fn on a worker thread and resumes with its result by posting;
//   - onOwnThread(fn) does the same on a new thread of its own;
//   - sleepFor(seconds) resumes from a main-queue timer;
//   - resumeOnMain() resumes from a post (lets the current operation return first).
// Exceptions thrown in a task (or in fn) propagate through co_await.
//
// Rules: start and await tasks on the main thread. Coroutine lambdas must not capture (their
// captures die before the task runs); pass what they need as parameters, by value. A task whose
// queue is destroyed while it is suspended is never resumed (its frame is leaked, not run).
#pragma once

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>

#include "Platform/Foundation/MainQueue.h"

namespace ondrel {

template <typename T = void>
class Task;

namespace detail {

struct TaskPromiseBase {
  std::coroutine_handle<> continuation;
  std::exception_ptr error;

  struct FinalAwaiter {
    bool await_ready() const noexcept { return false; }
    template <typename Promise>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> done) noexcept {
      std::coroutine_handle<> next = done.promise().continuation;
      return next ? next : std::noop_coroutine();
    }
    void await_resume() const noexcept {}
  };

  std::suspend_always initial_suspend() const noexcept { return {}; }
  FinalAwaiter final_suspend() const noexcept { return {}; }
  void unhandled_exception() noexcept { error = std::current_exception(); }
};

template <typename T>
struct TaskPromise : TaskPromiseBase {
  std::optional<T> value;

  Task<T> get_return_object() noexcept;
  template <typename U>
    requires std::convertible_to<U&&, T>
  void return_value(U&& v) {
    value.emplace(std::forward<U>(v));
  }
  T take() {
    if (error) std::rethrow_exception(error);
    return std::move(*value);
  }
};

template <>
struct TaskPromise<void> : TaskPromiseBase {
  Task<void> get_return_object() noexcept;
  void return_void() const noexcept {}
  void take() const {
    if (error) std::rethrow_exception(error);
  }
};

}  // namespace detail

// Move-only owner of a coroutine. Destroying a task that never started destroys its frame.
template <typename T>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::TaskPromise<T>;
  using Handle = std::coroutine_handle<promise_type>;

  Task() = default;
  explicit Task(Handle handle) noexcept : handle_(handle) {}
  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      if (handle_) handle_.destroy();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() {
    if (handle_) handle_.destroy();
  }

  bool valid() const noexcept { return static_cast<bool>(handle_); }

  // Starts the task and suspends the awaiter until it ends; gives its value or rethrows its error.
  auto operator co_await() && noexcept {
    struct Awaiter {
      Handle handle;
      bool await_ready() const noexcept { return !handle; }
      std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept {
        handle.promise().continuation = awaiting;
        return handle;
      }
      T await_resume() {
        if (!handle) throw std::logic_error("awaited an empty Task");
        return handle.promise().take();
      }
    };
    return Awaiter{handle_};
  }

 private:
  Handle handle_;
};

namespace detail {
template <typename T>
Task<T> TaskPromise<T>::get_return_object() noexcept {
  return Task<T>(std::coroutine_handle<TaskPromise<T>>::from_promise(*this));
}
inline Task<void> TaskPromise<void>::get_return_object() noexcept {
  return Task<void>(std::coroutine_handle<TaskPromise<void>>::from_promise(*this));
}

template <typename R>
struct ResultSlot {
  std::optional<R> value;
  template <typename F>
  void fill(F& fn) {
    value.emplace(fn());
  }
  R take() { return std::move(*value); }
};
template <>
struct ResultSlot<void> {
  template <typename F>
  void fill(F& fn) {
    fn();
  }
  void take() const noexcept {}
};

template <typename F>
class BackgroundAwaiter {
 public:
  using Result = std::invoke_result_t<F&>;
  explicit BackgroundAwaiter(F fn) : fn_(std::move(fn)) {}

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> awaiting) {
    MainQueue* queue = &MainQueue::shared();
    // The awaiter lives in the suspended coroutine's frame, so `this` stays valid until resume.
    queue->background([this, queue, awaiting] {
      try {
        slot_.fill(fn_);
      } catch (...) {
        error_ = std::current_exception();
      }
      queue->post([awaiting] { awaiting.resume(); });
    });
  }
  Result await_resume() {
    if (error_) std::rethrow_exception(error_);
    return slot_.take();
  }

 private:
  F fn_;
  ResultSlot<Result> slot_;
  std::exception_ptr error_;
};

template <typename F>
class OwnThreadAwaiter {
 public:
  using Result = std::invoke_result_t<F&>;
  explicit OwnThreadAwaiter(F fn) : fn_(std::move(fn)) {}

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> awaiting) {
    MainQueue* queue = &MainQueue::shared();
    // The thread holds a background token of its own from before it starts until it has posted
    // the resumption, so a test's main loop waits for it.
    auto token = std::make_shared<MainQueue::BackgroundToken>(queue->beginBackground());
    // The awaiter lives in the suspended coroutine's frame, so `this` stays valid until resume.
    std::thread([this, queue, awaiting, token] {
      try {
        slot_.fill(fn_);
      } catch (...) {
        error_ = std::current_exception();
      }
      // The work ends on the main queue, before the resumption: once posted, this thread touches
      // the queue no more, so a queue released right after the resumption is never reached.
      queue->post([awaiting, token] {
        token->end();
        awaiting.resume();
      });
    }).detach();
  }
  Result await_resume() {
    if (error_) std::rethrow_exception(error_);
    return slot_.take();
  }

 private:
  F fn_;
  ResultSlot<Result> slot_;
  std::exception_ptr error_;
};

struct SleepAwaiter {
  double seconds;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> awaiting) {
    MainQueue::shared().after(seconds, [awaiting] { awaiting.resume(); });
  }
  void await_resume() const noexcept {}
};

struct ResumeOnMainAwaiter {
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> awaiting) {
    MainQueue::shared().post([awaiting] { awaiting.resume(); });
  }
  void await_resume() const noexcept {}
};
}  // namespace detail

// co_await inBackground(fn): runs fn() on a worker thread of the main queue's pool, then resumes
// the task on the main queue with fn's result (or rethrows what fn threw). fn must not touch
// main-thread state.
template <typename F>
[[nodiscard]] detail::BackgroundAwaiter<std::decay_t<F>> inBackground(F&& fn) {
  return detail::BackgroundAwaiter<std::decay_t<F>>(std::forward<F>(fn));
}

// co_await onOwnThread(fn): runs fn() on a new thread of its own, for long work that should hold
// no pool thread or that changes its thread (its priority, say), then resumes the task on the main
// queue with fn's result (or rethrows what fn threw). fn must not touch main-thread state. Name the
// awaiter before awaiting it: GCC 12 destroys temporaries inside a co_await expression twice.
template <typename F>
[[nodiscard]] detail::OwnThreadAwaiter<std::decay_t<F>> onOwnThread(F&& fn) {
  return detail::OwnThreadAwaiter<std::decay_t<F>>(std::forward<F>(fn));
}

// co_await sleepFor(seconds): resumes from a main-queue timer `seconds` from now (monotonic clock;
// virtual time under TestMainQueue).
[[nodiscard]] inline detail::SleepAwaiter sleepFor(double seconds) noexcept { return {seconds}; }

// co_await resumeOnMain(): resumes from a post, after the work now running on the main queue.
[[nodiscard]] inline detail::ResumeOnMainAwaiter resumeOnMain() noexcept { return {}; }

using TaskErrorHandler = std::function<void(std::exception_ptr)>;

// Starts a task on its own: posts its start to the main queue (it runs after the current
// operation returns) and keeps it alive until it ends. An exception that escapes the task goes to
// onError on the main thread, or is logged when onError is empty. Any thread; never blocks.
void startDetached(Task<void> task, TaskErrorHandler onError = {});

}  // namespace ondrel
