/*
 * Implements the time limit with an Asio steady timer plus a shared flag. start arms both, and
 * cancel, which the destructor also calls, clears the flag and stops the timer.
 */
#include "orvex/core/src/connection/Deadline.h"

#include <boost/asio/steady_timer.hpp>

namespace orvex::core {
namespace {

class RealDeadline final : public Deadline {
public:
    explicit RealDeadline(const boost::asio::any_io_executor& executor) : timer_(executor) {}
    ~RealDeadline() override { cancel(); }

    void start(std::chrono::milliseconds limit, std::function<void()> on_expiry) override {
        armed_ = std::make_shared<bool>(true);
        timer_.expires_after(limit);
        // The handler holds its own reference to the flag and does not capture this, so it can
        // still run after the deadline object is destroyed. The flag is a plain bool, so cancel
        // and the handler must run on the same executor.
        timer_.async_wait([armed = armed_, on_expiry = std::move(on_expiry)](const boost::system::error_code& ec) {
            if (!ec && *armed) on_expiry();
        });
    }

    void cancel() noexcept override {
        // The pointer is null until start has been called, so cancelling an unstarted deadline is
        // allowed.
        if (armed_) *armed_ = false;
        timer_.cancel();
    }

private:
    boost::asio::steady_timer timer_;
    std::shared_ptr<bool> armed_;  // cleared by cancel, so a completion already queued does nothing
};

}  // namespace

std::unique_ptr<Deadline> real_deadline(const boost::asio::any_io_executor& executor) {
    return std::make_unique<RealDeadline>(executor);
}

}  // namespace orvex::core
