// The HTTP client against a local HTTPS server with a test certificate authority, on virtual time:
// the User-Agent, the local rate limit, 429 retries, statuses, connection reuse, TLS checks, a
// proxy tunnel through tinyproxy, cut and stalled answers.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>

#include "orvex/core/src/http/HttpClient.h"
#include "orvex/core/src/http/HttpClientError.h"
#include "orvex/core/src/runtime/Runtime.h"
#include "orvex/support/HttpsFake.h"
#include "orvex/support/OrvexTestSupport.h"

using namespace orvex::core;
using namespace orvex::test;
using namespace std::chrono_literals;
namespace asio = boost::asio;

namespace {

// Both clocks stand still, the monotonic one at its epoch and the wall clock 1000 s after its own.
// Advancing the VirtualTimer does not move them, so the waits in these tests are driven through
// the timer.
class StoppedClocks final : public Clocks {
public:
    std::chrono::steady_clock::time_point monotonic_now() const override { return {}; }
    std::chrono::system_clock::time_point wall_now() const override { return std::chrono::system_clock::time_point{} + 1000s; }
};

// The certificate authority is made once for the suite, while the timer, the run time and the
// server are new for each test. SetUpTestSuite runs before a fixture is constructed, which `fake`
// needs because it takes the `ca` pointer in its initializer.
class HttpClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ca = new TestCa(); }
    static void TearDownTestSuite() {
        delete ca;
        ca = nullptr;
    }

    std::unique_ptr<HttpClient> make_client(std::optional<std::string> proxy = std::nullopt, bool trust = true) {
        HttpClientOptions options;
        options.timer = timer;
        // The client gets a plain pointer to the fixture's clocks, so it must not outlive the
        // fixture. The tests keep it in a local variable of the test body, which is destroyed
        // first.
        options.clocks = &clocks;
        // With `trust` false the test authority is left out, and the server's certificate then has
        // no issuer the client knows.
        if (trust) options.extra_ca_file = ca->ca_file();
        return std::make_unique<HttpClient>(std::move(proxy), options);
    }
    std::string url(const std::string& path = "/") const {
        return "https://localhost:" + std::to_string(fake.port) + path;
    }
    static HttpRequest get(std::string u) {
        HttpRequest r;
        r.url = std::move(u);
        return r;
    }
    // The error that `task` throws, with the task run to its end on the run time.
    template <class F>
    Error error_of(F task) {
        try {
            runtime.block_on(std::move(task));
        } catch (const Error& e) {
            return e;
        }
        // ADD_FAILURE marks the test as failed and carries on, so a value can still be returned.
        // FAIL would not compile here, because it returns without a value.
        ADD_FAILURE() << "no error";
        return Error::unknown("none");
    }

    static inline TestCa* ca = nullptr;
    StoppedClocks clocks;
    std::shared_ptr<VirtualTimer> timer = std::make_shared<VirtualTimer>();
    // The run time is initialized from `timer`, so `timer` must stay declared above it.
    Runtime runtime{timer};
    HttpsFake fake{ca};
};

std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

TEST_F(HttpClientTest, UserAgentRateLimitAndConnectionReuse) {
    auto client = make_client();
    // Five requests one after another share one connection; a caller's User-Agent is kept.
    runtime.block_on([&]() -> asio::awaitable<void> {
        for (int i = 0; i < 5; ++i) {
            auto request = get(url("/n" + std::to_string(i)));
            // Only the last of the five requests sets its own User-Agent, in lower case. The
            // checks below compare it with the first request, which shows the client's default.
            if (i == 4) request.headers.add("user-agent", "mine/1");
            EXPECT_EQ(text(co_await client->send_with_rate_limit_retry(request)), "ok");
        }
    });
    auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[0].header("User-Agent"), "Spotify/124200290 OSX/0 (orvex-99b6088)");
    EXPECT_EQ(requests[0].target, "/n0");
    EXPECT_EQ(requests[4].header("User-Agent"), "mine/1");
    EXPECT_EQ(fake.connections(), 1);
    // Connections are counted on both sides: the server saw one, and the client opened no further
    // one.
    EXPECT_EQ(client->connections_opened(), 1u);

    // The server closes its idle connections: the next request is sent again on a new one.
    fake.close_all();
    runtime.block_on([&]() -> asio::awaitable<void> {
        EXPECT_EQ(text(co_await client->send_with_rate_limit_retry(get(url("/again")))), "ok");
    });
    EXPECT_EQ(fake.requests().back().target, "/again");
    EXPECT_EQ(client->connections_opened(), 2u);

    // 300 in all pass within the burst ("localhost" is its own key); the 301st fails in the call.
    for (int i = 6; i < 300; ++i) (void)client->request_fut(get(url("/burst")));
    // Five requests and "/again" make 6, and the loop from 6 to 299 adds 294, which is 300. The
    // limit is charged in the call to request_fut itself. The results are dropped without being
    // awaited, so these requests use up the burst but never reach the server.
    const auto before = fake.requests().size();
    try {
        (void)client->request_fut(get(url("/refused")));
        FAIL() << "the 301st request passed";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::ResourceExhausted);
        // The remaining wait is a fraction of a second, which the message gives as 0. The 100 ms
        // advanced below are enough for the next request to pass.
        EXPECT_EQ(e.error()->display(), "rate limited for at least another 0 seconds");
    }
    timer->advance(100ms);
    runtime.block_on([&]() -> asio::awaitable<void> {
        EXPECT_EQ(text(co_await client->send_with_rate_limit_retry(get(url("/later")))), "ok");
    });
    // One more request than before the refusal: neither the refused request nor the dropped ones
    // arrived late.
    EXPECT_EQ(fake.requests().size(), before + 1);
    EXPECT_EQ(fake.requests().back().target, "/later");
}

TEST_F(HttpClientTest, RetriesOn429OnlyWithAShortUsableWait) {
    auto client = make_client();
    LogCapture capture({"orvex_core::http_client"});
    std::atomic<int> calls{0};
    std::string first_hint = "Retry-After: 3\r\n";
    fake.on([&](const HttpsFake::Request& r, HttpsFake::Exchange& out) {
        // The counter goes up only for "/retry", because the target is tested first. The first
        // such request gets a 429 and the second falls through to the 200.
        if (r.target == "/retry" && calls++ == 0) {
            out.write(HttpsFake::answer(429, "", first_hint));
        } else if (r.target == "/long") {
            out.write(HttpsFake::answer(429, "", "Retry-After: 11\r\n"));
        } else if (r.target == "/mixed") {
            // Here Retry-After: 1 is shorter than the wait that "/retry" sits out, yet the request
            // is expected to fail at once: the unusable X-RateLimit-Next is not passed over in
            // favour of the other header.
            out.write(HttpsFake::answer(429, "", "X-RateLimit-Next: soon\r\nRetry-After: 1\r\n"));
        } else {
            out.write(HttpsFake::answer(200, "done"));
        }
    });
    std::promise<std::string> result;
    auto done = result.get_future();
    // The request runs detached because this thread has to advance the timer while the request
    // sleeps. With block_on the two would wait for each other forever.
    runtime.spawn_detached([&]() -> asio::awaitable<void> {
        result.set_value(text(co_await client->send_with_rate_limit_retry(get(url("/retry")))));
    });
    // Waiting 3 virtual seconds; nothing is sent again before.
    ASSERT_TRUE(eventually([&] { return capture.sink->contains("Rate limited by service, retrying in 3 seconds..."); }));
    // The log line alone does not show that the sleep is registered. If time were advanced before
    // that, the 3 seconds would be counted from the later moment and the steps below would not
    // reach the deadline.
    ASSERT_TRUE(eventually([&] { return timer->sleepers() == 1; }));
    timer->advance(2999ms);
    EXPECT_EQ(fake.requests().size(), 1u);
    timer->advance(1ms);
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(done.get(), "done");
    EXPECT_EQ(fake.requests().size(), 2u);

    for (const char* path : {"/long", "/mixed"}) {
        SCOPED_TRACE(path);
        const auto sent = fake.requests().size();
        // No one advances the timer during this call, so a client that chose to wait would hang
        // here. One request more on the server means there was no second try.
        Error e = error_of([&]() -> asio::awaitable<void> { co_await client->send_with_rate_limit_retry(get(url(path))); });
        EXPECT_EQ(e.kind(), ErrorKind::ResourceExhausted);
        EXPECT_EQ(fake.requests().size(), sent + 1);
    }
    EXPECT_TRUE(capture.sink->contains("debug|Waiting 11 seconds would exceed 10 second limit"));
}

TEST_F(HttpClientTest, StatusesBecomeErrorsByTheTable) {
    auto client = make_client();
    fake.on([&](const HttpsFake::Request& r, HttpsFake::Exchange& out) {
        // The path carries the status to answer with: "/404" loses its slash and becomes 404.
        const int status = std::stoi(r.target.substr(1));
        out.write(HttpsFake::answer(status, "", status == 302 ? "Location: /elsewhere\r\n" : ""));
    });
    // 302, 409 and 502 end as Unknown although their neighbours 301 and 501 have a kind of their
    // own. The 429 comes without a wait hint, so it becomes an error at once instead of a retry.
    const std::vector<std::pair<int, ErrorKind>> table = {
        {301, ErrorKind::NotFound},          {302, ErrorKind::Unknown},           {307, ErrorKind::NotFound},
        {400, ErrorKind::InvalidArgument},   {401, ErrorKind::Unauthenticated},   {403, ErrorKind::PermissionDenied},
        {404, ErrorKind::NotFound},          {408, ErrorKind::DeadlineExceeded},  {409, ErrorKind::Unknown},
        {412, ErrorKind::FailedPrecondition}, {416, ErrorKind::OutOfRange},       {429, ErrorKind::ResourceExhausted},
        {500, ErrorKind::Unavailable},       {501, ErrorKind::Unimplemented},     {502, ErrorKind::Unknown},
        {503, ErrorKind::Unavailable},       {504, ErrorKind::DeadlineExceeded},  {511, ErrorKind::Unauthenticated},
    };
    for (const auto& [status, kind] : table) {
        SCOPED_TRACE(status);
        Error e = error_of([&, s = status]() -> asio::awaitable<void> {
            co_await client->send_with_rate_limit_retry(get(url("/" + std::to_string(s))));
        });
        EXPECT_EQ(e.kind(), kind);
        // The HttpClientError must survive as the source beneath the kind; the status text checked
        // below comes from it.
        ASSERT_NE(dynamic_cast<const HttpClientError*>(e.error().get()), nullptr);
        if (status == 404) {
            EXPECT_EQ(e.error()->display(), "Response status code: 404 Not Found");
        }
    }
    // 302 is not followed.
    for (const auto& r : fake.requests()) EXPECT_NE(r.target, "/elsewhere");
}

TEST_F(HttpClientTest, UntrustedCertificateSendsNothing) {
    auto client = make_client(std::nullopt, false);
    Error e = error_of([&]() -> asio::awaitable<void> { co_await client->send_with_rate_limit_retry(get(url())); });
    EXPECT_EQ(e.kind(), ErrorKind::Unavailable);
    // The handshake fails before any request is written, so the server has none on record.
    EXPECT_TRUE(fake.requests().empty());
    // A closed port: Unavailable too.
    const auto closed = free_port();
    Error refused = error_of([&]() -> asio::awaitable<void> {
        co_await client->send_with_rate_limit_retry(get("https://localhost:" + std::to_string(closed) + "/"));
    });
    EXPECT_EQ(refused.kind(), ErrorKind::Unavailable);
}

TEST_F(HttpClientTest, CutEndlessAndStalledAnswers) {
    auto client = make_client();
    fake.on([&](const HttpsFake::Request& r, HttpsFake::Exchange& out) {
        if (r.target == "/cut") {
            // The header promises 1000 bytes, but only 10 follow before the connection closes.
            out.write("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n0123456789");
            out.close();
        } else if (r.target == "/endless") {
            out.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
            // The chunk size is hexadecimal: 0x100000 bytes are 1 MiB. Eighty chunks make 80 MiB,
            // past the 67108864 bytes (64 MiB) named in the expected error, and 64 of them would
            // just reach that figure. The closing zero-length chunk is never sent.
            const std::string chunk = "100000\r\n" + std::string(0x100000, 'x') + "\r\n";
            for (int i = 0; i < 80; ++i) out.write(chunk);
            out.close();
        } else if (r.target == "/silent") {
            fake.wait_released(1);
            out.close();
        } else if (r.target == "/trickle") {
            out.write("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n");
            for (int i = 1; i <= 3; ++i) {
                // Releases are counted over the whole test. The first one ends "/silent", so the
                // three bytes here wait for the second, third and fourth.
                fake.wait_released(1 + i);
                out.write(std::string(1, "abc"[i - 1]));
            }
        }
    });
    Error cut = error_of([&]() -> asio::awaitable<void> { co_await client->send_with_rate_limit_retry(get(url("/cut"))); });
    EXPECT_EQ(cut.kind(), ErrorKind::DataLoss);

    Error endless = error_of([&]() -> asio::awaitable<void> { co_await client->send_with_rate_limit_retry(get(url("/endless"))); });
    EXPECT_EQ(endless.kind(), ErrorKind::Unknown);
    EXPECT_NE(endless.display().find("67108864"), std::string::npos) << endless.display();

    // A silent server: DeadlineExceeded at 30 virtual seconds, not before.
    std::promise<ErrorKind> silent;
    auto silent_done = silent.get_future();
    runtime.spawn_detached([&]() -> asio::awaitable<void> {
        try {
            co_await client->send_with_rate_limit_retry(get(url("/silent")));
            // A value that stands for "no error", so that an unexpected success fails the
            // comparison below instead of leaving the promise unset.
            silent.set_value(ErrorKind::DoNotUse);
        } catch (const Error& e) {
            silent.set_value(e.kind());
        }
    });
    // Both conditions are needed before time moves: the request has reached the server, and the
    // client's time limit is registered with the timer.
    ASSERT_TRUE(eventually([&] { return fake.requests().back().target == "/silent" && timer->sleepers() == 1; }));
    timer->advance(29900ms);
    EXPECT_NE(silent_done.wait_for(0s), std::future_status::ready);
    timer->advance(100ms);
    ASSERT_EQ(silent_done.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(silent_done.get(), ErrorKind::DeadlineExceeded);
    fake.release();

    // A byte every 20 virtual seconds keeps the body going.
    std::atomic<int> received{0};
    std::promise<std::string> trickle;
    auto trickle_done = trickle.get_future();
    runtime.spawn_detached([&]() -> asio::awaitable<void> {
        // request_fut hands over the response while its body is still arriving, so the pieces can
        // be counted one at a time; `next` gives an empty result at the end of the body.
        auto response = co_await client->request_fut(get(url("/trickle")));
        std::string all;
        while (auto piece = co_await response.body.next()) {
            all += text(*piece);
            received++;
        }
        trickle.set_value(all);
    });
    for (int i = 0; i < 3; ++i) {
        // Each step waits until the previous byte is counted and the client sleeps on its limit
        // again. The bytes then arrive at 20, 40 and 60 virtual seconds. A limit of 30 seconds on
        // the whole body would run out during the second step, so the test passes only if each
        // byte starts the limit afresh.
        ASSERT_TRUE(eventually([&] { return received == i && timer->sleepers() == 1; })) << i;
        timer->advance(20s);
        fake.release();
    }
    ASSERT_EQ(trickle_done.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(trickle_done.get(), "abc");
}

TEST_F(HttpClientTest, HttpsThroughTinyproxyUsesConnect) {
    Tinyproxy proxy;
    ASSERT_TRUE(proxy.started());
    ASSERT_TRUE(eventually([&] { return listening(proxy.port); })) << "tinyproxy did not start";
    auto client = make_client("http://127.0.0.1:" + std::to_string(proxy.port));
    runtime.block_on([&]() -> asio::awaitable<void> {
        EXPECT_EQ(text(co_await client->send_with_rate_limit_retry(get(url("/tunnelled")))), "ok");
    });
    ASSERT_EQ(fake.requests().size(), 1u);
    // The server sees the plain path, not an absolute URL, because the request travels inside the
    // tunnel.
    EXPECT_EQ(fake.requests()[0].target, "/tunnelled");
    const std::string log = proxy.log();
    // The answer alone would also come over a direct connection; the CONNECT entry in the proxy's
    // log shows that the tunnel was used.
    EXPECT_NE(log.find("CONNECT localhost:" + std::to_string(fake.port)), std::string::npos) << log;
}

}  // namespace
