/*
 * Opens the byte stream that one HTTP connection runs on, then reads, writes and closes it.
 * open_transport takes the steps in order: connect to the proxy or the target, ask a proxy for a
 * tunnel when the target uses TLS, do the TLS handshake, and wrap the result in a StreamTransport.
 * During set-up, within_limit races each step against the timer; the finished transport puts its
 * reads and writes under a ProgressWatch instead. In both stages the end of the stream becomes a
 * read of 0 bytes, and other read and write errors go through throw_stream_error.
 */
#include "orvex/core/src/http/HttpTransport.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "orvex/core/src/error/Error.h"
#include "orvex/core/src/http/HttpClient.h"
#include "orvex/core/src/http/ProgressWatch.h"

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;

namespace orvex::core::detail {

// The port is left out only when it is the scheme's own, and an IPv6 address gets its brackets
// back: host ::1 with https gives [::1] for port 443 and [::1]:8443 for port 8443.
std::string Origin::host_header() const {
    const bool standard = (scheme == "https" && port == 443) || (scheme == "http" && port == 80);
    const std::string name = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return standard ? name : name + ":" + std::to_string(port);
}

namespace {

using Result = std::tuple<boost::system::error_code, std::size_t>;

// Runs `operation` unless the timer's progress limit passes first.
template <class T>
asio::awaitable<T> within_limit(Timer& timer, asio::awaitable<T> operation, const char* phase) {
    using namespace asio::experimental::awaitable_operators;
    // The operator cancels the side that loses and waits for it to end, so the operation no longer
    // uses its buffer afterwards. Index 1 means that the sleep won. The text below spells out 30
    // seconds and must change together with http_progress_limit.
    auto result = co_await (std::move(operation) || timer.sleep_for(http_progress_limit));
    if (result.index() == 1) {
        throw Error::deadline_exceeded(std::string("operation timed out: no progress for 30 seconds while ") + phase);
    }
    co_return std::get<0>(std::move(result));
}

// A peer that closes TCP without the TLS closing message gives stream_truncated, which counts as
// an end just like eof.
bool end_of_stream(const boost::system::error_code& ec) {
    return ec == asio::error::eof || ec == asio::ssl::error::stream_truncated;
}

// The kind matters to HttpClientImpl::send, which replaces a pooled connection after Aborted or
// Unavailable if no answer byte has come.
[[noreturn]] void throw_stream_error(const boost::system::error_code& ec, const char* operation) {
    if (ec == asio::error::connection_reset || ec == asio::error::broken_pipe)
        throw Error::aborted(std::string(operation) + ": " + ec.message());
    throw Error::unavailable(std::string(operation) + ": " + ec.message());
}

// One read from `stream`: the bytes read, 0 at the end of the stream.
template <class Stream>
asio::awaitable<std::size_t> read_some_on(Stream& stream, Timer& timer, asio::mutable_buffer buffer) {
    auto [ec, n] = co_await within_limit<Result>(
        timer, stream.async_read_some(buffer, asio::as_tuple(asio::use_awaitable)), "reading");
    if (end_of_stream(ec)) co_return 0;
    if (ec) throw_stream_error(ec, "read");
    co_return n;
}

template <class Stream>
asio::awaitable<void> write_on(Stream& stream, Timer& timer, asio::const_buffer buffer) {
    // The limit starts anew for each partial write, so a long request may take more than 30
    // seconds in all as long as bytes keep going out.
    while (buffer.size() > 0) {
        auto [ec, n] = co_await within_limit<Result>(
            timer, stream.async_write_some(buffer, asio::as_tuple(asio::use_awaitable)), "writing");
        if (ec) throw_stream_error(ec, "write");
        buffer += n;
    }
}

template <class Stream>
class StreamTransport final : public HttpTransport {
public:
    StreamTransport(Stream stream, std::shared_ptr<Timer> timer)
        : stream_(std::move(stream)), watch_(std::make_shared<ProgressWatch>(std::move(timer))) {
        // The callback holds this, so the object must stay at its address, and the destructor
        // detaches it before stream_ is destroyed.
        watch_->attach([this] {
            boost::system::error_code ignored;
            stream_.lowest_layer().cancel(ignored);
        });
    }
    ~StreamTransport() override { watch_->detach(); }

    asio::awaitable<std::size_t> read_some(asio::mutable_buffer buffer) override {
        watch_->begin(co_await asio::this_coro::executor);
        // as_tuple returns a failure as ec instead of throwing it, so end is reached after a
        // failed read too.
        auto [ec, n] = co_await stream_.async_read_some(buffer, asio::as_tuple(asio::use_awaitable));
        watch_->end("reading");
        if (end_of_stream(ec)) co_return 0;
        if (ec) throw_stream_error(ec, "read");
        co_return n;
    }
    asio::awaitable<void> write(asio::const_buffer buffer) override {
        while (buffer.size() > 0) {
            watch_->begin(co_await asio::this_coro::executor);
            auto [ec, n] = co_await stream_.async_write_some(buffer, asio::as_tuple(asio::use_awaitable));
            watch_->end("writing");
            if (ec) throw_stream_error(ec, "write");
            buffer += n;
        }
    }
    // Closes the TCP socket directly, without a TLS shutdown exchange. Errors are dropped because
    // the function is noexcept.
    void close() noexcept override {
        watch_->stop();
        boost::system::error_code ignored;
        stream_.lowest_layer().close(ignored);
    }
    // Stops the watch but leaves the stream open for the next request.
    void idle() noexcept override { watch_->stop(); }

private:
    Stream stream_;
    std::shared_ptr<ProgressWatch> watch_;
};

// Lookup and connecting each have a limit of their own. async_connect tries the endpoints in turn,
// and one limit covers the whole list.
asio::awaitable<tcp::socket> connect_tcp(const Origin& to, Timer& timer) {
    auto executor = co_await asio::this_coro::executor;
    tcp::resolver resolver(executor);
    auto [rec, endpoints] = co_await within_limit(
        timer, resolver.async_resolve(to.host, std::to_string(to.port), asio::as_tuple(asio::use_awaitable)),
        "looking up the host");
    if (rec) throw Error::unavailable("error trying to connect: dns error: " + rec.message());
    tcp::socket socket(executor);
    auto [cec, endpoint] = co_await within_limit(
        timer, asio::async_connect(socket, endpoints, asio::as_tuple(asio::use_awaitable)), "connecting");
    if (cec) throw Error::unavailable("error trying to connect: tcp connect error: " + cec.message());
    co_return socket;
}

// The CONNECT tunnel through a proxy; the answer head may not exceed 64 KiB.
asio::awaitable<void> open_tunnel(tcp::socket& socket, const Origin& target, Timer& timer) {
    const std::string name = target.host.find(':') != std::string::npos ? "[" + target.host + "]" : target.host;
    // Unlike host_header, this names the port even when it is the standard one, as CONNECT
    // requires: [::1]:443.
    const std::string authority = name + ":" + std::to_string(target.port);
    const std::string request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n";
    co_await write_on(socket, timer, asio::buffer(request));
    http::response_parser<http::empty_body> parser;
    // A successful answer to CONNECT has no body, so the parser must not expect one.
    parser.skip(true);
    parser.header_limit(64 * 1024);
    boost::beast::flat_buffer buffer;
    while (!parser.is_header_done()) {
        // One byte at a time would be slow; the proxy sends nothing after its head until the
        // client speaks, so reading ahead takes no tunnel byte.
        auto space = buffer.prepare(4096);
        const std::size_t n = co_await read_some_on(socket, timer, space);
        if (n == 0) throw Error::unavailable("proxy closed the tunnel before answering");
        buffer.commit(n);
        boost::system::error_code ec;
        const std::size_t used = parser.put(buffer.data(), ec);
        buffer.consume(used);
        if (ec && ec != http::error::need_more) throw Error::unavailable("bad answer from proxy: " + ec.message());
    }
    const unsigned status = parser.get().result_int();
    if (status != 200) {
        throw Error::unavailable("proxy refused the tunnel: " + std::to_string(status) + " " +
                                 std::string(parser.get().reason()));
    }
}

}  // namespace

asio::awaitable<std::unique_ptr<HttpTransport>> open_transport(const Origin& target, const std::optional<Origin>& proxy,
                                                               asio::ssl::context& tls, std::shared_ptr<Timer> shared_timer) {
    Timer& timer = *shared_timer;
    tcp::socket socket = co_await connect_tcp(proxy ? *proxy : target, timer);
    // Plain HTTP needs no tunnel even with a proxy, since request_fut then names the whole URL in
    // the request.
    if (!target.tls()) co_return std::make_unique<StreamTransport<tcp::socket>>(std::move(socket), shared_timer);
    // Comes before the TLS stream takes the socket: CONNECT is meant for the proxy and goes out in
    // clear, while the handshake runs through the tunnel with the target.
    if (proxy) co_await open_tunnel(socket, target, timer);
    asio::ssl::stream<tcp::socket> stream(std::move(socket), tls);
    // The name the certificate must carry, and the name sent for virtual hosting.
    stream.set_verify_callback(asio::ssl::host_name_verification(target.host));
    if (!SSL_set_tlsext_host_name(stream.native_handle(), target.host.c_str())) {
        throw Error::unavailable("TLS set-up failed for " + target.host);
    }
    auto [ec] = co_await within_limit(timer, stream.async_handshake(asio::ssl::stream_base::client,
                                                                    asio::as_tuple(asio::use_awaitable)),
                                      "in the TLS handshake");
    // A certificate that is not accepted ends here too, because verify_peer from
    // shared_tls_context makes the handshake fail.
    if (ec) throw Error::unavailable("error trying to connect: TLS handshake failed: " + ec.message());
    co_return std::make_unique<StreamTransport<asio::ssl::stream<tcp::socket>>>(std::move(stream), shared_timer);
}

}  // namespace orvex::core::detail
