// The progress limit of one HTTP stream's reads and writes. Internal to the HTTP client; included
// by HttpTransport.cpp alone (it carries Asio's coroutine headers).
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "orvex/core/src/error/Error.h"
#include "orvex/core/src/http/HttpClient.h"
#include "orvex/core/src/runtime/Timer.h"

namespace orvex::core::detail {

namespace asio = boost::asio;

// The time limit of one stream's reads and writes, without a timer for every operation: one
// watchdog task sleeps until the pending operation's deadline, sleeps on when the stream made
// progress in the meantime, and cancels the operation when it has not. Starting an operation only
// moves the deadline. The watchdog ends when it finds no operation pending or when the stream goes
// idle or away. An operation runs on the strand of the task that owns the stream, which may change
// between requests; the cancellation is posted to the strand of the pending operation.
class ProgressWatch : public std::enable_shared_from_this<ProgressWatch> {
public:
    explicit ProgressWatch(std::shared_ptr<Timer> timer) : timer_(std::move(timer)) {}

    // `cancel` stops the stream's pending operation; it is called on that operation's strand.
    void attach(std::function<void()> cancel) {
        std::lock_guard lock(mutex_);
        cancel_ = std::move(cancel);
    }
    // The owner of the stream goes away: nothing is cancelled any more.
    void detach() noexcept {
        {
            std::lock_guard lock(mutex_);
            cancel_ = nullptr;
        }
        stop(true);
    }

    // An operation starts on the current task's strand.
    void begin(const asio::any_io_executor& executor) {
        std::unique_lock lock(mutex_);
        ++operation_;
        pending_ = true;
        expired_ = false;
        deadline_ = timer_->now() + http_progress_limit;
        operation_executor_ = executor;
        if (watchdog_ != 0) return;
        watchdog_ = ++watchdogs_;
        watchdog_executor_ = executor;
        watchdog_signal_ = std::make_shared<asio::cancellation_signal>();
        auto signal = watchdog_signal_;
        const auto id = watchdog_;
        lock.unlock();
        asio::co_spawn(executor, watch(shared_from_this(), id, signal),
                       asio::bind_cancellation_slot(signal->slot(), asio::detached));
    }
    // The operation ended; throws DeadlineExceeded when it was cancelled for its deadline.
    void end(const char* phase) {
        bool expired = false;
        {
            std::lock_guard lock(mutex_);
            pending_ = false;
            std::swap(expired, expired_);
        }
        if (expired) {
            throw Error::deadline_exceeded(std::string("operation timed out: no progress for 30 seconds while ") + phase);
        }
    }
    // The stream has no operation pending (or none that matters any more): the watchdog ends now
    // rather than at its deadline.
    void stop(bool even_pending = false) noexcept {
        std::shared_ptr<asio::cancellation_signal> signal;
        asio::any_io_executor executor;
        {
            std::lock_guard lock(mutex_);
            if (watchdog_ == 0 || (pending_ && !even_pending)) return;
            watchdog_ = 0;
            signal = std::move(watchdog_signal_);
            executor = std::move(watchdog_executor_);
        }
        // The signal is emitted on the watchdog's own strand, as its task may be running.
        asio::post(executor, [signal] { signal->emit(asio::cancellation_type::terminal); });
    }

private:
    static asio::awaitable<void> watch(std::shared_ptr<ProgressWatch> self, std::uint64_t id,
                                       std::shared_ptr<asio::cancellation_signal> signal) {
        (void)signal;  // kept alive while its slot is bound to this task
        for (;;) {
            Timer::clock::time_point until;
            {
                std::lock_guard lock(self->mutex_);
                if (self->watchdog_ != id) co_return;
                if (!self->pending_) {
                    self->watchdog_ = 0;
                    co_return;
                }
                until = self->deadline_;
            }
            try {
                co_await self->timer_->sleep_until(until);
            } catch (...) {
                // Stopped, or the run time ends.
                std::lock_guard lock(self->mutex_);
                if (self->watchdog_ == id) self->watchdog_ = 0;
                co_return;
            }
            std::lock_guard lock(self->mutex_);
            if (self->watchdog_ != id) co_return;
            if (self->pending_ && self->timer_->now() >= self->deadline_) {
                self->expired_ = true;
                self->watchdog_ = 0;
                asio::post(self->operation_executor_, [self, operation = self->operation_] {
                    std::lock_guard lock(self->mutex_);
                    if (self->pending_ && self->operation_ == operation && self->cancel_) self->cancel_();
                });
                co_return;
            }
        }
    }

    const std::shared_ptr<Timer> timer_;
    std::mutex mutex_;
    std::function<void()> cancel_;                // guarded by mutex_
    bool pending_ = false;                        // guarded by mutex_
    bool expired_ = false;                        // guarded by mutex_
    std::uint64_t operation_ = 0;                 // guarded by mutex_
    Timer::clock::time_point deadline_;           // guarded by mutex_
    asio::any_io_executor operation_executor_;    // guarded by mutex_
    std::uint64_t watchdog_ = 0;                  // the running watchdog's number, 0 for none; guarded by mutex_
    std::uint64_t watchdogs_ = 0;                 // guarded by mutex_
    asio::any_io_executor watchdog_executor_;     // guarded by mutex_
    std::shared_ptr<asio::cancellation_signal> watchdog_signal_;  // guarded by mutex_
};

}  // namespace orvex::core::detail
