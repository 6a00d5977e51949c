// Opening access-point streams and connections, used by Session::connect and by the dealer.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "orvex/core/src/connection/Handshake.h"
#include "orvex/core/src/runtime/Timer.h"

namespace orvex::core {

// A TCP stream to host:port, through an HTTP proxy's CONNECT tunnel when `proxy` (a URL) is set.
// Throws Error with an IoError source ("Early EOF from proxy", "Proxy responded with 407: ...").
boost::asio::awaitable<boost::asio::ip::tcp::socket> open_ap_stream(std::string host, std::uint16_t port,
                                                                   std::optional<std::string> proxy);
// open_ap_stream and the key exchange, tried 1 + max_retries times at once.
boost::asio::awaitable<ApConnection> open_ap_connection(std::string host, std::uint16_t port,
                                                        std::optional<std::string> proxy, std::uint8_t max_retries,
                                                        HandshakeOptions options);
// Time limits on `timer`, for the key exchange and the login.
DeadlineFactory timer_deadlines(std::shared_ptr<Timer> timer);

// The proxy URL without user name or password, as logs show it.
std::string proxy_for_log(const std::string& proxy);

}  // namespace orvex::core
