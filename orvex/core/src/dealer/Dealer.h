// The dealer connection: one WebSocket to the dealer endpoint, kept up until the dealer is closed.
// Per connection a send task is the only writer (frames come from an unbounded outgoing queue:
// replies, pings, the close frame) and a receive task the only reader (it dispatches each text
// frame, and pings every 30 s, giving the peer 3 s to answer). When a connection ends the run task
// connects again at once, with a fresh URL from the provider; a failed attempt waits 10 s first.
// An attempt that is not connected within dealer_connect_limit has failed.
// All waits run on the run time's Timer.
//
// The socket itself is behind WebSocketConnector, so that the same logic runs over the TLS
// WebSocket of the service and over the tests' fakes.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "orvex/core/src/dealer/Registry.h"
#include "orvex/core/src/runtime/Runtime.h"
#include "orvex/core/src/runtime/TaskGuards.h"
#include "orvex/core/src/runtime/WakeUp.h"

namespace orvex::core {

// A frame read from the socket.
struct IncomingFrame {
    enum class Kind { Text, Binary, Ping, Pong, Close };
    Kind kind = Kind::Text;
    std::string data;
};

// A WebSocket-layer failure; kind FailedPrecondition, its own text.
class WebSocketError final : public ErrorSource {
public:
    explicit WebSocketError(std::string message, bool connection_closed = false)
        : message_(std::move(message)), connection_closed_(connection_closed) {}
    ErrorKind error_kind() const noexcept { return ErrorKind::FailedPrecondition; }
    std::string display() const override { return message_; }
    std::string debug() const override { return "WebSocket(" + debug_quote(message_) + ")"; }
    // The peer closed the connection, or it was closed already.
    bool connection_closed() const noexcept { return connection_closed_; }

private:
    std::string message_;
    bool connection_closed_;
};

// One connected socket. read() is called by the receive task only, write() by the send task only.
class WebSocket {
public:
    virtual ~WebSocket() = default;
    // The next frame, or nothing at the end of the stream. Throws Error.
    virtual boost::asio::awaitable<std::optional<IncomingFrame>> read() = 0;
    // Writes one frame (a close frame with its payload ends the writing side). Throws Error.
    virtual boost::asio::awaitable<void> write(OutgoingFrame frame) = 0;
};

class WebSocketConnector {
public:
    virtual ~WebSocketConnector() = default;
    // Opens the TCP stream (through the proxy when given) and runs the TLS and WebSocket
    // handshakes for `url`. Throws Error.
    virtual boost::asio::awaitable<std::shared_ptr<WebSocket>> connect(std::string url,
                                                                       std::optional<std::string> proxy) = 0;
};

// How long one connection attempt (TCP stream, proxy tunnel, TLS and WebSocket handshakes) may
// take before it fails with DeadlineExceeded. A dealer answers within a second or two; the limit
// matches the web client's wait for progress.
inline constexpr std::chrono::seconds dealer_connect_limit{30};

// Yields a fresh connection URL for each attempt. Throws Error.
using UrlProvider = std::function<boost::asio::awaitable<std::string>()>;

// The dealer's closed signal: waiting ends only when it is closed.
class CloseSignal {
public:
    void close();
    bool is_closed() const;
    // Completes once closed; honours cancellation.
    boost::asio::awaitable<void> wait();

private:
    mutable std::mutex mutex_;
    bool closed_ = false;                                               // guarded by mutex_
    std::vector<WakeUp> waiters_;  // guarded by mutex_
};

class Dealer {
public:
    struct Shared {
        explicit Shared(Builder builder) : registry(std::move(builder)) {}
        DealerShared registry;
        CloseSignal closed;
    };

    // Makes the first connection (its failure is thrown and nothing runs), then starts the run
    // task. Called on the run time.
    static boost::asio::awaitable<std::unique_ptr<Dealer>> launch(Runtime& runtime, Builder builder, UrlProvider provider,
                                                                  std::optional<std::string> proxy,
                                                                  std::shared_ptr<WebSocketConnector> connector);
    // Closes the dealer and waits for its run task to end.
    boost::asio::awaitable<void> close();

    Subscription subscribe(const std::vector<std::string>& uris) { return shared_->registry.subscribe(uris); }
    void add_handler(std::string_view ident, std::shared_ptr<RequestHandler> handler) {
        shared_->registry.add_handler(ident, std::move(handler));
    }
    bool handles(std::string_view uri) { return shared_->registry.handles(uri); }

    Dealer(std::shared_ptr<Shared> shared, JoinHandle<void> run);

private:
    std::shared_ptr<Shared> shared_;
    std::optional<GraceJoinHandle<void>> run_;
};

}  // namespace orvex::core
