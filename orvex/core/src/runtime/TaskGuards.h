// Guards for tasks that belong to an owner. An AbortingTaskHandle cancels its task when released.
// A GraceJoinHandle, released while its task still runs, gives the task a grace period to finish
// on its own before it is cancelled, so a closing connection does not cut a task off in the middle
// of a write, and no such task lives on for ever.
#pragma once

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <optional>

#include "orvex/core/src/runtime/Runtime.h"

namespace orvex::core {

template <class T>
class AbortingTaskHandle {
public:
    explicit AbortingTaskHandle(JoinHandle<T> handle) : handle_(std::move(handle)) {}
    ~AbortingTaskHandle() {
        if (handle_) handle_.abort();
    }
    AbortingTaskHandle(AbortingTaskHandle&&) noexcept = default;
    AbortingTaskHandle& operator=(AbortingTaskHandle&&) = delete;

    boost::asio::awaitable<T> join() { return handle_.join(); }

private:
    JoinHandle<T> handle_;
};

template <class T>
class GraceJoinHandle {
public:
    GraceJoinHandle(JoinHandle<T> handle, Timer::clock::duration grace) : handle_(std::move(handle)), grace_(grace) {}
    ~GraceJoinHandle() { release(); }
    GraceJoinHandle(GraceJoinHandle&& other) noexcept : handle_(std::exchange(other.handle_, std::nullopt)), grace_(other.grace_) {}
    GraceJoinHandle& operator=(GraceJoinHandle&&) = delete;

    // The task's result, or JoinError (cancelled or failed); empties the guard. Awaiting an empty
    // guard is a fatal internal error, "Polled after ready".
    boost::asio::awaitable<T> join() {
        if (!handle_) fatal("Polled after ready");
        struct Empty {
            std::optional<JoinHandle<T>>& handle;
            ~Empty() {
                // Emptied once the result (or the report) is taken, not when the waiting is cut.
                if (done) handle.reset();
            }
            bool done = false;
        } empty{handle_};
        try {
            if constexpr (std::is_void_v<T>) {
                co_await handle_->join();
                empty.done = true;
            } else {
                T value = co_await handle_->join();
                empty.done = true;
                co_return value;
            }
        } catch (const JoinError&) {
            empty.done = true;
            throw;
        }
    }

    // Called by the destructor; see the file comment. Thread-safe for distinct guards.
    void release() {
        if (!handle_) return;
        JoinHandle<T> handle = std::move(*handle_);
        handle_.reset();
        if (handle.is_finished()) return;
        Runtime* runtime = Runtime::current();
        if (runtime == nullptr) {
            handle.abort();
            return;
        }
        runtime->spawn_detached([handle = std::move(handle), grace = grace_,
                                 timer = runtime->shared_timer()]() mutable -> boost::asio::awaitable<void> {
            using namespace boost::asio::experimental::awaitable_operators;
            AbortingTaskHandle<T> aborting(std::move(handle));
            // Whichever ends first cancels the other; leaving the scope cancels the task if it
            // is still running.
            co_await (finish(aborting) || timer->sleep_for(grace));
        });
    }

private:
    static boost::asio::awaitable<void> finish(AbortingTaskHandle<T>& aborting) {
        try {
            co_await aborting.join();
        } catch (const JoinError&) {
            // The task's own end, whatever it was, is discarded.
        }
    }

    std::optional<JoinHandle<T>> handle_;
    Timer::clock::duration grace_;
};

}  // namespace orvex::core
