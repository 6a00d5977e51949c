// An unbounded multi-producer, single-consumer channel. Sending never waits; the receiver awaits
// the next value, or learns that every sender is gone. A sender can tell when the receiver is
// gone (the channel is closed), which is how the dealer prunes subscribers nobody listens to.
// Thread-safe; the mutex is held only to move one value in or out.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "orvex/core/src/runtime/WakeUp.h"

namespace orvex::core {

// One wake-up shared by several sources (receivers, helper tasks): each notifies it when it has
// something, and the one waiting task wakes and looks at all of them itself. A notice given while
// nobody waits is kept for the next wait. Thread-safe.
class Notifier {
public:
    void notify() {
        std::lock_guard lock(mutex_);
        pending_ = true;
        std::exchange(waiter_, {}).wake();
    }
    // Completes at the first notice since the last wait; honours cancellation.
    boost::asio::awaitable<void> wait() {
        WakeUp waiter;
        {
            std::lock_guard lock(mutex_);
            if (std::exchange(pending_, false)) co_return;
            waiter = WakeUp(co_await boost::asio::this_coro::executor);
            waiter_ = waiter;
        }
        co_await waiter.wait();
        std::lock_guard lock(mutex_);
        if (waiter_ == waiter) {
            waiter_ = {};
            throw boost::system::system_error(boost::asio::error::operation_aborted);
        }
        pending_ = false;
    }

private:
    std::mutex mutex_;
    bool pending_ = false;                               // guarded by mutex_
    WakeUp waiter_;                                      // guarded by mutex_
};

namespace detail {
template <class T>
struct ChannelState {
    std::mutex mutex;
    std::deque<T> queue;                                 // guarded by mutex
    std::size_t senders = 0;                             // guarded by mutex
    bool receiver_alive = true;                          // guarded by mutex
    WakeUp waiter;                                       // guarded by mutex
    std::shared_ptr<Notifier> notifier;                  // guarded by mutex

    // Called with the mutex held.
    void wake() {
        std::exchange(waiter, {}).wake();
        if (notifier) notifier->notify();
    }
};
}  // namespace detail

template <class T>
class Sender {
public:
    Sender() = default;
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) { add(); }
    Sender(const Sender& other) : state_(other.state_) { add(); }
    Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
    Sender& operator=(Sender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() { release(); }

    // False when the receiver is gone; the value is then dropped.
    bool send(T value) const {
        if (!state_) return false;
        std::lock_guard lock(state_->mutex);
        if (!state_->receiver_alive) return false;
        state_->queue.push_back(std::move(value));
        state_->wake();
        return true;
    }
    bool is_closed() const {
        if (!state_) return true;
        std::lock_guard lock(state_->mutex);
        return !state_->receiver_alive;
    }
    explicit operator bool() const noexcept { return state_ != nullptr; }

private:
    void add() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }
    void release() {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            if (--state_->senders == 0) state_->wake();
        }
        // Outside the lock: this may be the last owner, and the mutex goes with the state.
        state_.reset();
    }
    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        close();
        state_ = std::move(other.state_);
        return *this;
    }
    ~Receiver() { close(); }

    // The next value, or nothing once every sender is gone and the queue is empty. Awaited by one
    // task at a time, on a strand.
    boost::asio::awaitable<std::optional<T>> recv() {
        for (;;) {
            co_await wait_ready();
            std::lock_guard lock(state_->mutex);
            if (!state_->queue.empty()) {
                T value = std::move(state_->queue.front());
                state_->queue.pop_front();
                co_return value;
            }
            if (state_->senders == 0) co_return std::nullopt;
        }
    }
    // Waits until a value is queued or every sender is gone, taking nothing, so a wait cut short
    // (the losing side of `a || b`) loses no value. Awaited by one task at a time, on a strand.
    boost::asio::awaitable<void> wait_ready() {
        for (;;) {
            WakeUp waiter;
            {
                std::lock_guard lock(state_->mutex);
                if (!state_->queue.empty() || state_->senders == 0) co_return;
                waiter = WakeUp(co_await boost::asio::this_coro::executor);
                state_->waiter = waiter;
            }
            co_await waiter.wait();
            {
                std::lock_guard lock(state_->mutex);
                const bool woken = state_->waiter != waiter;
                if (!woken) {
                    // Cancelled from outside (the task is being cancelled): stop waiting.
                    state_->waiter = {};
                    throw boost::system::system_error(boost::asio::error::operation_aborted);
                }
            }
        }
    }
    // True once every sender is gone and nothing is queued.
    bool is_finished() const {
        std::lock_guard lock(state_->mutex);
        return state_->queue.empty() && state_->senders == 0;
    }
    // Whether recv() would complete at once: a value is queued, or every sender is gone.
    bool ready() const {
        std::lock_guard lock(state_->mutex);
        return !state_->queue.empty() || state_->senders == 0;
    }
    // From now on every send and the last sender's end also notify `notifier`; notifies it at once
    // when the receiver is ready already. For a task that waits on several inputs at once.
    void share_wakeup(std::shared_ptr<Notifier> notifier) {
        std::lock_guard lock(state_->mutex);
        state_->notifier = std::move(notifier);
        if (!state_->queue.empty() || state_->senders == 0) state_->notifier->notify();
    }
    // A value that is already queued, without waiting.
    std::optional<T> try_recv() {
        std::lock_guard lock(state_->mutex);
        if (state_->queue.empty()) return std::nullopt;
        T value = std::move(state_->queue.front());
        state_->queue.pop_front();
        return value;
    }
    // Stops receiving: senders see the channel closed; queued values are dropped.
    void close() {
        if (!state_) return;
        std::deque<T> dropped;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_alive = false;
            dropped.swap(state_->queue);
        }
        state_.reset();
    }

private:
    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto state = std::make_shared<detail::ChannelState<T>>();
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace orvex::core
