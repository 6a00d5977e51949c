// One byte stream of the HTTP client: TCP, or TLS over TCP, opened directly or through a proxy.
// Internal to the HTTP client. Every operation fails with DeadlineExceeded after
// http_progress_limit without progress, on the client's Timer.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "orvex/core/src/runtime/Timer.h"

namespace boost::asio::ssl {
class context;
}

namespace orvex::core::detail {

// Scheme, host and port of a URL; the pool keeps its connections per origin.
struct Origin {
    std::string scheme;  // "http" or "https"
    std::string host;
    std::uint16_t port = 0;

    bool tls() const noexcept { return scheme == "https"; }
    std::string key() const { return scheme + "://" + host + ":" + std::to_string(port); }
    // host, or host:port when the port is not the scheme's own.
    std::string host_header() const;
};

class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    // Bytes read into `buffer`; 0 at the end of the stream. Throws Error.
    virtual boost::asio::awaitable<std::size_t> read_some(boost::asio::mutable_buffer buffer) = 0;
    // Writes all of `buffer`. Throws Error.
    virtual boost::asio::awaitable<void> write(boost::asio::const_buffer buffer) = 0;
    virtual void close() noexcept = 0;
    // The stream waits in the pool with no operation pending: its time limit stops watching.
    virtual void idle() noexcept = 0;
};

// Opens a stream to `target`, through `proxy` when given (HTTPS by a CONNECT tunnel, plain HTTP
// as a connection to the proxy itself). Throws Error: Unavailable for failed look-ups,
// connections, tunnels and TLS, DeadlineExceeded for a stalled phase.
boost::asio::awaitable<std::unique_ptr<HttpTransport>> open_transport(const Origin& target,
                                                                       const std::optional<Origin>& proxy,
                                                                       boost::asio::ssl::context& tls,
                                                                       std::shared_ptr<Timer> timer);

}  // namespace orvex::core::detail
