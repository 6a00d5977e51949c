// The wake-up of one task that waits until another thread or task has something for it: a timer
// that never expires on its own, which wake() cancels. The cancel is posted to the waiting task's
// executor, so it cannot run before the wait has begun however soon it is given. The task's own
// cancellation ends the wait too; the waiter tells the two apart by its own state (a flag, or
// whether the waker still holds its WakeUp).
//
// A handle: copies share the one timer and compare equal; an empty WakeUp wakes nobody. wake() is
// thread-safe and never blocks; wait() is awaited by the one task that made it, on its executor.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>

namespace orvex::core {

class WakeUp {
public:
    WakeUp() = default;
    explicit WakeUp(const boost::asio::any_io_executor& executor)
        : timer_(std::make_shared<boost::asio::steady_timer>(executor, boost::asio::steady_timer::time_point::max())) {}

    // Completes once woken or once the awaiting task is cancelled; throws nothing of its own.
    boost::asio::awaitable<void> wait() const {
        const auto timer = timer_;
        boost::system::error_code ec;
        co_await timer->async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    }
    void wake() const {
        if (timer_) boost::asio::post(timer_->get_executor(), [timer = timer_] { timer->cancel(); });
    }

    explicit operator bool() const noexcept { return timer_ != nullptr; }
    friend bool operator==(const WakeUp&, const WakeUp&) = default;

private:
    std::shared_ptr<boost::asio::steady_timer> timer_;
};

}  // namespace orvex::core
