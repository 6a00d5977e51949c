// The session's one HTTPS client. Every web request of orvex goes through it: it gives each
// request the program's User-Agent, limits how fast requests go to one domain (failing at once
// when the local limit is reached), keeps a pool of HTTP/1.1 keep-alive connections per origin
// (idle ones closed after 90 s) and retries a 429 answer when the service's wait hint is short.
//
// TLS checks the server's certificate against the system's trusted roots and its host name, and
// sends the host name (SNI). With a proxy, HTTPS goes through a CONNECT tunnel and plain HTTP is
// sent to the proxy in absolute form.
//
// Time limits: every phase of a request (name lookup, connect, TLS, proxy tunnel, writing, each
// read) fails with DeadlineExceeded after 30 s without progress, measured on the run time's Timer.
// Failures: refused connections and TLS failures are Unavailable, a body cut short is DataLoss, a
// malformed answer head is Internal.
//
// This header carries no HTTP library type, so it may be included widely.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvex/core/src/date/Clock.h"
#include "orvex/core/src/http/HttpRecords.h"
#include "orvex/core/src/runtime/Timer.h"

namespace orvex::core {

// The largest body that a whole-body read accepts; beyond it the read fails with Unknown.
inline constexpr std::size_t max_whole_body = 64 * 1024 * 1024;
// How long a request phase may go without progress.
inline constexpr std::chrono::seconds http_progress_limit{30};
// How long a pooled connection may stay idle.
inline constexpr std::chrono::seconds http_pool_idle{90};

struct HttpClientOptions {
    // The time source of the limits above and of the rate limit. Null: the timer of the run time
    // current at construction, else the real one.
    std::shared_ptr<Timer> timer;
    // Clocks for the service's wait hints (wall clock).
    const Clocks* clocks = &system_clocks();
    // For tests only: one more certificate authority (PEM file) to trust.
    std::optional<std::filesystem::path> extra_ca_file;
};

namespace detail {
struct HttpBodyState;
struct HttpClientImpl;
}  // namespace detail

// The body of one response, read piece by piece. Move-only. Read by one task at a time. Once
// read to its end, the connection goes back to the pool; dropped before that, it is closed.
class HttpBody {
public:
    HttpBody();
    explicit HttpBody(std::unique_ptr<detail::HttpBodyState> state);
    HttpBody(HttpBody&&) noexcept;
    HttpBody& operator=(HttpBody&&) noexcept;
    ~HttpBody();

    // The next piece of the body, or nothing at its end. Throws Error: DataLoss when the server
    // closes before the announced end, DeadlineExceeded after 30 s without a byte, Internal for
    // a malformed body.
    boost::asio::awaitable<std::optional<std::vector<std::uint8_t>>> next();
    // The rest of the body; more than `limit` bytes fail with Unknown naming the limit.
    boost::asio::awaitable<std::vector<std::uint8_t>> read_all(std::size_t limit = max_whole_body);

private:
    std::unique_ptr<detail::HttpBodyState> state_;
};

struct HttpResponse {
    std::uint16_t status = 0;
    std::string reason;
    HttpHeaders headers;
    HttpBody body;
};

// A pending response as a stream of exactly one element.
class HttpResponseStream {
public:
    explicit HttpResponseStream(boost::asio::awaitable<HttpResponse> pending) : pending_(std::move(pending)) {}
    // The response the first time, nothing afterwards.
    boost::asio::awaitable<std::optional<HttpResponse>> next();

private:
    std::optional<boost::asio::awaitable<HttpResponse>> pending_;
};

class HttpClient {
public:
    // Makes no connection and cannot fail; a proxy address that is not a valid URL fails the
    // first request with InvalidArgument.
    explicit HttpClient(std::optional<std::string> proxy_url, HttpClientOptions options = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Prepares one request and returns the pending response (head and streaming body). The
    // User-Agent is added and the rate limit tested here, in the call, not when the result is
    // awaited: a refused request throws Error(ResourceExhausted) at once. No retry, but a pooled
    // connection that the server had closed before any answer byte is replaced once. Thread-safe.
    boost::asio::awaitable<HttpResponse> request_fut(HttpRequest request);
    // The same, as a stream of one element.
    HttpResponseStream request_stream(HttpRequest request);
    // Sends the request, waits out and repeats 429 answers with a usable wait hint of at most
    // 10 s, and returns the whole body of a success (200 to 299), at most `body_limit` bytes (a
    // longer one fails as HttpBody::read_all says). Other statuses throw Error with an
    // HttpClientError source. Thread-safe.
    boost::asio::awaitable<std::vector<std::uint8_t>> send_with_rate_limit_retry(HttpRequest request,
                                                                               std::size_t body_limit = max_whole_body);
    // The service's wait hint in a response's headers, against this client's wall clock.
    std::optional<std::chrono::milliseconds> get_retry_after(const HttpHeaders& headers) const;

    const std::string& user_agent() const noexcept;
    const std::optional<std::string>& proxy_url() const noexcept;
    // Connections opened so far (for tests and the benchmark). Thread-safe.
    std::size_t connections_opened() const noexcept;

private:
    std::shared_ptr<detail::HttpClientImpl> impl_;
};

}  // namespace orvex::core
