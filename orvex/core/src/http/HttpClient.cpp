// The HTTP client over Beast's response parser and our own byte streams (HttpTransport). A request
// takes an idle pooled connection of its origin or opens one, writes the request, reads the head
// and hands the caller a body that reads on from the same connection; a body read to its end gives
// the connection back to the pool when the server keeps it alive.
#include "orvex/core/src/http/HttpClient.h"

#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/url/parse.hpp>

#include <atomic>
#include <map>
#include <mutex>

#include "orvex/core/src/config/Log.h"
#include "orvex/core/src/error/Error.h"
#include "orvex/core/src/http/HttpClientError.h"
#include "orvex/core/src/http/HttpTransport.h"
#include "orvex/core/src/http/RateLimiter.h"
#include "orvex/core/src/http/RetryAfter.h"
#include "orvex/core/src/runtime/Runtime.h"

namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace orvex::core {
namespace detail {
namespace {

constexpr std::size_t read_chunk = 16 * 1024;
constexpr std::size_t body_piece = 64 * 1024;

const std::shared_ptr<spdlog::logger>& http_client_log() {
    static const auto logger = core::logger("orvex_core::http_client");
    return logger;
}

// Refuses an empty text, control bytes, blanks, separators and non-ASCII bytes. A blank or colon
// inside a name would change where the server sees it end. The unsigned char keeps bytes from 128
// up from turning negative.
bool is_token(std::string_view text) {
    if (text.empty()) return false;
    for (unsigned char c : text) {
        if (c <= 32 || c >= 127 || std::string_view("\"(),/:;<=>?@[\\]{}").find(static_cast<char>(c)) != std::string_view::npos)
            return false;
    }
    return true;
}

// Empty values, tabs and bytes from 128 up pass. CR and LF do not: request_fut joins values into
// the request as they are, so a line break would start a new header line.
bool is_field_value(std::string_view text) {
    for (unsigned char c : text) {
        if ((c < 32 && c != '\t') || c == 127) return false;
    }
    return true;
}

// The TLS context of every client that trusts the same certificates. Loading the system's trusted
// roots decodes the whole bundle (tens of milliseconds), so it is done once per process rather
// than once per client. A test's extra certificate file is told apart by its path, size and time
// of change, so a file written anew is read again. Throws what loading throws.
std::shared_ptr<asio::ssl::context> shared_tls_context(const std::optional<std::filesystem::path>& extra_ca) {
    // Without an extra file the key is the same for every client, so they share one entry. With ec
    // passed, a file that is not there does not throw here; load_verify_file reports it below.
    std::string key;
    if (extra_ca) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(*extra_ca, ec);
        const auto changed = std::filesystem::last_write_time(*extra_ca, ec);
        key = extra_ca->string() + '\n' + std::to_string(size) + '\n' +
              std::to_string(changed.time_since_epoch().count());
    }
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<asio::ssl::context>> contexts;  // guarded by mutex
    std::lock_guard lock(mutex);
    auto& context = contexts[key];
    if (!context) {
        // Built in a local and stored only when complete. If loading throws, the map entry stays
        // null and the next call with this key tries again.
        auto made = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
        made->set_default_verify_paths();
        if (extra_ca) made->load_verify_file(extra_ca->string());
        made->set_verify_mode(asio::ssl::verify_peer);
        context = std::move(made);
    }
    return context;
}

// What request_fut prepares before anything is sent.
struct Prepared {
    Origin origin;
    std::string bytes;  // the whole request as written
    bool head = false;
};

Origin origin_of(const std::string& url, bool for_proxy) {
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed) throw Error::invalid_argument("invalid URI " + debug_quote(url) + ": " + parsed.error().message());
    Origin origin;
    origin.scheme = parsed->scheme();
    if (origin.scheme != "http" && origin.scheme != "https")
        throw Error::invalid_argument("unsupported URI scheme " + debug_quote(origin.scheme));
    origin.host = parsed->host_address();
    if (origin.host.empty()) throw Error::invalid_argument("URI without a host: " + debug_quote(url));
    origin.port = parsed->has_port() ? parsed->port_number() : (origin.tls() ? 443 : 80);
    // port_number gives 0 for an empty port or one too large for 16 bits, such as 70000, so this
    // one test refuses these along with a written 0.
    if (parsed->has_port() && origin.port == 0 && !for_proxy)
        throw Error::invalid_argument("invalid port in URI " + debug_quote(url));
    return origin;
}

}  // namespace

// A pooled connection and what was read past the last answer.
struct Connection {
    std::unique_ptr<HttpTransport> transport;
    boost::beast::flat_buffer buffer;
    Timer::clock::time_point idle_since{};
};

// State shared by the calls of one HttpClient. It must be owned by a shared_ptr, since send uses
// shared_from_this and weak_from_this. Across threads, idle is guarded by its mutex, opened is
// atomic, and tls, proxy and build_failure are written inside call_once and only read after it.
struct HttpClientImpl : std::enable_shared_from_this<HttpClientImpl> {
    // timer reads options, and limiter takes *timer. Members are initialised in the order of their
    // declaration, so options, timer and limiter must stay declared in that order.
    HttpClientImpl(std::optional<std::string> proxy, HttpClientOptions opts)
        : proxy_url(std::move(proxy)),
          options(std::move(opts)),
          timer(options.timer ? options.timer
                              : (Runtime::current() ? Runtime::current()->shared_timer() : real_timer())),
          limiter(*timer),
          agent(core::user_agent()) {}

    // Builds the TLS context and reads the proxy address, once.
    void build_pool() {
        // A failure is stored rather than thrown from the lambda, because call_once runs again
        // after an exception. This way each later call gets the same error without a new attempt.
        std::call_once(built, [&] {
            try {
                tls = shared_tls_context(options.extra_ca_file);
                if (proxy_url) proxy = origin_of(*proxy_url, true);
            } catch (const Error& e) {
                build_failure = std::make_exception_ptr(e);
            } catch (const std::exception& e) {
                build_failure = std::make_exception_ptr(Error::unavailable(std::string("TLS set-up failed: ") + e.what()));
            }
        });
        if (build_failure) std::rethrow_exception(build_failure);
    }

    // Takes the connection given back last, the one least likely to have been closed by the
    // server. One that has been idle for http_pool_idle or longer is destroyed and the next is
    // tried; null means that the caller must open one.
    std::unique_ptr<Connection> take_idle(const std::string& key) {
        std::lock_guard lock(mutex);
        auto found = idle.find(key);
        if (found == idle.end()) return nullptr;
        auto& list = found->second;
        const auto now = timer->now();
        while (!list.empty()) {
            auto connection = std::move(list.back());
            list.pop_back();
            if (now - connection->idle_since < http_pool_idle) return connection;
        }
        return nullptr;
    }

    void give_back(const std::string& key, std::unique_ptr<Connection> connection) {
        connection->idle_since = timer->now();
        connection->transport->idle();
        std::lock_guard lock(mutex);
        idle[key].push_back(std::move(connection));
    }

    // build_pool must have run without failing, as *tls is read here; request_fut calls it before
    // send. The counter goes up only for a connection that was fully set up.
    asio::awaitable<std::unique_ptr<Connection>> open(const Origin& origin) {
        auto connection = std::make_unique<Connection>();
        connection->transport = co_await open_transport(origin, proxy, *tls, timer);
        opened.fetch_add(1, std::memory_order_relaxed);
        co_return connection;
    }

    asio::awaitable<HttpResponse> send(Prepared prepared);

    const std::optional<std::string> proxy_url;
    const HttpClientOptions options;
    const std::shared_ptr<Timer> timer;
    RateLimiter limiter;
    const std::string agent;
    std::once_flag built;
    std::shared_ptr<asio::ssl::context> tls;  // set once by build_pool, shared with other clients
    std::optional<Origin> proxy;               // set once by build_pool
    std::exception_ptr build_failure;          // set once by build_pool
    std::atomic<std::size_t> opened{0};
    std::mutex mutex;
    std::map<std::string, std::vector<std::unique_ptr<Connection>>> idle;  // guarded by mutex
};

// What one answer needs until its body ends. send makes a new one for each attempt, since a parser
// handles a single message, and then hands it to HttpBody. The same parser goes on from the head
// into the body. A null connection means that it was given back or closed.
struct HttpBodyState {
    std::unique_ptr<Connection> connection;
    http::response_parser<http::buffer_body> parser;
    std::weak_ptr<HttpClientImpl> client;
    std::string pool_key;
    bool done = false;

    // Gives the connection back when the server keeps it.
    void finish() {
        done = true;
        // A body may outlive its client. The lock then gives null, and the connection is closed
        // because there is no pool left to take it.
        auto owner = client.lock();
        if (owner && parser.keep_alive() && connection) {
            owner->give_back(pool_key, std::move(connection));
        } else if (connection) {
            connection->transport->close();
        }
        connection.reset();
    }
};

namespace {

[[noreturn]] void throw_cut() { throw Error::data_loss("connection closed before message completed"); }

// Reads the answer head. `any_byte` tells whether the server sent anything at all.
asio::awaitable<void> read_head(HttpBodyState& state, bool& any_byte) {
    auto& buffer = state.connection->buffer;
    for (;;) {
        if (buffer.size() > 0) {
            boost::system::error_code ec;
            // Body bytes that came with the head stay in the buffer, where HttpBody::next finds
            // them. An incomplete part of the head also stays there until the next read adds to
            // it.
            const std::size_t used = state.parser.put(buffer.data(), ec);
            buffer.consume(used);
            if (state.parser.is_header_done()) co_return;
            if (ec && ec != http::error::need_more) throw Error::internal("invalid HTTP response head: " + ec.message());
            // When put took something and more is left, that is parsed before another read; the
            // server may already have sent everything, and a read would then wait in vain.
            if (used > 0 && buffer.size() > 0) continue;
        }
        const std::size_t n = co_await state.connection->transport->read_some(buffer.prepare(read_chunk));
        if (n == 0) throw_cut();
        any_byte = true;
        buffer.commit(n);
    }
}

}  // namespace

asio::awaitable<HttpResponse> HttpClientImpl::send(Prepared prepared) {
    auto keep = shared_from_this();
    const std::string key = prepared.origin.key();
    for (int attempt = 0;; ++attempt) {
        auto connection = attempt == 0 ? take_idle(key) : nullptr;
        const bool reused = connection != nullptr;
        if (!connection) connection = co_await open(prepared.origin);
        auto state = std::make_unique<HttpBodyState>();
        state->connection = std::move(connection);
        state->client = weak_from_this();
        state->pool_key = key;
        state->parser.body_limit(boost::none);
        state->parser.header_limit(64 * 1024);
        // The answer to HEAD can announce a length without a body following; without skip the
        // parser would wait for those bytes.
        if (prepared.head) state->parser.skip(true);
        bool any_byte = false;
        try {
            co_await state->connection->transport->write(asio::buffer(prepared.bytes));
            co_await read_head(*state, any_byte);
        } catch (const Error& e) {
            // A pooled connection that the server closed while it was idle: replaced once.
            const bool closed = e.kind() == ErrorKind::DataLoss || e.kind() == ErrorKind::Aborted ||
                                e.kind() == ErrorKind::Unavailable;
            // DataLoss comes from throw_cut, Aborted and Unavailable from a failed read or write.
            // Once a byte has come in, the answer itself was cut, so the request is not repeated.
            // The second round does not look in the pool, so reused is false there and the loop
            // ends after two rounds at most.
            if (reused && !any_byte && closed) {
                http_client_log()->debug("pooled connection was closed, opening another");
                continue;
            }
            throw;
        }
        HttpResponse response;
        const auto& head = state->parser.get();
        response.status = static_cast<std::uint16_t>(head.result_int());
        response.reason = std::string(head.reason());
        for (const auto& field : head) response.headers.add(std::string(field.name_string()), std::string(field.value()));
        // An answer without a body, such as 204, is complete with its head, so the connection is
        // released now and the first next() reports the end.
        if (state->parser.is_done()) state->finish();
        response.body = HttpBody(std::move(state));
        co_return response;
    }
}

}  // namespace detail

// ---- HttpBody ------------------------------------------------------------------------------

HttpBody::HttpBody() = default;
HttpBody::HttpBody(std::unique_ptr<detail::HttpBodyState> state) : state_(std::move(state)) {}
HttpBody::HttpBody(HttpBody&&) noexcept = default;
HttpBody& HttpBody::operator=(HttpBody&&) noexcept = default;
HttpBody::~HttpBody() {
    // Dropped before its end: the connection cannot be reused.
    if (state_ && state_->connection) state_->connection->transport->close();
}

asio::awaitable<std::optional<std::vector<std::uint8_t>>> HttpBody::next() {
    if (!state_ || state_->done) co_return std::nullopt;
    auto& state = *state_;
    auto& buffer = state.connection->buffer;
    // A body of announced length needs no bigger piece than what is left of it.
    std::size_t piece_size = detail::body_piece;
    // With 300 bytes left the piece is 300 bytes instead of 65536. A chunked body has no such
    // number and keeps the full size.
    if (const auto left = state.parser.content_length_remaining(); left && *left > 0 && *left < piece_size) {
        piece_size = static_cast<std::size_t>(*left);
    }
    std::vector<std::uint8_t> piece(piece_size);
    for (;;) {
        auto& body = state.parser.get().body();
        // The parser writes through data and lowers size as it goes, so what is missing from size
        // afterwards is what it produced: 65536 minus 60000 left makes 5536. Both are set anew in
        // each round.
        body.data = piece.data();
        body.size = piece.size();
        boost::system::error_code ec = http::error::need_more;
        if (buffer.size() > 0) {
            ec = {};
            const std::size_t used = state.parser.put(buffer.data(), ec);
            buffer.consume(used);
        }
        const std::size_t produced = piece.size() - body.size;
        // need_buffer says that the piece is full, which is no failure; the remaining bytes wait
        // for the next call.
        if (ec == http::error::need_buffer) ec = {};
        if (ec && ec != http::error::need_more) throw Error::internal("invalid HTTP response body: " + ec.message());
        // finish comes before the last piece is returned, so the connection is free while the
        // caller still works on that piece. The next call sees done and reports the end.
        if (state.parser.is_done()) {
            state.finish();
            if (produced == 0) co_return std::nullopt;
        }
        if (produced > 0) {
            piece.resize(produced);
            co_return piece;
        }
        if (ec == http::error::need_more) {
            const std::size_t n = co_await state.connection->transport->read_some(buffer.prepare(detail::read_chunk));
            // The server closed. put_eof accepts that only for a body that has neither a length
            // nor chunks and so ends with the connection; 40 of 100 announced bytes make it an
            // error.
            if (n == 0) {
                body.data = nullptr;
                body.size = 0;
                boost::system::error_code eof;
                state.parser.put_eof(eof);
                if (eof || !state.parser.is_done()) {
                    state.connection->transport->close();
                    state.connection.reset();
                    state.done = true;
                    detail::throw_cut();
                }
                state.finish();
                co_return std::nullopt;
            }
            buffer.commit(n);
        }
    }
}

asio::awaitable<std::vector<std::uint8_t>> HttpBody::read_all(std::size_t limit) {
    std::vector<std::uint8_t> all;
    while (auto piece = co_await next()) {
        // The size of all never grows past limit, so the subtraction cannot wrap. With a limit of
        // 100 and 60 bytes held, a piece of 50 is more than the 40 left and fails before it is
        // added.
        if (piece->size() > limit - all.size()) {
            if (state_ && state_->connection) state_->connection->transport->close();
            if (state_) state_->connection.reset();
            throw Error::unknown("response body exceeds the limit of " + std::to_string(limit) + " bytes");
        }
        if (all.empty()) {
            all = std::move(*piece);
        } else {
            all.insert(all.end(), piece->begin(), piece->end());
        }
    }
    co_return all;
}

asio::awaitable<std::optional<HttpResponse>> HttpResponseStream::next() {
    if (!pending_) co_return std::nullopt;
    // Taken out before the await, so a second call gives nothing even when the first is still
    // running or has thrown.
    auto pending = std::move(*pending_);
    pending_.reset();
    co_return co_await std::move(pending);
}

// ---- HttpClient ----------------------------------------------------------------------------

HttpClient::HttpClient(std::optional<std::string> proxy_url, HttpClientOptions options)
    : impl_(std::make_shared<detail::HttpClientImpl>(std::move(proxy_url), std::move(options))) {}

HttpClient::~HttpClient() = default;

const std::string& HttpClient::user_agent() const noexcept { return impl_->agent; }
const std::optional<std::string>& HttpClient::proxy_url() const noexcept { return impl_->proxy_url; }
std::size_t HttpClient::connections_opened() const noexcept { return impl_->opened.load(std::memory_order_relaxed); }

std::optional<std::chrono::milliseconds> HttpClient::get_retry_after(const HttpHeaders& headers) const {
    return core::get_retry_after(headers, *impl_->options.clocks);
}

// Not a coroutine, so the checks, the rate limit and build_pool run in the call itself and throw
// from it; only send waits for the await. The order counts: a malformed request is refused before
// it reaches the limiter.
asio::awaitable<HttpResponse> HttpClient::request_fut(HttpRequest request) {
    using detail::is_field_value;
    using detail::is_token;
    if (!request.headers.contains("User-Agent")) request.headers.add("User-Agent", impl_->agent);
    detail::Prepared prepared;
    prepared.origin = detail::origin_of(request.url, false);
    if (!is_token(request.method)) throw Error::invalid_argument("invalid HTTP method " + debug_quote(request.method));
    for (const auto& [name, value] : request.headers.fields()) {
        if (!is_token(name)) throw Error::invalid_argument("invalid HTTP header name " + debug_quote(name));
        if (!is_field_value(value)) throw Error::invalid_argument("invalid HTTP header value for " + name);
    }
    impl_->limiter.acquire(rate_limit_key(prepared.origin.host));
    // Has to come before impl_->proxy is read below, since this call sets it.
    impl_->build_pool();

    // Plain HTTP through a proxy names the whole URL; everything else names the path.
    std::string target;
    if (impl_->proxy && !prepared.origin.tls()) {
        target = request.url;
    } else {
        auto parsed = boost::urls::parse_uri(request.url);
        target = std::string(parsed->encoded_target());
        // A URL with no path but the query x=1 has the target ?x=1, which becomes /?x=1.
        if (target.empty() || target.front() != '/') target.insert(0, "/");
    }
    prepared.head = request.method == "HEAD";
    std::string& out = prepared.bytes;
    out.reserve(256 + request.body.size());
    out += request.method + " " + target + " HTTP/1.1\r\n";
    if (!request.headers.contains("Host")) out += "Host: " + prepared.origin.host_header() + "\r\n";
    for (const auto& [name, value] : request.headers.fields()) out += name + ": " + value + "\r\n";
    // A POST or PUT with an empty body still gets a length of 0, so the server need not guess
    // whether a body follows. A GET without a body gets no such line.
    if (!request.headers.contains("Content-Length") &&
        (!request.body.empty() || request.method == "POST" || request.method == "PUT")) {
        out += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
    }
    out += "\r\n";
    out.append(request.body.begin(), request.body.end());
    return impl_->send(std::move(prepared));
}

HttpResponseStream HttpClient::request_stream(HttpRequest request) {
    return HttpResponseStream(request_fut(std::move(request)));
}

asio::awaitable<std::vector<std::uint8_t>> HttpClient::send_with_rate_limit_retry(HttpRequest request,
                                                                                 std::size_t body_limit) {
    detail::http_client_log()->debug("Requesting {}", request.url);
    for (;;) {
        // Passes a copy, as the request may be needed again. Each round goes through the limiter
        // anew and can be refused there.
        HttpResponse response = co_await request_fut(request);
        if (response.status == 429) {
            // The wait is rounded down for the log only: 1500 ms is logged as 1 second but slept
            // in full. Without a usable hint a 429 falls through to the status error below.
            if (auto wait = get_retry_after(response.headers)) {
                detail::http_client_log()->warn("Rate limited by service, retrying in {} seconds...",
                                    std::chrono::duration_cast<std::chrono::seconds>(*wait).count());
                co_await impl_->timer->sleep_for(*wait);
                continue;
            }
        }
        if (response.status < 200 || response.status > 299) throw Error(HttpClientError(response.status));
        co_return co_await response.body.read_all(body_limit);
    }
}

}  // namespace orvex::core
