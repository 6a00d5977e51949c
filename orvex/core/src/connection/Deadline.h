// Time limits of the access-point connection, as a seam: the key exchange and the login answer
// each run under one. The real deadline is an Asio timer on the connection's executor; a test or
// the session may supply its own.
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <functional>
#include <memory>

namespace orvex::core {

class Deadline {
public:
    virtual ~Deadline() = default;
    // Calls `on_expiry` on the connection's executor once `limit` has passed, unless cancelled
    // first. Called once, on that executor.
    virtual void start(std::chrono::milliseconds limit, std::function<void()> on_expiry) = 0;
    // After this returns, `on_expiry` is never called. Called on the connection's executor.
    virtual void cancel() noexcept = 0;
};

using DeadlineFactory = std::function<std::unique_ptr<Deadline>(const boost::asio::any_io_executor&)>;

// A steady-clock timer on `executor`.
std::unique_ptr<Deadline> real_deadline(const boost::asio::any_io_executor& executor);

}  // namespace orvex::core
