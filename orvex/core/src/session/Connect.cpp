// Session::connect and the access-point openers.
#include "orvex/core/src/session/Connect.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <spdlog/spdlog.h>

#include "orvex/core/src/apresolve/ApResolver.h"
#include "orvex/core/src/cache/Cache.h"
#include "orvex/core/src/config/Log.h"
#include "orvex/core/src/connection/Authentication.h"
#include "orvex/core/src/connection/ProxyHead.h"
#include "orvex/core/src/runtime/Runtime.h"
#include "orvex/core/src/session/Dispatch.h"
#include "orvex/core/src/session/SessionInternal.h"

namespace asio = boost::asio;
using asio::ip::tcp;

namespace orvex::core {
namespace {

// The largest proxy answer head accepted.
constexpr std::size_t max_proxy_head = 64 * 1024;

// Wraps the IoError in Error, the type that the retry loops below catch. Being [[noreturn]], it
// can end a switch case without a break.
[[noreturn]] void throw_io(IoCategory category, std::string text) { throw Error(IoError(category, std::move(text))); }

// Calls on_expiry after the limit unless cancel() or destruction comes first. The sleeping
// coroutine shares the timer, the flag and the signal, so it may outlive this object. Expiry and
// cancel() both clear the flag, and whichever does so first wins. The flag is a plain bool, so
// cancel() must not run at the same time as the sleeper.
class TimerDeadline final : public Deadline {
public:
    TimerDeadline(asio::any_io_executor executor, std::shared_ptr<Timer> timer)
        : executor_(std::move(executor)), timer_(std::move(timer)) {}
    ~TimerDeadline() override { cancel(); }
    void start(std::chrono::milliseconds limit, std::function<void()> on_expiry) override {
        // A new flag for each start, so a sleeper from an earlier start keeps looking at its own.
        armed_ = std::make_shared<bool>(true);
        // The signal lives until the sleeper has ended, whenever the deadline goes.
        asio::co_spawn(executor_,
                       [timer = timer_, limit, armed = armed_, on_expiry = std::move(on_expiry)]() -> asio::awaitable<void> {
                           // A cancelled sleep throws here and skips the rest; the completion
                           // handler below swallows that exception.
                           co_await timer->sleep_for(limit);
                           // Needed when the sleep had already ended as cancel() ran: the signal
                           // then comes too late and only the flag holds back on_expiry.
                           if (!*armed) co_return;
                           *armed = false;
                           on_expiry();
                       },
                       asio::bind_cancellation_slot(signal_->slot(), [signal = signal_](std::exception_ptr) {}));
    }
    void cancel() noexcept override {
        // Does nothing before start(), after expiry or on a second call, so the destructor can
        // call it unconditionally.
        if (!armed_ || !*armed_) return;
        *armed_ = false;
        signal_->emit(asio::cancellation_type::terminal);
    }

private:
    asio::any_io_executor executor_;
    std::shared_ptr<Timer> timer_;
    std::shared_ptr<asio::cancellation_signal> signal_ = std::make_shared<asio::cancellation_signal>();
    std::shared_ptr<bool> armed_;
};

// Tries the resolved addresses one after another and returns the first socket that connects. If
// none does, the error of the last address is the one thrown.
asio::awaitable<tcp::socket> connect_any(const std::string& host, std::uint16_t port) {
    auto executor = co_await asio::this_coro::executor;
    tcp::resolver resolver(executor);
    auto [rec, endpoints] = co_await resolver.async_resolve(host, std::to_string(port), asio::as_tuple(asio::use_awaitable));
    if (rec) throw Error(io_error_from(rec, "resolve"));
    // Past this check the loop runs at least once, so `last` holds a real error whenever the final
    // throw is reached.
    if (endpoints.empty()) throw_io(IoCategory::InvalidInput, "could not resolve to any address");
    boost::system::error_code last;
    for (const auto& endpoint : endpoints) {
        // Each address gets a fresh socket; a failed one is closed as it leaves the scope.
        tcp::socket socket(executor);
        auto [ec] = co_await socket.async_connect(endpoint.endpoint(), asio::as_tuple(asio::use_awaitable));
        if (!ec) co_return socket;
        last = ec;
    }
    throw Error(io_error_from(last, "connect"));
}

}  // namespace

std::string proxy_for_log(const std::string& proxy) {
    auto parsed = boost::urls::parse_uri(proxy);
    // Text that does not parse is not logged at all, since the user name and password could not be
    // cut out of it.
    if (!parsed) return "<invalid proxy URL>";
    boost::urls::url shown(*parsed);
    shown.remove_userinfo();
    return std::string(shown.buffer());
}

DeadlineFactory timer_deadlines(std::shared_ptr<Timer> timer) {
    return [timer](const asio::any_io_executor& executor) { return std::make_unique<TimerDeadline>(executor, timer); };
}

// Takes its strings by value because the coroutine frame must own them across the waits;
// connect_any only refers to them.
asio::awaitable<tcp::socket> open_ap_stream(std::string host, std::uint16_t port, std::optional<std::string> proxy) {
    if (!proxy) co_return co_await connect_any(host, port);
    const auto log = logger("orvex_core::socket");
    log->info("Using proxy \"{}\"", proxy_for_log(*proxy));
    auto parsed = boost::urls::parse_uri(*proxy);
    if (!parsed) throw_io(IoCategory::Other, "invalid proxy URL: " + parsed.error().message());
    const std::string proxy_host = parsed->host_address();
    std::uint16_t proxy_port = 0;
    // An explicit port wins, otherwise the scheme gives 80 or 443. With any other scheme the port
    // stays 0 and is refused below.
    if (parsed->has_port()) proxy_port = parsed->port_number();
    else if (parsed->scheme() == "http") proxy_port = 80;
    else if (parsed->scheme() == "https") proxy_port = 443;
    if (proxy_host.empty() || proxy_port == 0) throw_io(IoCategory::Other, "proxy URL without a host or a known port");
    tcp::socket socket = co_await connect_any(proxy_host, proxy_port);

    const std::string request = "CONNECT " + host + ":" + std::to_string(port) + " HTTP/1.1\r\n\r\n";
    auto [wec, written] = co_await asio::async_write(socket, asio::buffer(request), asio::as_tuple(asio::use_awaitable));
    if (wec) throw Error(io_error_from(wec, "write"));
    // Starts as large as the request and grows by 100 bytes whenever it is full. A 10-character
    // host with port 443 makes a 35-byte request, so the sizes run 35, 135, 235 and so on.
    std::vector<std::uint8_t> buffer(request.size(), 0);
    std::size_t filled = 0;
    for (;;) {
        auto [rec, n] = co_await socket.async_read_some(asio::buffer(buffer.data() + filled, buffer.size() - filled),
                                                        asio::as_tuple(asio::use_awaitable));
        // The buffer has free room at each read, because a full one is enlarged first; zero bytes
        // without an error therefore count as the end of the stream.
        if (rec == asio::error::eof || (!rec && n == 0)) throw_io(IoCategory::Other, "Early EOF from proxy");
        if (rec) throw Error(io_error_from(rec, "read"));
        filled += n;
        // Parses from the first byte after each read, so a head split over several reads is
        // recognised once its last piece arrives.
        const ProxyHead head = parse_proxy_head(std::span(buffer.data(), filled));
        switch (head.state) {
        case ProxyHead::State::Invalid: throw_io(IoCategory::Other, head.error);
        case ProxyHead::State::Complete:
            if (!head.status) throw_io(IoCategory::Other, "Malformed response from proxy");
            if (*head.status == 200) co_return socket;
            throw_io(IoCategory::Other, "Proxy responded with " + std::to_string(*head.status) + ": " +
                                            head.reason.value_or("no reason"));
        case ProxyHead::State::Partial:
            if (filled == buffer.size()) {
                // Checked before growing, so the buffer never passes the limit: a full one of
                // 65535 bytes would need 65635, more than 65536, and fails here.
                if (buffer.size() + 100 > max_proxy_head) {
                    throw_io(IoCategory::Other, "proxy answer head exceeds " + std::to_string(max_proxy_head) + " bytes");
                }
                buffer.resize(buffer.size() + 100, 0);
            }
            break;
        }
    }
}

asio::awaitable<ApConnection> open_ap_connection(std::string host, std::uint16_t port, std::optional<std::string> proxy,
                                                 std::uint8_t max_retries, HandshakeOptions options) {
    const auto log = logger("orvex_core::connection");
    // With max_retries 1 there are two attempts: the first fails at retries 0 and loops, the
    // second fails at retries 1 and throws. There is no pause between them, and exceptions other
    // than Error are not retried.
    for (std::uint8_t retries = 0;; ++retries) {
        std::optional<Error> failure;
        try {
            tcp::socket socket = co_await open_ap_stream(host, port, proxy);
            log->debug("Connection to AP established.");
            co_return co_await handshake(std::move(socket), options);
        } catch (const Error& e) {
            failure = e;
        }
        log->debug("Connection to \"{}:{}\" failed: {}", host, port, failure->display());
        if (retries >= max_retries) throw *failure;
        log->debug("Retry access point...");
    }
}

// Logs in at an access point, moving to another after a failure, then records the user and
// credentials and starts the two tasks that serve the connection. Session state is touched only
// once a login has succeeded. An Error from the resolver lies outside the try block and ends
// connect() at once.
asio::awaitable<void> Session::connect(Credentials credentials, bool store_credentials) const {
    const auto log = logger("orvex_core::session");
    HandshakeOptions handshake_options;
    if (inner_->options.server_key) handshake_options.server_key = *inner_->options.server_key;
    // Deadlines given in the options replace those on the run time's timer; the same factory
    // serves the key exchange and the login.
    handshake_options.deadlines = inner_->options.deadlines ? inner_->options.deadlines : timer_deadlines(runtime().shared_timer());
    const auto deadlines = handshake_options.deadlines;
    const auto& proxy = config().proxy;
    const auto& device_id = config().device_id;

    int failures = 0;
    std::optional<ApConnection> connection;
    Credentials reusable;
    // The resolver is asked once for the whole login; later attempts reuse its entries.
    ResolveOnce resolved;
    for (;;) {
        const auto [host, port] = co_await apresolver()->resolve_endpoint("accesspoint", &resolved);
        log->info("Connecting to AP \"{}:{}\"", host, port);
        std::optional<Error> failure;
        try {
            ApConnection first = co_await open_ap_connection(host, port, proxy, 1, handshake_options);
            reusable = co_await authenticate_with_ap(first, credentials, device_id, std::chrono::seconds(5), deadlines);
            // The token login only yields reusable credentials; the connection that is kept comes
            // from a second login with those. If the second step fails, the whole attempt counts
            // as one failure and the next one starts again from the caller's credentials.
            if (credentials.auth_type == AuthType::AUTHENTICATION_SPOTIFY_TOKEN) {
                log->trace("Reconnect using stored credentials as token authed sessions cannot use keymaster.");
                first.close();
                ApConnection second = co_await open_ap_connection(host, port, proxy, 1, handshake_options);
                reusable = co_await authenticate_with_ap(second, reusable, device_id, std::chrono::seconds(5), deadlines);
                connection.emplace(std::move(second));
            } else {
                connection.emplace(std::move(first));
            }
        } catch (const Error& e) {
            failure = e;
        }
        if (!failure) break;
        // Five failures may each lead to another access point; the sixth is thrown whatever its
        // kind.
        if (++failures == 6) {
            log->error("Tried too many access points");
            throw *failure;
        }
        const auto* auth = failure->find<AuthenticationError>();
        if (auth && auth->kind() == AuthenticationError::Kind::LoginFailed) {
            // A refused login would be refused elsewhere too, so it ends the loop unless the
            // server itself asks for another access point. Failures that are not a refused login
            // go on to the next one.
            if (auth->code() != LoginErrorCode::TryAnotherAP) throw *failure;
            log->warn("Instructed to try another access point...");
        } else {
            log->warn("Try another access point...");
        }
    }

    // The placeholder is stored as the session's user name too, not just logged.
    const std::string name = reusable.username.value_or("UNKNOWN");
    log->info("Authenticated as '{}' !", name);
    set_username(name);
    set_auth_data(reusable.auth_data);
    if (cache() && store_credentials) {
        const auto stored = cache()->credentials();
        // Writes to the cache only when the credentials differ from the stored ones.
        if (!stored || *stored != reusable) cache()->save_credentials(reusable);
    }

    auto queue = std::make_shared<SendQueue>();
    {
        // Check and assignment share one lock, so of two concurrent connects only one can install
        // its sender; the other throws before any task is started.
        std::lock_guard lock(inner_->sender_mutex);
        if (inner_->sender) throw Error(SessionError::not_connected());
        inner_->sender = std::make_shared<QueueSender>(queue);
    }
    // Shared by both tasks, so the connection lives until the later of them has ended.
    auto shared = std::make_shared<ApConnection>(std::move(*connection));
    // Both tasks share one strand: the connection's two halves are used from it alone.
    auto strand = runtime().make_strand();
    // Makes the completion handler that logs how a task ended. It keeps only the pointer to the
    // name, so callers must pass text that outlives the task, such as a literal. An exception
    // stops here and reaches nobody else.
    auto ended = [](const char* which) {
        return [which](std::exception_ptr e) {
            if (!e) return;
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& failure) {
                logger("orvex_core::session")->debug("{} ended: {}", which, failure.what());
            }
        };
    };
    // The tasks get weak session handles, so running them does not keep the session alive.
    asio::co_spawn(strand, send_task(queue, shared, weak()), ended("send task"));
    asio::co_spawn(strand, receive_loop(weak(), shared, runtime().shared_timer(), *inner_->options.clocks),
                   ended("receive loop"));
}

}  // namespace orvex::core
