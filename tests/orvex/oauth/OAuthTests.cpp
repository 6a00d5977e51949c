// The browser login against the HTTPS fake's "/authorize" and "/api/token", with the test as the
// browser: it reads the printed URL, follows the fake's redirect to the loopback listener and
// reads the page. Also the listener's own cases (an icon request first, a forged state, a long or
// silent request line, a taken port, a second connection), the pasted-URL road and the printing.
#include <gtest/gtest.h>
#include <pty.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>
#include <fcntl.h>
#include <unistd.h>

#include <future>
#include <map>

#include "orvex/oauth/src/OAuth.h"
#include "orvex/support/HttpsFake.h"
#include "orvex/support/OrvexTestSupport.h"
#include "orvex/support/TargetLog.h"

using namespace orvex::oauth;
using namespace orvex::test;
using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {

// Keys and values come back percent-decoded, and of a repeated key only the last value is kept,
// since each one overwrites the one before. The reference form of the parser is needed because
// callers pass whole URLs and also bare targets such as "/authorize?state=s".
std::map<std::string, std::string> query_of(const std::string& url) {
    std::map<std::string, std::string> out;
    auto parsed = boost::urls::parse_uri_reference(url);
    for (const auto& p : parsed->params()) out[p.key] = p.value;
    return out;
}

// Reads one line (up to a line feed) from `fd`, waiting up to 10 s.
std::string read_line(int fd) {
    // The result keeps its line feed, so callers cut it off or compare with it. At the deadline
    // whatever has arrived is returned, without one.
    std::string line;
    // The deadline is looked at only after a read that gave no byte, so it works only when `fd` is
    // non-blocking; on a blocking one the read itself would hang.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (line.empty() || line.back() != '\n') {
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n == 1) line += c;
        else if (std::chrono::steady_clock::now() > deadline) break;
        else std::this_thread::sleep_for(1ms);
    }
    return line;
}

// The read end is non-blocking, which read_line needs for its deadline; the write end stays
// blocking. Both ends belong to the object and are closed with it, so a Pipe has to outlive the
// login that was given its descriptors.
struct Pipe {
    Pipe() {
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    }
    ~Pipe() {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    int fds[2];
};

// A raw request to the loopback listener; the whole answer.
std::string ask_listener(unsigned short port, const std::string& request) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    asio::write(socket, asio::buffer(request));
    // The answer has no length known beforehand, so reading goes on until the listener closes the
    // connection, which shows as an error in `ec`. A listener that kept the connection open would
    // hold this loop.
    std::string answer;
    boost::system::error_code ec;
    char buffer[4096];
    for (;;) {
        const auto n = socket.read_some(asio::buffer(buffer), ec);
        if (ec) break;
        answer.append(buffer, n);
    }
    return answer;
}

// A GET over HTTPS trusting the test authority, as a browser sends it; the status and Location.
std::pair<unsigned, std::string> browser_get(const std::string& url, const TestCa& ca) {
    // The URL has to name its port, as the fake's does, because the port's text is handed to the
    // resolver as the service.
    auto parsed = boost::urls::parse_uri(url);
    asio::io_context io;
    asio::ssl::context context(asio::ssl::context::tls_client);
    context.load_verify_file(ca.ca_file().string());
    context.set_verify_mode(asio::ssl::verify_peer);
    asio::ssl::stream<asio::ip::tcp::socket> stream(io, context);
    asio::ip::tcp::resolver resolver(io);
    asio::connect(stream.next_layer(), resolver.resolve(std::string(parsed->host()), std::string(parsed->port())));
    // The server name is put into the handshake by hand; Asio does not add it from the address it
    // connected to.
    SSL_set_tlsext_host_name(stream.native_handle(), std::string(parsed->host()).c_str());
    stream.handshake(asio::ssl::stream_base::client);
    // The encoded resource is the path with its query still escaped, so the fake sees the very
    // bytes that were printed; 11 stands for HTTP/1.1.
    http::request<http::empty_body> request{http::verb::get, std::string(parsed->encoded_resource()), 11};
    request.set(http::field::host, std::string(parsed->encoded_host_and_port()));
    http::write(stream, request);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    // The redirect is handed back and not followed, so that a test can check the location before
    // it plays the browser's next request to the listener.
    return {response.result_int(), std::string(response[http::field::location])};
}

// Runs `f` and turns its OAuthError into the debug text, so that a test can compare the variant
// and its fields in one string. Exceptions of other types pass through and fail the test.
std::string failure_of(auto f) {
    try {
        f();
    } catch (const OAuthError& e) {
        return e.debug();
    }
    return "no failure";
}

// The accounts service: "/authorize" answers with a redirect carrying a code and the state it
// got (or `state_override`), "/api/token" with a token.
class Accounts {
public:
    explicit Accounts(std::optional<std::string> state_override = std::nullopt) {
        // The override is captured by value because the handler outlives the constructor's
        // argument.
        fake.on([this, state_override](const HttpsFake::Request& r, HttpsFake::Exchange& out) {
            if (r.target.starts_with("/authorize")) {
                auto q = query_of(r.target);
                // query_of has already decoded the redirect URI, so it can stand at the front of
                // the location as it is. With the override "forged" the location ends in
                // "&state=forged", whatever state was sent.
                const std::string location =
                    q["redirect_uri"] + "?code=the-code&state=" + state_override.value_or(q["state"]);
                out.write("HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n");
            } else {
                // The answer leaves out the refresh token, lifetime and scopes on purpose: the
                // login test checks what the client fills in for them.
                out.write(HttpsFake::answer(200, R"({"access_token":"at-1","token_type":"bearer"})",
                                            "Content-Type: application/json\r\n"));
            }
        });
    }
    std::string url() const { return "https://localhost:" + std::to_string(fake.port); }
    // The authority is declared ahead of the fake because members are built in that order and the
    // fake is given its address; it is also destroyed after the fake.
    TestCa ca;
    HttpsFake fake{&ca};
};

TEST(OrvexOAuth, PkceChallengeOfTheRfcExample) {
    // The challenge is the SHA-256 of the verifier in base64url without padding, so a slip in the
    // alphabet or a trailing "=" would show here.
    EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

// The whole login through the listener, the test acting as the browser. The passed output and
// input are used, and the process's own standard output and input are left alone.
TEST(OrvexOAuth, LoginThroughTheListener) {
    Accounts accounts;
    // The log's console sink writes to standard output; the plugin sends its log elsewhere, so
    // only the captured lines are kept here.
    struct Quiet {
        // The sinks are saved before they are cleared, and the destructor puts the whole list
        // back. As `quiet` is declared ahead of `logs`, it is destroyed after it, so the restored
        // list is the last word.
        Quiet() : log(orvex::core::logger("orvex_oauth")), sinks(log->sinks()) { log->sinks().clear(); }
        ~Quiet() { log->sinks() = sinks; }
        std::shared_ptr<spdlog::logger> log;
        std::vector<spdlog::sink_ptr> sinks;
    } quiet;
    TargetLog logs({"orvex_oauth"});
    Pipe output, input;
    const auto port = free_port();
    const std::string redirect = "http://127.0.0.1:" + std::to_string(port) + "/login";
    // The two non-ASCII characters make the byte count differ from the character count: 21
    // characters, 24 bytes in UTF-8. The content-length check further down relies on that.
    const std::string page = "Zurück zum Terminal ✓";
    std::promise<std::string> opened;
    OAuthOptions options;
    options.accounts_url = accounts.url();
    options.extra_ca_file = accounts.ca.ca_file();
    options.output_fd = output.fds[1];
    options.input_fd = input.fds[0];
    // A promise can be set only once, so a second opening of the browser would throw here. The
    // lambda holds a reference, so `opened` has to outlive the login.
    options.open_url = [&opened](const std::string& url) { opened.set_value(url); };
    auto client = OAuthClientBuilder("client-1", redirect, {"streaming", "user-read-playback-state"})
                      .with_custom_message(page)
                      .open_in_browser()
                      .with_options(options)
                      .build();

    // Standard output goes to a file and standard input holds a line, for the length of the login.
    char out_name[] = "/tmp/orvex-oauth-out-XXXXXX";
    // mkstemp writes the real name over the X's, which is why the name is a mutable array; the
    // size check and the unlink use that name.
    const int out_file = ::mkstemp(out_name);
    Pipe stdin_pipe;
    ASSERT_EQ(::write(stdin_pipe.fds[1], "untouched\n", 10), 10);
    struct Standard {
        Standard(int out, int in) {
            // Text still buffered belongs to the real standard output, so it is flushed before
            // descriptor 1 is pointed at the file; otherwise it would land there and break the
            // empty-file check.
            std::fflush(stdout);
            ::dup2(out, 1);
            ::dup2(in, 0);
        }
        void restore() {
            // A second call does nothing, so the test can restore early and the destructor can
            // still run afterwards. The destructor covers the assertions that leave the test
            // before that.
            if (saved_out < 0) return;
            std::fflush(stdout);
            ::dup2(saved_out, 1);
            ::dup2(saved_in, 0);
            ::close(saved_out);
            ::close(saved_in);
            saved_out = -1;
        }
        ~Standard() { restore(); }
        // These initialisers run before the constructor's body, so the copies are of the original
        // descriptors and not of the replacements.
        int saved_out = ::dup(1), saved_in = ::dup(0);
    } standard(out_file, stdin_pipe.fds[0]);

    asio::io_context io;
    auto done = asio::co_spawn(io, client.get_access_token(), asio::use_future);
    std::thread runner([&io] {
        // The guard keeps the loop running even when the login has nothing pending, so the thread
        // ends only at io.stop() or after 30 s.
        auto work = asio::make_work_guard(io);
        io.run_for(30s);
    });
    const std::string shown = read_line(output.fds[0]);
    ASSERT_TRUE(shown.starts_with("Browse to: https://localhost:")) << shown;
    // "Browse to: " is 11 characters and the line feed is one more, hence a start at 11 and a
    // length 12 shorter than the line.
    const std::string url = shown.substr(11, shown.size() - 12);
    auto browser = opened.get_future();
    ASSERT_EQ(browser.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(browser.get(), url);
    // The printed URL alone does not show that the port is bound. Connecting before this log line
    // appears could be refused.
    ASSERT_TRUE(eventually([&] { return logs.count("[info] OAuth server listening on 127.0.0.1:" + std::to_string(port)) == 1; }));

    const auto [status, location] = browser_get(url, accounts.ca);
    EXPECT_EQ(status, 302u);
    ASSERT_TRUE(location.starts_with(redirect + "?code=the-code&state=")) << location;
    // The location is absolute, while a request line carries only the path and query, so
    // everything ahead of "/login" is cut away.
    const std::string answer = ask_listener(port, "GET " + location.substr(location.find("/login")) + " HTTP/1.1\r\nHost: x\r\n\r\n");
    // The length is counted in bytes: 24 for this page. A count of characters would give 21, and a
    // browser would cut off the end of the page.
    EXPECT_EQ(answer, "HTTP/1.1 200 OK\r\ncontent-length: " + std::to_string(page.size()) + "\r\n\r\n" + page);

    ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
    // This moment is taken when the login has finished, so it is slightly later than the one the
    // expiry was reckoned from. The comparison below therefore takes the absolute difference, with
    // 5 s of slack.
    const auto before = std::chrono::steady_clock::now();
    const OAuthTokenInfo token = done.get();
    // Stopping comes before joining, since the work guard would otherwise keep the runner going
    // until its 30 s are over.
    io.stop();
    runner.join();
    // Restoring flushes standard output into the file first, so text that was only buffered during
    // the login counts in the size check too.
    standard.restore();
    char left[16] = {};
    // All 10 bytes of "untouched\n" must still be in the pipe. Its read end is non-blocking, so
    // had the login eaten them, this would return -1 and not hang.
    EXPECT_EQ(::read(stdin_pipe.fds[0], left, sizeof left), 10);
    EXPECT_EQ(std::filesystem::file_size(out_name), 0u);
    ::close(out_file);
    ::unlink(out_name);

    EXPECT_EQ(token.access_token, "at-1");
    EXPECT_EQ(token.refresh_token, "");
    // The fake answers "bearer" in lower case, while the token is expected to say "Bearer".
    EXPECT_EQ(token.token_type, "Bearer");
    // With no scopes in the answer, the requested ones stand in, and with no lifetime the token is
    // taken to last 3600 s.
    EXPECT_EQ(token.scopes, (std::vector<std::string>{"streaming", "user-read-playback-state"}));
    EXPECT_LT(std::chrono::abs(token.expires_at - (before + 3600s)), 5s);

    const auto requests = accounts.fake.requests();
    // The first request is the test's own visit to "/authorize", the second the client's exchange
    // of the code; the indexes below rest on that order.
    ASSERT_EQ(requests.size(), 2u);
    const auto authorize = query_of(requests[0].target);
    EXPECT_EQ(authorize.at("response_type"), "code");
    EXPECT_EQ(authorize.at("client_id"), "client-1");
    EXPECT_EQ(authorize.at("code_challenge_method"), "S256");
    EXPECT_EQ(authorize.at("scope"), "streaming user-read-playback-state");
    EXPECT_EQ(authorize.at("redirect_uri"), redirect);
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].target, "/api/token");
    EXPECT_EQ(requests[1].header("Content-Type"), "application/x-www-form-urlencoded");
    // A form body has the syntax of a query, so putting "/?" before it lets query_of read it.
    const auto form = query_of("/?" + requests[1].body);
    EXPECT_EQ(form.at("grant_type"), "authorization_code");
    EXPECT_EQ(form.at("code"), "the-code");
    EXPECT_EQ(form.at("client_id"), "client-1");
    EXPECT_EQ(form.at("redirect_uri"), redirect);
    // 32 bytes in base64url without padding come to 43 characters (256 bits at 6 a character,
    // rounded up).
    EXPECT_EQ(form.at("code_verifier").size(), 43u);
    // This ties the two requests together: the verifier sent with the code has to hash to the
    // challenge sent to "/authorize", or a real service would refuse the exchange.
    EXPECT_EQ(pkce_challenge(form.at("code_verifier")), authorize.at("code_challenge"));
    // Neither the code nor the access token may appear in the captured log lines.
    EXPECT_EQ(logs.count("the-code"), 0) << logs.text();
    EXPECT_EQ(logs.count("at-1"), 0) << logs.text();

    // A full answer keeps its refresh token, lifetime and scopes.
    const auto full = build_token({"a", "bearer", 60, "r", std::vector<std::string>{"x"}}, {"y"});
    EXPECT_EQ(full.refresh_token, "r");
    EXPECT_EQ(full.scopes, std::vector<std::string>{"x"});
    EXPECT_LT(std::chrono::abs(full.expires_at - (std::chrono::steady_clock::now() + 60s)), 5s);
}

// A redirect whose state is not the one sent fails, and its code never reaches the token endpoint;
// a redirect URI whose host is not loopback (0.0.0.0) gets no listener and reads the pasted URL.
TEST(OrvexOAuth, ForgedStateAndAPastedUrl) {
    TargetLog logs({"orvex_oauth"});
    Accounts forged("forged");
    Pipe output, input;
    const auto port = free_port();
    OAuthOptions options;
    options.accounts_url = forged.url();
    options.extra_ca_file = forged.ca.ca_file();
    options.output_fd = output.fds[1];
    options.input_fd = input.fds[0];
    auto client = OAuthClientBuilder("c", "http://127.0.0.1:" + std::to_string(port) + "/login", {"s"}).with_options(options).build();
    // The blocking call runs on its own thread because this one has to play the browser while the
    // login waits.
    auto done = std::async(std::launch::async, [&] { return client.get_access_token_blocking(); });
    // The line feed is still at the end here; it is cut off where the URL is used.
    const std::string url = read_line(output.fds[0]).substr(11);
    ASSERT_TRUE(eventually([&] { return logs.count("OAuth server listening on 127.0.0.1:" + std::to_string(port)) == 1; }));
    const auto [status, location] = browser_get(url.substr(0, url.size() - 1), forged.ca);
    EXPECT_EQ(status, 302u);
    const std::string answer = ask_listener(port, "GET " + location.substr(location.find("/login")) + " HTTP/1.1\r\n\r\n");
    // The page is sent even though the state is wrong, so the browser does not show the failure;
    // only the caller learns of it. With no custom message set, the text is the built-in one.
    EXPECT_TRUE(answer.ends_with("Go back to your terminal :)")) << answer;
    EXPECT_EQ(failure_of([&] { done.get(); }), "AuthStateMismatch");
    EXPECT_EQ(forged.fake.requests().size(), 1u);

    // 0.0.0.0: nothing listens; the pasted URL, with leading blanks, carries the code. A wrong
    // state there fails alike.
    Accounts accounts;
    // The wrong state goes first against the same fake, so the single request counted after the
    // loop also shows that this round never asked for a token.
    for (const bool right_state : {false, true}) {
        Pipe out2, in2;
        options.accounts_url = accounts.url();
        options.extra_ca_file = accounts.ca.ca_file();
        options.output_fd = out2.fds[1];
        options.input_fd = in2.fds[0];
        ::fcntl(in2.fds[0], F_SETFL, 0);  // a blocking input, as a terminal is
        const auto any_port = free_port();
        auto pasted = OAuthClientBuilder("c", "http://0.0.0.0:" + std::to_string(any_port) + "/cb", {"s"}).with_options(options).build();
        auto login = std::async(std::launch::async, [&] { return pasted.get_access_token_blocking(); });
        const std::string shown = read_line(out2.fds[0]);
        // The prompt is a second line after the URL. Once it has been read, a listener would
        // already be up, which makes the port check that follows meaningful.
        EXPECT_EQ(read_line(out2.fds[0]), "Provide redirect URL\n");
        EXPECT_FALSE(listening(any_port));
        // The right state can only be learnt from the printed URL, since it differs from login to
        // login; "other" stands for a mismatch.
        const std::string state = right_state ? query_of(shown.substr(11, shown.size() - 12)).at("state") : "other";
        const std::string line = "  \thttp://0.0.0.0:" + std::to_string(any_port) + "/cb?code=pasted&state=" + state + "\n";
        ::write(in2.fds[1], line.data(), line.size());
        if (!right_state) {
            EXPECT_EQ(failure_of([&] { login.get(); }), "AuthStateMismatch");
            continue;
        }
        EXPECT_EQ(login.get().access_token, "at-1");
    }
    const auto requests = accounts.fake.requests();
    // The test never opens the printed URL in this part, so no "/authorize" request is counted,
    // only the token request of the round with the right state.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(query_of("/?" + requests[0].body).at("code"), "pasted");
}

// The listener's cases, each on a fresh port.
TEST(OrvexOAuth, ListenerCases) {
    TargetLog logs({"orvex_oauth"});
    const std::string page = "page";
    struct Row {
        std::string name;
        std::string request;  // sent on connecting; empty: nothing is sent
        std::string result;   // the code, or the failure's debug form
        bool answered;        // the page came back
    };
    // The first row shows that the code is percent-decoded and that the first of two wins: "c%20d"
    // gives "c d" and "e" is ignored. In "empty query" the code sits behind "#", so it belongs to
    // the fragment and does not count. Failures of the request's content still get the page; those
    // of reading or splitting the request line get none.
    const std::vector<Row> rows = {
        {"code", "GET /login?x=1&code=c%20d&code=e&state=s HTTP/1.1\r\n\r\n", "c d", true},
        {"icon", "GET /favicon.ico HTTP/1.1\r\n\r\n", R"(AuthCodeNotFound { uri: "http://localhost/favicon.ico" })", true},
        {"no state", "GET /login?code=c HTTP/1.1\r\n\r\n", "AuthStateMismatch", true},
        {"empty query", "GET /login?#code=c HTTP/1.1\r\n\r\n",
         R"(AuthCodeNotFound { uri: "http://localhost/login?#code=c" })", true},
        {"one word", "GET\r\n", "AuthCodeListenerParse", false},
        {"long line", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n", "AuthCodeListenerRead", false},
        {"not UTF-8", "GET /\xff HTTP/1.1\r\n\r\n", "AuthCodeListenerRead", false},
        {"silent", "", "AuthCodeListenerRead", false},
    };
    for (const auto& row : rows) {
        const ListenAddress address{"127.0.0.1", free_port()};
        const std::string up = "OAuth server listening on " + address.text();
        // The code and the failure's debug text come back through the same future, so one column
        // of the table can hold either.
        auto result = std::async(std::launch::async, [&] {
            try {
                return get_authcode_listener(address, page, "s", 300ms);
            } catch (const OAuthError& e) {
                return e.debug();
            }
        });
        ASSERT_TRUE(eventually([&] { return logs.count(up) == 1; })) << row.name;
        asio::io_context io;
        asio::ip::tcp::socket first(io), second(io);
        first.connect({asio::ip::make_address("127.0.0.1"), address.port});
        // A second connection waits in the queue and is never served.
        second.connect({asio::ip::make_address("127.0.0.1"), address.port});
        // In the silent row nothing is written, so the listener has to give up by itself; the
        // short 300 ms passed above keeps that row quick.
        if (!row.request.empty()) asio::write(first, asio::buffer(row.request));
        EXPECT_EQ(result.get(), row.result) << row.name;
        std::string answer;
        boost::system::error_code ec;
        char buffer[256];
        // The comma runs the read first and then tests `ec`, so bytes are appended only after a
        // read that succeeded.
        for (std::size_t n; (n = first.read_some(asio::buffer(buffer), ec)), !ec;) answer.append(buffer, n);
        // Two truths are compared: the exact page came back, and the row expects it. The
        // content-length 4 is the size of "page".
        EXPECT_EQ(answer == "HTTP/1.1 200 OK\r\ncontent-length: 4\r\n\r\npage", row.answered) << row.name << ": " << answer;
        // The queued connection must see an end or an error without a single byte, which shows
        // that the listener served one client and then closed.
        EXPECT_EQ(second.read_some(asio::buffer(buffer), ec), 0u) << row.name;
        EXPECT_TRUE(ec) << row.name;
    }

    // A taken port.
    asio::io_context io;
    // Port 0 lets the system choose, and `taken` keeps listening on it, so the bind below is bound
    // to fail.
    asio::ip::tcp::acceptor taken(io, {asio::ip::make_address("127.0.0.1"), 0});
    const ListenAddress busy{"127.0.0.1", taken.local_endpoint().port()};
    EXPECT_EQ(failure_of([&] { get_authcode_listener(busy, page, "s"); }),
              "AuthCodeListenerBind { addr: \"" + busy.text() + "\", e: \"Address already in use (os error 98)\" }");
    EXPECT_EQ(OAuthError(OAuthError::Variant::AuthCodeListenerBind, busy.text(), "Address already in use (os error 98)").display(),
              "Failed to bind server to " + busy.text() + " (Address already in use (os error 98))");
}

// Which redirect URIs get a listener, and the code of a pasted URL.
TEST(OrvexOAuth, AddressesAndCodes) {
    const auto address = get_socket_address("http://127.0.0.1:8898/login");
    ASSERT_TRUE(address);
    EXPECT_EQ(address->text(), "127.0.0.1:8898");
    // Each entry fails for one reason: no port, https, a host that is not loopback, another
    // scheme, and text that is no URL. The ftp one has a loopback host and a port, so only its
    // scheme rules it out.
    for (const char* none : {"http://127.0.0.1/login", "https://127.0.0.1:8898/login", "http://0.0.0.0:8898/",
                             "ftp://127.0.0.1:21/", "not a url"}) {
        EXPECT_FALSE(get_socket_address(none)) << none;
    }
    // In a query "+" means a space, and the first code wins here as it does in the listener.
    EXPECT_EQ(get_authcode_from_url("http://localhost/?code=a+b&code=c"), "a b");
    EXPECT_EQ(failure_of([] { get_authcode_from_url("http://localhost/?state=x"); }),
              R"(AuthCodeNotFound { uri: "http://localhost/?state=x" })");
    EXPECT_EQ(failure_of([] { get_authcode_from_url("http://localhost/?#"); }),
              R"(AuthCodeNotFound { uri: "http://localhost/?#" })");
    // Only the start is compared, because the rest is the URL parser's own wording.
    EXPECT_TRUE(failure_of([] { get_authcode_from_url("no url"); }).starts_with(R"(AuthCodeBadUri { uri: "no url", e: )"));
    // A bad redirect URI is reported by build(), before any login starts.
    EXPECT_TRUE(failure_of([] { OAuthClientBuilder("c", "::bad", {}).build(); }).starts_with(R"(InvalidRedirectUri { uri: "::bad", e: )"));
    EXPECT_EQ(OAuthError(OAuthError::Variant::AuthStateMismatch).display(), "OAuth state parameter missing or not matching");
}

// On a terminal the URL is printed as a link; elsewhere as plain text.
TEST(OrvexOAuth, BrowseToOnATerminal) {
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios mode{};
    ::tcgetattr(slave, &mode);
    // With output processing on, the terminal would turn the line feed into a carriage return and
    // a line feed, and the exact comparison below would fail.
    mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    ::tcsetattr(slave, TCSANOW, &mode);
    OAuthOptions options;
    options.accounts_url = "https://accounts.test";
    options.output_fd = slave;
    const auto made = OAuthClientBuilder("c", "http://127.0.0.1:1/", {"a", "b"}).with_options(options).build().set_auth_url();
    EXPECT_EQ(made.verifier.size(), 43u);
    EXPECT_EQ(made.state.size(), 22u);
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    // This is the terminal hyperlink sequence: the target after "]8;;", then the visible text,
    // then an empty target that ends the link. Both target and text are the full URL, so it can
    // still be copied where links are not supported.
    EXPECT_EQ(read_line(master), "Browse to: \x1b]8;;" + made.url + "\x1b\\" + made.url + "\x1b]8;;\x1b\\\n");
    EXPECT_TRUE(made.url.starts_with("https://accounts.test/authorize?response_type=code&client_id=c&state=")) << made.url;
    // The space between scopes is written "%20" and not "+", and the scope comes last.
    EXPECT_TRUE(made.url.ends_with("&scope=a%20b")) << made.url;
    ::close(slave);
    ::close(master);
}

}  // namespace
