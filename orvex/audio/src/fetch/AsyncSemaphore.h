// A counting semaphore whose acquire is awaited by run-time tasks: a task that finds no free permit
// sleeps until one is released to it, in the order of arrival. Thread-safe.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include <deque>
#include <memory>
#include <mutex>

#include "orvex/core/src/runtime/WakeUp.h"

namespace orvex::audio {

class AsyncSemaphore {
public:
    // Holds one permit until destroyed.
    class Permit {
    public:
        explicit Permit(AsyncSemaphore* owner) : owner_(owner) {}
        Permit(Permit&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
        Permit& operator=(Permit&&) = delete;
        ~Permit() { release(); }
        void release() {
            if (auto* owner = std::exchange(owner_, nullptr)) owner->release();
        }

    private:
        AsyncSemaphore* owner_;
    };

    explicit AsyncSemaphore(std::size_t permits) : permits_(permits) {}

    bool has_available() const {
        std::lock_guard lock(mutex_);
        return permits_ > 0;
    }

    // Must be awaited on a strand. A task cancelled while it waits gives up its place.
    boost::asio::awaitable<Permit> acquire() {
        auto waiter = std::make_shared<Waiter>(co_await boost::asio::this_coro::executor);
        {
            std::lock_guard lock(mutex_);
            if (permits_ > 0) {
                --permits_;
                co_return Permit(this);
            }
            waiters_.push_back(waiter);
        }
        co_await waiter->wake_up.wait();
        std::lock_guard lock(mutex_);
        if (waiter->granted) co_return Permit(this);
        std::erase(waiters_, waiter);
        throw boost::system::system_error(boost::asio::error::operation_aborted);
    }

private:
    struct Waiter {
        explicit Waiter(const boost::asio::any_io_executor& executor) : wake_up(executor) {}
        core::WakeUp wake_up;
        bool granted = false;  // guarded by the semaphore's mutex
    };

    void release() {
        std::lock_guard lock(mutex_);
        if (waiters_.empty()) {
            ++permits_;
            return;
        }
        auto next = waiters_.front();
        waiters_.pop_front();
        next->granted = true;
        next->wake_up.wake();
    }

    mutable std::mutex mutex_;
    std::size_t permits_;                           // guarded by mutex_
    std::deque<std::shared_ptr<Waiter>> waiters_;   // guarded by mutex_
};

}  // namespace orvex::audio
