/*
 * Opens WebSocket connections and turns Beast's completions and error codes into queued items and
 * thrown Errors. The connector parses the URL, opens the TCP stream, moves it onto a strand, runs
 * the TLS handshake where the scheme asks for it and then the upgrade; only after that does
 * start() launch the reader and build the handle. Incoming frames travel from read_frames through
 * the channel to read(), while write() goes straight to the socket. The reader, pending writes and
 * the handle share one Connection by shared_ptr, so it lives until the last of them lets go.
 * Destroying the handle closes the socket, which makes the reader finish.
 */
#include "orvex/core/src/dealer/WebSocketClient.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>

#include "orvex/core/src/dealer/Channel.h"
#include "orvex/core/src/runtime/Runtime.h"
#include "orvex/core/src/session/Connect.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;

namespace orvex::core {
namespace {

using Strand = asio::strand<asio::any_io_executor>;

// One item of the reader's queue: a frame, a failure, or (neither) the end of the stream.
struct ReadItem {
    std::optional<IncomingFrame> frame;
    std::optional<Error> error;
};

// The codes that mean the connection is gone. An end of stream, a TLS stream cut off without its
// closing alert and a reset come from the other end; bad_descriptor is what an operation gets once
// the socket has been closed on this side.
bool closed_error(const boost::system::error_code& ec) {
    return ec == websocket::error::closed || ec == asio::error::eof || ec == asio::ssl::error::stream_truncated ||
           ec == asio::error::connection_reset || ec == asio::error::broken_pipe || ec == asio::error::not_connected ||
           ec == asio::error::bad_descriptor;
}

Error socket_error(const boost::system::error_code& ec) {
    return Error(WebSocketError(ec.message(), closed_error(ec)));
}

// The state of one connection, shared by the reader task, the writes and the handle. Touched only
// on `strand`.
template <class Next>
struct Connection {
    // The extra arguments build the stream below the WebSocket: the socket alone for plain TCP,
    // the socket and the TLS context for TLS. A plain connection passes a null `t`.
    template <class... Args>
    Connection(Strand s, std::shared_ptr<asio::ssl::context> t, Args&&... args)
        : strand(std::move(s)), tls(std::move(t)), ws(std::forward<Args>(args)...) {}

    Strand strand;
    std::shared_ptr<asio::ssl::context> tls;  // outlives the TLS stream that refers to it
    websocket::stream<Next, false> ws;
};

// The only reader of the socket: frames and pongs go into the queue in arrival order; a failure or
// the end of the stream ends it.
template <class Next>
asio::awaitable<void> read_frames(std::shared_ptr<Connection<Next>> connection, Sender<ReadItem> queue) {
    // Kept across reads. async_read appends a whole message to it, so it must be emptied after
    // each one: otherwise "ab" followed by "cd" would be delivered as "ab" and "abcd".
    beast::flat_buffer buffer;
    for (;;) {
        auto [ec, n] = co_await connection->ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
        // A finished close handshake is the normal end and is sent as an empty item. It has to be
        // sent: the control callback holds another sender inside the connection, so this task's
        // return need not drop the last one. A bare end of stream takes the error path below
        // instead.
        if (ec == websocket::error::closed) {
            queue.send(ReadItem{});
            co_return;
        }
        if (ec) {
            queue.send(ReadItem{std::nullopt, socket_error(ec)});
            co_return;
        }
        IncomingFrame frame;
        frame.kind = connection->ws.got_text() ? IncomingFrame::Kind::Text : IncomingFrame::Kind::Binary;
        frame.data = beast::buffers_to_string(buffer.data());
        buffer.consume(buffer.size());
        // A refused send ends the task, so nothing more is read for a queue that no longer takes
        // items.
        if (!queue.send(ReadItem{std::move(frame), std::nullopt})) co_return;
    }
}

template <class Next>
class BeastWebSocket final : public WebSocket {
public:
    BeastWebSocket(std::shared_ptr<Connection<Next>> connection, Receiver<ReadItem> frames)
        : connection_(std::move(connection)), frames_(std::move(frames)) {}

    // Ends the connection's socket, which ends the reader and any write still waiting.
    ~BeastWebSocket() override {
        // Posted because the handle may be destroyed on any thread while the socket belongs to the
        // strand. The captured pointer keeps the connection alive until the close has run. No
        // close frame is sent; that takes a write() of kind Close beforehand.
        asio::post(connection_->strand, [connection = connection_] {
            boost::system::error_code ignored;
            beast::get_lowest_layer(connection->ws).close(ignored);
        });
    }

    // Takes the next queued item and never touches the socket, so it need not run on the strand. A
    // failure is thrown as an Error; an empty item and a queue without a result both give nullopt,
    // the end of the stream.
    asio::awaitable<std::optional<IncomingFrame>> read() override {
        auto item = co_await frames_.recv();
        if (!item) co_return std::nullopt;
        if (item->error) throw *item->error;
        co_return std::move(item->frame);
    }

    // Runs the operation on the strand and resumes the caller when it is done, rethrowing its
    // failure there. The strand is free while a write is suspended, so it does not queue whole
    // writes: the caller must await one text frame before it sends the next, as Beast allows a
    // single pending write per stream.
    asio::awaitable<void> write(OutgoingFrame frame) override {
        auto connection = connection_;
        // Named, not a temporary in the awaited call (see the send task).
        auto operation = [connection, frame = std::move(frame)]() -> asio::awaitable<void> {
                boost::system::error_code ec;
                auto& ws = connection->ws;
                switch (frame.kind) {
                case OutgoingFrame::Kind::Text: {
                    ws.text(true);
                    // The buffer only refers to frame.data; the text stays valid because the
                    // lambda that owns it is kept until its coroutine ends.
                    auto [wec, n] = co_await ws.async_write(asio::buffer(frame.data), asio::as_tuple(asio::use_awaitable));
                    ec = wec;
                    break;
                }
                case OutgoingFrame::Kind::Ping: {
                    websocket::ping_data payload;
                    // A ping payload holds at most 125 bytes, so longer data is cut: of 130 bytes
                    // the first 125 go out.
                    payload.assign(frame.data.data(), std::min(frame.data.size(), payload.max_size()));
                    auto [pec] = co_await ws.async_ping(payload, asio::as_tuple(asio::use_awaitable));
                    ec = pec;
                    break;
                }
                case OutgoingFrame::Kind::Close: {
                    websocket::close_reason reason;
                    // Without data the reason stays default, which sends a close frame with
                    // neither code nor text.
                    if (!frame.data.empty()) reason = websocket::close_reason(websocket::close_code::normal, frame.data);
                    auto [cec] = co_await ws.async_close(reason, asio::as_tuple(asio::use_awaitable));
                    ec = cec;
                    break;
                }
                }
                if (ec) throw socket_error(ec);
        };
        co_await asio::co_spawn(connection->strand, std::move(operation), asio::use_awaitable);
    }

private:
    std::shared_ptr<Connection<Next>> connection_;
    Receiver<ReadItem> frames_;
};

struct Target {
    bool tls = true;
    std::string host;
    std::uint16_t port = 0;
    std::string resource;  // path and query
};

Target parse_target(const std::string& url) {
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed) throw Error(WebSocketError("URL error: " + parsed.error().message()));
    Target target;
    const auto scheme = parsed->scheme();
    if (scheme == "wss") {
        target.port = 443;
    } else if (scheme == "ws") {
        target.tls = false;
        target.port = 80;
    } else {
        throw Error(WebSocketError("URL error: URL scheme not supported"));
    }
    target.host = parsed->host_address();
    if (target.host.empty()) throw Error(WebSocketError("URL error: No host name in the URL"));
    if (parsed->has_port()) target.port = parsed->port_number();
    target.resource = std::string(parsed->encoded_resource());
    if (target.resource.empty() || target.resource.front() != '/') target.resource.insert(0, "/");
    return target;
}

// Only the standard upgrade headers go out: no agent, no extensions.
template <class Next>
void configure(websocket::stream<Next, false>& ws) {
    // The decorator edits the upgrade request, so configure() has to run before the WebSocket
    // handshake.
    ws.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
        request.erase(beast::http::field::user_agent);
    }));
    // These settings limit how long the handshake and the close may take, but not how long the
    // connection may stay idle.
    ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
    // Each write goes out as one frame, whatever its size.
    ws.auto_fragment(false);
}

template <class Next>
std::shared_ptr<WebSocket> start(std::shared_ptr<Connection<Next>> connection) {
    auto channel = make_channel<ReadItem>();
    auto sender = std::move(channel.first);
    auto receiver = std::move(channel.second);
    // Pongs are reported through the control callback, from inside the reader's pending read.
    connection->ws.control_callback([sender](websocket::frame_type kind, beast::string_view payload) {
        if (kind == websocket::frame_type::pong) sender.send(ReadItem{IncomingFrame{IncomingFrame::Kind::Pong, std::string(payload)}, std::nullopt});
    });
    // Started after the callback is in place, so that no pong is missed, and before `connection`
    // is moved into the handle. Detached, since read_frames reports socket failures through the
    // queue.
    asio::co_spawn(connection->strand, read_frames(connection, sender), asio::detached);
    return std::make_shared<BeastWebSocket<Next>>(std::move(connection), std::move(receiver));
}

// The Host header value. An IPv6 address gets its brackets back, as the parsed host comes without
// them, and the port is left out only when it is the scheme's default: "::1" with port 8080 gives
// "[::1]:8080", and a "ws" URL with port 443 keeps ":443".
std::string host_field(const Target& target) {
    const std::string name = target.host.find(':') != std::string::npos ? "[" + target.host + "]" : target.host;
    const bool standard = target.port == (target.tls ? 443 : 80);
    return standard ? name : name + ":" + std::to_string(target.port);
}

class BeastConnector final : public WebSocketConnector {
public:
    explicit BeastConnector(WebSocketClientOptions options) : options_(std::move(options)) {}

    asio::awaitable<std::shared_ptr<WebSocket>> connect(std::string url, std::optional<std::string> proxy) override {
        // Parsed first, so an unusable URL throws before any connection is opened.
        const Target target = parse_target(url);
        tcp::socket opened = co_await open_ap_stream(target.host, target.port, std::move(proxy));
        Runtime* runtime = Runtime::current();
        // Runs on the runtime's context when there is a current runtime, otherwise on the executor
        // of the socket just opened.
        Strand strand = runtime ? Strand(runtime->context().get_executor()) : Strand(opened.get_executor());
        // The socket moves onto the connection's strand.
        tcp::socket socket(strand);
        boost::system::error_code ec;
        // assign() needs to know whether the handle is IPv4 or IPv6, and that must be read before
        // release() takes the handle out of `opened`.
        const auto protocol = opened.local_endpoint(ec).protocol();
        if (ec) throw Error(WebSocketError("connection lost: " + ec.message(), true));
        socket.assign(protocol, opened.release(ec), ec);
        if (ec) throw Error(WebSocketError("socket set-up failed: " + ec.message()));

        if (!target.tls) {
            auto connection = std::make_shared<Connection<tcp::socket>>(strand, nullptr, std::move(socket));
            auto handshake = handshake_plain(connection, target);
            co_await asio::co_spawn(strand, std::move(handshake), asio::use_awaitable);
            co_return start(connection);
        }
        auto tls = context();
        auto connection = std::make_shared<Connection<asio::ssl::stream<tcp::socket>>>(strand, tls, std::move(socket), *tls);
        auto handshake = handshake_tls(connection, target);
        co_await asio::co_spawn(strand, std::move(handshake), asio::use_awaitable);
        co_return start(connection);
    }

private:
    static asio::awaitable<void> handshake_plain(std::shared_ptr<Connection<tcp::socket>> connection, Target target) {
        configure(connection->ws);
        const std::string host = host_field(target);
        auto [ec] = co_await connection->ws.async_handshake(host, target.resource, asio::as_tuple(asio::use_awaitable));
        if (ec) throw Error(WebSocketError("WebSocket handshake failed: " + ec.message()));
    }

    // The parameters are taken by value so that they live in the coroutine's frame while it is
    // suspended. The order is fixed: host name settings, TLS handshake, WebSocket options,
    // upgrade.
    static asio::awaitable<void> handshake_tls(std::shared_ptr<Connection<asio::ssl::stream<tcp::socket>>> connection,
                                               Target target) {
        auto& tls_stream = connection->ws.next_layer();
        // The name the certificate must carry, and the name sent for virtual hosting.
        tls_stream.set_verify_callback(asio::ssl::host_name_verification(target.host));
        // Must come before the handshake, because the name travels in the client's first TLS
        // message.
        if (!SSL_set_tlsext_host_name(tls_stream.native_handle(), target.host.c_str())) {
            throw Error(WebSocketError("TLS set-up failed for " + target.host));
        }
        auto [tec] = co_await tls_stream.async_handshake(asio::ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
        if (tec) throw Error(WebSocketError("TLS handshake failed: " + tec.message()));
        configure(connection->ws);
        const std::string host = host_field(target);
        auto [ec] = co_await connection->ws.async_handshake(host, target.resource, asio::as_tuple(asio::use_awaitable));
        if (ec) throw Error(WebSocketError("WebSocket handshake failed: " + ec.message()));
    }

    // Builds the context on first use and shares it between connections, so the trust store is
    // loaded once. tls_ is set last: a failed set-up throws and leaves it empty, and the next call
    // tries again.
    std::shared_ptr<asio::ssl::context> context() {
        std::lock_guard lock(mutex_);
        if (!tls_) {
            auto made = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
            boost::system::error_code ec;
            made->set_default_verify_paths(ec);
            if (options_.extra_ca_file) made->load_verify_file(options_.extra_ca_file->string(), ec);
            if (ec) throw Error(WebSocketError("TLS set-up failed: " + ec.message()));
            // Set before the context is handed out, because a TLS stream copies the verify mode
            // when it is created.
            made->set_verify_mode(asio::ssl::verify_peer);
            tls_ = std::move(made);
        }
        return tls_;
    }

    WebSocketClientOptions options_;
    std::mutex mutex_;
    std::shared_ptr<asio::ssl::context> tls_;  // guarded by mutex_
};

}  // namespace

// Touches neither network nor certificates; a bad extra_ca_file therefore shows up only at the
// first "wss" connect.
std::shared_ptr<WebSocketConnector> make_websocket_connector(WebSocketClientOptions options) {
    return std::make_shared<BeastConnector>(std::move(options));
}

}  // namespace orvex::core
