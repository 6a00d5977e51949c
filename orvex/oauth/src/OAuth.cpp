/*
 * Obtains an access token with the OAuth authorization code flow and PKCE. The builder checks the
 * URLs and fills a client; the client makes a fresh verifier and state, shows the authorization
 * URL, waits for the code, and posts code and verifier to the token endpoint. The code arrives
 * through a one-shot HTTP listener when the redirect URI names a loopback address, and otherwise
 * as a pasted line. The state ties the redirect to this request, and the verifier ties the
 * exchange to it. The blocking call does all the work; the awaitable one runs it on a thread of
 * its own.
 */
#include "orvex/oauth/src/OAuth.h"

#include <arpa/inet.h>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <fcntl.h>
#include <netdb.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "orvex/core/src/config/Log.h"
#include "orvex/core/src/json/JsonRecord.h"
#include "orvex/core/src/session/ProductInfo.h"
#include "orvex/oauth/src/OAuthReplies.h"

// POSIX leaves this declaration to the program. open_with_xdg passes it on so that the child sees
// the same environment, such as the display settings a browser needs.
extern char** environ;

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace orvex::oauth {
namespace {

// The static is initialised once even when several threads arrive together, which matters because
// the flow can run on detached threads.
const std::shared_ptr<spdlog::logger>& oauth_log() {
    static const auto logger = core::logger("orvex_oauth");
    return logger;
}

// The most a request line or a pasted line may hold.
constexpr std::size_t max_line = 8192;

// On Linux, error 98 reads "Address already in use (os error 98)".
std::string os_fault(int error) { return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")"; }

// `bytes` counts random bytes, not characters; the base64url text is longer. The result of
// RAND_bytes must be tested, since on failure the buffer could still hold its initial zeros and
// the text would be predictable.
std::string random_text(std::size_t bytes) {
    std::vector<unsigned char> buffer(bytes);
    if (RAND_bytes(buffer.data(), static_cast<int>(buffer.size())) != 1) throw std::runtime_error("secure random source failed");
    return core::base64url_encode(buffer);
}

// Drops the control characters (below 32, and 127 to 159) of UTF-8 text.
std::string without_controls(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 32 || c == 127) continue;
        if (c == 0xc2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9f) {
                ++i;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// Writes all of `text` in one write call where the pipe takes it; false on failure.
bool write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        // An interrupted write has taken nothing, so `done` stands and the same rest is offered
        // again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Blocks until xdg-open exits, which is why set_auth_url calls it from a separate thread. A
// program that cannot be started is ignored, as the URL is printed as well.
void open_with_xdg(const std::string& url) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child gets none of our standard streams (inside the plugin they are its pipes).
    for (int fd = 0; fd < 3; ++fd) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    // The argument array wants writable characters, hence local copies rather than the literal and
    // the const parameter.
    std::string program = "xdg-open";
    std::string target = url;
    char* argv[] = {program.data(), target.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawnp(&pid, "xdg-open", &actions, nullptr, argv, environ) == 0) {
        int status = 0;
        // Collects the child's exit status; without this it would stay behind as a zombie process.
        waitpid(pid, &status, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
}

// Lets Boost.URL escape the pairs on a placeholder URL of which only the query is used, then turns
// URL escaping into form escaping.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs) {
    boost::urls::url u("http://x/");
    for (const auto& [k, v] : pairs) u.params().append({k, v});
    std::string query(u.encoded_query());
    // Form encoding: a space is "+", and "+" itself is escaped.
    std::string out;
    // This pass has to come before the one for spaces, or the plus signs made from spaces would be
    // escaped too. The query a%20b+c becomes a%20b%2Bc and then a+b%2Bc. A literal "%20" in a
    // value arrives as %2520 and is not matched.
    for (char c : query) {
        if (c == '+') out += "%2B";
        else out += c;
    }
    for (auto at = out.find("%20"); at != std::string::npos; at = out.find("%20", at + 1)) out.replace(at, 3, "+");
    return out;
}

// One POST of a form; the status and body of the answer. Throws std::exception with the fault.
std::pair<unsigned, std::string> post_form(const std::string& url, const std::string& form, const OAuthOptions& options) {
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed) throw std::runtime_error("invalid token URL: " + parsed.error().message());
    const bool tls = parsed->scheme() == "https";
    // This form of the host carries no brackets around an IPv6 address, as the resolver expects.
    const std::string host = parsed->host_address();
    const std::string port = parsed->has_port() ? std::string(parsed->port()) : (tls ? "443" : "80");
    std::string target(parsed->encoded_path());
    if (target.empty()) target = "/";
    if (parsed->has_query()) target += "?" + std::string(parsed->encoded_query());
    const std::string host_field = parsed->has_port() ? host + ":" + port : host;

    asio::io_context io;
    asio::ssl::context context(asio::ssl::context::tls_client);
    context.set_default_verify_paths();
    // The extra file adds to the system's default authorities and does not replace them.
    if (options.extra_ca_file) context.load_verify_file(options.extra_ca_file->string());
    context.set_verify_mode(asio::ssl::verify_peer);
    const auto limit = options.exchange_limit;

    // The lambda and its coroutine refer to locals of post_form by reference. That holds because
    // io.run() below finishes the coroutine before the function returns.
    auto exchange = [&]() -> asio::awaitable<std::pair<unsigned, std::string>> {
        asio::ip::tcp::resolver resolver(io);
        auto endpoints = co_await resolver.async_resolve(host, port, asio::use_awaitable);
        http::request<http::string_body> request{http::verb::post, target, 11};
        request.set(http::field::host, host_field);
        request.set(http::field::content_type, "application/x-www-form-urlencoded");
        request.set(http::field::accept, "application/json");
        request.body() = form;
        // Derives Content-Length from the body, so it must follow the assignment of the body.
        request.prepare_payload();
        beast::flat_buffer buffer;
        http::response<http::string_body> response;
        if (tls) {
            beast::ssl_stream<beast::tcp_stream> stream(io, context);
            // verify_peer alone checks the certificate chain; this callback also requires the
            // certificate to match the host.
            stream.set_verify_callback(asio::ssl::host_name_verification(host));
            // The server name travels in the first handshake message, so it must be set before the
            // handshake starts.
            if (!SSL_set_tlsext_host_name(stream.native_handle(), host.c_str())) throw std::runtime_error("TLS set-up failed");
            // The deadline is renewed before each step, so the limit applies to connect,
            // handshake, write and read separately: with 10 seconds, these four may take up to 40
            // together.
            beast::get_lowest_layer(stream).expires_after(limit);
            co_await beast::get_lowest_layer(stream).async_connect(endpoints, asio::use_awaitable);
            beast::get_lowest_layer(stream).expires_after(limit);
            co_await stream.async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
            beast::get_lowest_layer(stream).expires_after(limit);
            co_await http::async_write(stream, request, asio::use_awaitable);
            beast::get_lowest_layer(stream).expires_after(limit);
            co_await http::async_read(stream, buffer, response, asio::use_awaitable);
        } else {
            beast::tcp_stream stream(io);
            stream.expires_after(limit);
            co_await stream.async_connect(endpoints, asio::use_awaitable);
            stream.expires_after(limit);
            co_await http::async_write(stream, request, asio::use_awaitable);
            stream.expires_after(limit);
            co_await http::async_read(stream, buffer, response, asio::use_awaitable);
        }
        co_return std::pair<unsigned, std::string>{response.result_int(), response.body()};
    };
    auto done = asio::co_spawn(io, exchange(), asio::use_future);
    // Returns once the coroutine has ended. An exception thrown inside it is kept in the future
    // and comes out of done.get().
    io.run();
    return done.get();
}

}  // namespace

// ---- URLs and codes ------------------------------------------------------------------------------

std::string pkce_challenge(const std::string& verifier) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    return core::base64url_encode(digest);
}

std::string ListenAddress::text() const {
    return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::optional<ListenAddress> get_socket_address(const std::string& redirect_uri) {
    auto parsed = boost::urls::parse_uri(redirect_uri);
    if (!parsed || parsed->scheme() != "http" || !parsed->has_port()) return std::nullopt;
    const std::string host = parsed->host_address();
    const std::string port(parsed->port());
    addrinfo hints{};
    // Without a socket type the lookup could list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return std::nullopt;
    // The last loopback address: the browser on this machine reaches it, nothing else does.
    std::optional<ListenAddress> chosen;
    for (auto* a = found; a; a = a->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        bool loopback = false;
        std::uint16_t number = 0;
        if (a->ai_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
            loopback = (ntohl(in->sin_addr.s_addr) >> 24) == 127;
            inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
            number = ntohs(in->sin_port);
        } else if (a->ai_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
            loopback = IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
            inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
            number = ntohs(in6->sin6_port);
        }
        // The address is kept as text of its own, so it outlives the list freed below.
        if (loopback) chosen = ListenAddress{text, number};
    }
    freeaddrinfo(found);
    return chosen;
}

namespace {

// Owns one descriptor and closes it on every way out, including the throws in
// get_authcode_listener. Copying is barred because two owners would close the same number twice.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// The first line of the request, read within `limit`: at most max_line bytes up to and including
// the first line feed, or what came before the end of the stream. Nothing on a failure.
std::optional<std::string> read_request_line(int fd, std::chrono::milliseconds limit) {
    // One deadline covers the whole line, so a sender that trickles single bytes does not extend
    // the time.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string line;
    char buffer[512];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The remainder is cut to whole milliseconds, so less than one counts as expired. The test
        // also keeps a negative value from poll, which would then wait without limit.
        if (left.count() <= 0) return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        // Peek, so that nothing past the line feed is taken.
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_PEEK);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        // The peer has closed its side; what came so far is returned, and it may be empty.
        if (n == 0) return line;
        const auto* end = static_cast<const char*>(std::memchr(buffer, '\n', static_cast<std::size_t>(n)));
        // With "GET / HTTP/1.1\r\nHost" peeked, 16 bytes are taken and "Host" stays in the socket.
        // Without a line feed everything peeked is taken and the loop goes on.
        const std::size_t take = end ? static_cast<std::size_t>(end - buffer + 1) : static_cast<std::size_t>(n);
        if (line.size() + take > max_line) return std::nullopt;
        const ssize_t got = ::recv(fd, buffer, take, 0);
        if (got <= 0) return std::nullopt;
        line.append(buffer, static_cast<std::size_t>(got));
        if (end) return line;
    }
}

}  // namespace

// Serves exactly one connection: bind, accept, read the request line, answer with the page, then
// return the code or throw. `read_limit` starts only after a browser has connected; the wait for
// the user to finish signing in is not bounded by it.
std::string get_authcode_listener(const ListenAddress& address, const std::string& page, const std::string& state,
                                  std::chrono::milliseconds read_limit) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (address.host.find(':') != std::string::npos) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(address.port);
        inet_pton(AF_INET6, address.host.c_str(), &in6->sin6_addr);
        length = sizeof *in6;
    } else {
        auto* in = reinterpret_cast<sockaddr_in*>(&storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(address.port);
        inet_pton(AF_INET, address.host.c_str(), &in->sin_addr);
        length = sizeof *in;
    }
    Fd listener(::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listener.get() < 0) throw OAuthError(OAuthError::Variant::AuthCodeListenerBind, address.text(), os_fault(errno));
    const int on = 1;
    // Lets a new sign-in bind the same port while connections of an earlier one still linger in
    // TIME_WAIT.
    setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(listener.get(), 1) != 0) {
        throw OAuthError(OAuthError::Variant::AuthCodeListenerBind, address.text(), os_fault(errno));
    }
    oauth_log()->info("OAuth server listening on {}", address.text());

    int accepted = -1;
    for (;;) {
        accepted = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (accepted >= 0) break;
        // These errors are an interruption, a single failed connection, or a shortage that may
        // pass; the listening socket is still usable, so accept is tried again.
        if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO || errno == EMFILE || errno == ENFILE ||
            errno == ENOBUFS || errno == ENOMEM)
            continue;
        throw OAuthError(OAuthError::Variant::AuthCodeListenerTerminated);
    }
    Fd connection(accepted);

    const auto line = read_request_line(connection.get(), read_limit);
    if (!line) throw OAuthError(OAuthError::Variant::AuthCodeListenerRead);
    std::optional<std::string> code;
    std::optional<OAuthError> failure;
    try {
        code = authcode_from_request_line(*line, state);
    } catch (const OAuthError& e) {
        // A line that cannot be read gets no page; a redirect without a valid code does.
        if (e.variant() == OAuthError::Variant::AuthCodeListenerRead ||
            e.variant() == OAuthError::Variant::AuthCodeListenerParse)
            throw;
        // Kept rather than thrown at once, so that the browser gets its answer before the caller
        // gets the error.
        failure = e;
    }
    const std::string answer = "HTTP/1.1 200 OK\r\ncontent-length: " + std::to_string(page.size()) + "\r\n\r\n" + page;
    std::size_t done = 0;
    while (done < answer.size()) {
        // MSG_NOSIGNAL turns a connection closed by the browser into an error return; otherwise
        // SIGPIPE could end the whole process.
        const ssize_t n = ::send(connection.get(), answer.data() + done, answer.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw OAuthError(OAuthError::Variant::AuthCodeListenerWrite);
        done += static_cast<std::size_t>(n);
    }
    // Comes after the page is sent, so a failed send is reported in place of this stored error.
    // Without a stored error, `code` was set in the try block.
    if (failure) throw *failure;
    return *code;
}

std::string get_authcode_stdin(int input_fd, int output_fd, const std::string& state) {
    write_all(output_fd, "Provide redirect URL\n");
    std::string line;
    for (;;) {
        char c = 0;
        // Reads one byte at a time so that nothing after the line feed is taken from an input the
        // caller may go on using.
        const ssize_t n = ::read(input_fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw OAuthError(OAuthError::Variant::AuthCodeStdinRead);
        // The end of the input also ends the line, so a last line without a line feed is still
        // used.
        if (n == 0) break;
        line += c;
        if (c == '\n') break;
        // Tested after the line feed, so 8192 characters plus a line feed pass, while a 8193rd
        // character that is not one fails.
        if (line.size() > max_line) throw OAuthError(OAuthError::Variant::AuthCodeStdinRead);
    }
    if (core::invalid_utf8_at(line)) throw OAuthError(OAuthError::Variant::AuthCodeStdinRead);
    const char* blanks = " \t\n\v\f\r";
    const auto start = line.find_first_not_of(blanks);
    const auto end = line.find_last_not_of(blanks);
    // Also strips the line ending, including the carriage return of "\r\n". A blank line becomes
    // an empty URL, and code_with_state decides on it.
    const std::string url = start == std::string::npos ? std::string() : line.substr(start, end - start + 1);
    return code_with_state(url, state);
}

// ---- Builder and client --------------------------------------------------------------------------

OAuthClientBuilder::OAuthClientBuilder(std::string client_id, std::string redirect_uri, std::vector<std::string> scopes)
    : client_id_(std::move(client_id)), redirect_uri_(std::move(redirect_uri)), scopes_(std::move(scopes)) {}

OAuthClientBuilder& OAuthClientBuilder::with_custom_message(std::string message) {
    message_ = std::move(message);
    return *this;
}

OAuthClientBuilder& OAuthClientBuilder::open_in_browser() {
    open_browser_ = true;
    return *this;
}

OAuthClientBuilder& OAuthClientBuilder::with_options(OAuthOptions options) {
    options_ = std::move(options);
    return *this;
}

// Copies the settings and leaves the builder unchanged, so it can build again. Malformed URLs are
// rejected here, before a user is sent to sign in.
OAuthClient OAuthClientBuilder::build() const {
    OAuthClient client;
    const std::string base = options_.accounts_url.empty() ? std::string(ORVEX_ACCOUNTS_URL) : options_.accounts_url;
    client.authorize_url_ = base + "/authorize";
    client.token_url_ = base + "/api/token";
    if (!boost::urls::parse_uri(client.authorize_url_) || !boost::urls::parse_uri(client.token_url_))
        throw OAuthError(OAuthError::Variant::InvalidSpotifyUri);
    if (auto redirect = boost::urls::parse_uri(redirect_uri_); !redirect)
        throw OAuthError(OAuthError::Variant::InvalidRedirectUri, redirect_uri_, redirect.error().message());
    client.client_id_ = client_id_;
    client.redirect_uri_ = redirect_uri_;
    client.scopes_ = scopes_;
    client.open_browser_ = open_browser_;
    client.message_ = message_;
    client.options_ = options_;
    return client;
}

// Starts one sign-in. Only the hash of the verifier goes into the URL; the verifier itself is
// returned for the token exchange, and the state for comparison with the redirect. Each call makes
// new values, so a code must be handled with the AuthUrl it came from.
AuthUrl OAuthClient::set_auth_url() const {
    AuthUrl made;
    made.verifier = random_text(32);
    made.state = random_text(16);
    boost::urls::url url(authorize_url_);
    std::string scope;
    for (const auto& s : scopes_) scope += (scope.empty() ? "" : " ") + s;
    // `params` is a view that edits `url` in place and escapes the values, so the text is taken
    // only after the last append.
    auto params = url.params();
    params.append({"response_type", "code"});
    params.append({"client_id", client_id_});
    params.append({"state", made.state});
    params.append({"code_challenge", pkce_challenge(made.verifier)});
    params.append({"code_challenge_method", "S256"});
    params.append({"redirect_uri", redirect_uri_});
    params.append({"scope", scope});
    made.url = std::string(url.buffer());

    if (open_browser_) {
        auto opener = options_.open_url ? options_.open_url : std::function<void(const std::string&)>(open_with_xdg);
        // Detached because the opener may block until its program exits. The thread holds copies
        // of the function and the URL, as it can outlive this call.
        std::thread([opener, target = made.url] { opener(target); }).detach();
    }
    // A control character could end the terminal's link sequence early or start another. The
    // opener above gets the URL unchanged.
    const std::string shown = without_controls(made.url);
    if (::isatty(options_.output_fd)) {
        // The escape codes are the terminal hyperlink sequence: target, visible text, then an
        // empty target that closes the link. Output that is not a terminal gets the plain text.
        write_all(options_.output_fd, "Browse to: \x1b]8;;" + shown + "\x1b\\" + shown + "\x1b]8;;\x1b\\\n");
    } else {
        write_all(options_.output_fd, "Browse to: " + shown + "\n");
    }
    return made;
}

// The qualifier is needed: inside the class the bare name finds this member, not the free function
// with two parameters.
OAuthTokenInfo OAuthClient::build_token(const TokenResponse& response) const { return oauth::build_token(response, scopes_); }

// Runs the whole flow on the calling thread and waits for the user. Faults in the request, the
// status or the reply's format all surface as ExchangeCode, while errors from the listener or the
// pasted line pass through unchanged.
OAuthTokenInfo OAuthClient::get_access_token_blocking() const {
    const AuthUrl auth = set_auth_url();
    std::string code;
    if (auto address = get_socket_address(redirect_uri_)) {
        code = get_authcode_listener(*address, message_, auth.state, options_.listener_read_limit);
    } else {
        code = get_authcode_stdin(options_.input_fd, options_.output_fd, auth.state);
    }
    oauth_log()->trace("Exchange AuthorizationCode([redacted]) for access token");
    std::pair<unsigned, std::string> answer;
    try {
        // The redirect URI must equal the one in the authorization URL, and the verifier must be
        // the one whose hash was sent there, or the server refuses the code.
        answer = post_form(token_url_, form_encode({{"grant_type", "authorization_code"},
                                                    {"code", code},
                                                    {"redirect_uri", redirect_uri_},
                                                    {"client_id", client_id_},
                                                    {"code_verifier", auth.verifier}}),
                           options_);
    } catch (const std::exception& e) {
        throw OAuthError(OAuthError::Variant::ExchangeCode, {}, std::string("Request failed: ") + e.what());
    }
    // Redirects are not followed, so a 302 is an error here like a 400.
    if (answer.first < 200 || answer.first > 299) {
        // Cut before cleaning, so at most 1024 bytes of the reply reach the error text.
        std::string detail = answer.second.substr(0, 1024);
        throw OAuthError(OAuthError::Variant::ExchangeCode, {},
                         "Server returned error response: " + std::to_string(answer.first) + " " + without_controls(detail));
    }
    TokenResponse response;
    try {
        response = parse_token_response(answer.second);
    } catch (const std::exception& e) {
        throw OAuthError(OAuthError::Variant::ExchangeCode, {}, e.what());
    }
    return build_token(response);
}

// The coroutine starts only when awaited and reads this object then, so the client must live until
// that point.
asio::awaitable<OAuthTokenInfo> OAuthClient::get_access_token() const {
    auto initiate = [this](auto handler) {
        // The thread works on a copy of the client, so the original may go away while the user is
        // still signing in.
        std::thread([handler = std::move(handler), client = *this]() mutable {
            std::exception_ptr failure;
            OAuthTokenInfo info;
            try {
                info = client.get_access_token_blocking();
            } catch (...) {
                // An exception leaving a thread would end the process. It is carried to the
                // handler instead, and use_awaitable rethrows it in the waiting coroutine.
                failure = std::current_exception();
            }
            // The executor has to be fetched before the next line moves the handler away.
            auto executor = asio::get_associated_executor(handler);
            // Posting resumes the coroutine on its own executor instead of on this helper thread.
            // The handler is moved at each step because it can be called only once.
            asio::post(executor, [handler = std::move(handler), failure, info]() mutable { std::move(handler)(failure, info); });
        }).detach();
    };
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(std::exception_ptr, OAuthTokenInfo)>(
        initiate, asio::use_awaitable);
}

}  // namespace orvex::oauth
