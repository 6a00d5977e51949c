// A bounded wait for a main-thread task: result(task, seconds) gives the task's value, or none when
// the time ran out first. Both the task and the timer run to their end; whichever comes second is
// ignored. Used where a control request must answer within the server's handler limit while the
// work itself goes on (opening a slow folder, saving a playlist).
//
// Threads: main thread only (start, await and the FirstValue itself). Never throws except what
// the task throws, which ends the task and is logged; the waiter then gets the time-out's none.
#pragma once

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

#include "Platform/Foundation/MainQueue.h"
#include "Platform/Foundation/Task.h"

namespace ondrel {

// How long a control request waits for its main-thread work before it answers without the result.
inline constexpr double kControlWaitSeconds = 4.0;

// The meeting point of one waiter and two resolvers: the first resolve() resumes the waiter.
template <typename T>
class FirstValue {
 public:
  // Resumes the waiter with the value (none: the time ran out) when it still waits; later calls
  // do nothing. The waiter resumes from a post, after the resolver's work returns.
  void resolve(std::optional<T> value) {
    if (done_) return;
    done_ = true;
    value_ = std::move(value);
    if (auto waiter = std::exchange(continuation_, {})) MainQueue::shared().post([waiter] { waiter.resume(); });
  }

  // co_await: suspends until resolved; gives the value or none.
  auto operator co_await() noexcept {
    struct Awaiter {
      FirstValue* self;
      bool await_ready() const noexcept { return self->done_; }
      void await_suspend(std::coroutine_handle<> waiter) noexcept { self->continuation_ = waiter; }
      std::optional<T> await_resume() { return std::move(self->value_); }
    };
    return Awaiter{this};
  }

 private:
  std::coroutine_handle<> continuation_;
  std::optional<T> value_;
  bool done_ = false;
};

namespace detail {
template <typename T>
Task<void> feedFirstValue(Task<T> task, std::shared_ptr<FirstValue<T>> first) {
  first->resolve(co_await std::move(task));
}
}  // namespace detail

// Starts the task on its own and waits at most `seconds` for its value.
template <typename T>
Task<std::optional<T>> result(Task<T> task, double seconds) {
  auto first = std::make_shared<FirstValue<T>>();
  startDetached(detail::feedFirstValue(std::move(task), first));
  MainQueue::shared().after(seconds, [first] { first->resolve(std::nullopt); });
  co_return co_await *first;
}

}  // namespace ondrel
