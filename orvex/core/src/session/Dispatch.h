// The two tasks of a connected session. The send task is the connection's only writer: it writes
// the queued packets in order and ends when the session's sending end is gone or a write fails.
// The receive loop reads every packet, hands it to its owner (mercury, channels) or keeps the
// session data up to date (server time, country, product information), and runs the keep-alive
// exchange: the server's Ping within 20 s of the start and within 80 s of each PongAck, our Pong
// 60 s after a Ping, its PongAck within 20 s. Both run on one strand; either shuts the session
// down when the connection fails.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "orvex/core/src/connection/ApConnection.h"
#include "orvex/core/src/date/Clock.h"
#include "orvex/core/src/runtime/Timer.h"
#include "orvex/core/src/session/SendQueue.h"
#include "orvex/core/src/session/Session.h"

namespace orvex::core {

enum class KeepAliveState { ExpectingPing, PendingPong, ExpectingPongAck };
std::string_view name(KeepAliveState state) noexcept;

struct KeepAlive {
    KeepAliveState state = KeepAliveState::ExpectingPing;
    Timer::clock::time_point deadline;
    // Sets the state and arms the timer `seconds` from now; logs the state at trace level.
    void set(KeepAliveState next, Timer& timer, int seconds);
};

// Handles one packet as the receive loop does. Throws Error for what the loop logs and skips.
void dispatch_packet(const Session& session, KeepAlive& keep_alive, Timer& timer, const Clocks& clocks,
                     std::uint8_t command, std::span<const std::uint8_t> payload);

namespace detail {
// The same; a message that is refused without harm (see MercuryManager::dispatch) gives false and
// its error in `*failure` when `failure` is given, instead of throwing it.
bool dispatch_packet(const Session& session, KeepAlive& keep_alive, Timer& timer, const Clocks& clocks,
                     std::uint8_t command, std::span<const std::uint8_t> payload, std::optional<Error>* failure);
}  // namespace detail

// The receive loop; ends with success when the session is gone or the stream ends, throws the
// read failure or a keep-alive time-out.
boost::asio::awaitable<void> receive_loop(SessionWeak session, std::shared_ptr<ApConnection> connection,
                                          std::shared_ptr<Timer> timer, const Clocks& clocks);
boost::asio::awaitable<void> send_task(std::shared_ptr<SendQueue> queue, std::shared_ptr<ApConnection> connection,
                                       SessionWeak session);

}  // namespace orvex::core
