// A handle to one task of the run time: it can be awaited for the task's result and asked to
// cancel the task. Copies share the task; its result can be taken once.
//
// Cancelling emits a terminal cancellation on the task's strand: the operation the task awaits ends
// with operation_aborted (timers, sockets and Timer sleeps all honour it), and so does every later
// one, so the task unwinds. A task that finishes anyway before it sees the cancellation keeps its
// result.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "orvex/core/src/runtime/WakeUp.h"

namespace orvex::core {

// The run time's report on a task that did not give a result: it was cancelled, or it failed
// with an exception (kept as the failure).
class JoinError : public std::exception {
public:
    static JoinError cancelled() { return JoinError(nullptr); }
    static JoinError failed(std::exception_ptr failure) { return JoinError(std::move(failure)); }

    bool is_cancelled() const noexcept { return failure_ == nullptr; }
    const std::exception_ptr& failure() const noexcept { return failure_; }
    // "task was cancelled", or "task failed: " and the failure's text.
    const char* what() const noexcept override { return text_.c_str(); }

private:
    explicit JoinError(std::exception_ptr failure);
    std::exception_ptr failure_;
    std::string text_;
};

namespace detail {

struct TaskStateBase : std::enable_shared_from_this<TaskStateBase> {
    explicit TaskStateBase(boost::asio::any_io_executor ex) : strand(std::move(ex)) {}

    // Thread-safe; never blocks.
    void abort();
    bool finished() const {
        std::lock_guard lock(mutex);
        return done;
    }
    // Called on the task's strand when it ends, with the mutex free.
    void wake_waiter(std::unique_lock<std::mutex>& lock);

    boost::asio::any_io_executor strand;
    boost::asio::cancellation_signal signal;  // used on `strand` only
    mutable std::mutex mutex;
    bool done = false;                                       // guarded by mutex
    bool abort_requested = false;                            // guarded by mutex
    std::exception_ptr failure;                              // guarded by mutex
    WakeUp waiter;                                           // guarded by mutex
};

template <class T>
struct TaskState : TaskStateBase {
    using TaskStateBase::TaskStateBase;
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    std::optional<Value> value;  // guarded by mutex
};

}  // namespace detail

template <class T>
class JoinHandle {
public:
    JoinHandle() = default;

    // co_spawns `task()` on `strand`. Thread-safe.
    template <class Strand, class F>
    static JoinHandle start(Strand strand, F&& task) {
        JoinHandle handle;
        handle.state_ = std::make_shared<detail::TaskState<T>>(boost::asio::any_io_executor(strand));
        auto state = handle.state_;
        auto slot = state->signal.slot();
        if constexpr (std::is_void_v<T>) {
            boost::asio::co_spawn(strand, std::forward<F>(task),
                                  boost::asio::bind_cancellation_slot(slot, [state](std::exception_ptr e) {
                                      finish(*state, std::move(e), std::monostate{});
                                  }));
        } else {
            boost::asio::co_spawn(strand, std::forward<F>(task),
                                  boost::asio::bind_cancellation_slot(slot, [state](std::exception_ptr e, T value) {
                                      finish(*state, std::move(e), std::move(value));
                                  }));
        }
        return handle;
    }

    explicit operator bool() const noexcept { return state_ != nullptr; }
    // Whether the task has ended. Thread-safe; never blocks.
    bool is_finished() const { return state_->finished(); }
    // Asks the task to stop. Thread-safe; never blocks; nothing once the task has ended.
    void abort() const { state_->abort(); }

    // Waits for the task's end and takes its result; throws JoinError when it was cancelled or
    // failed. Awaited on a strand, by one task at a time; the result can be taken once. When the
    // awaiting task is itself cancelled, throws system_error(operation_aborted) and the result
    // stays for a later join.
    boost::asio::awaitable<T> join() {
        auto state = state_;
        WakeUp waiter;
        {
            std::lock_guard lock(state->mutex);
            if (!state->done) {
                waiter = WakeUp(co_await boost::asio::this_coro::executor);
                state->waiter = waiter;
            }
        }
        if (waiter) {
            co_await waiter.wait();
            std::lock_guard lock(state->mutex);
            if (!state->done) {
                state->waiter = {};
                throw boost::system::system_error(boost::asio::error::operation_aborted);
            }
        }
        std::unique_lock lock(state->mutex);
        if (state->failure) {
            auto failure = state->failure;
            const bool cancelled = state->abort_requested;
            lock.unlock();
            if (cancelled) throw JoinError::cancelled();
            throw JoinError::failed(failure);
        }
        if constexpr (!std::is_void_v<T>) {
            T value = std::move(*state->value);
            co_return value;
        }
    }

private:
    template <class V>
    static void finish(detail::TaskState<T>& state, std::exception_ptr e, V value) {
        std::unique_lock lock(state.mutex);
        state.done = true;
        if (e) {
            state.failure = std::move(e);
        } else {
            state.value.emplace(std::move(value));
        }
        state.wake_waiter(lock);
    }

    std::shared_ptr<detail::TaskState<T>> state_;
};

}  // namespace orvex::core
