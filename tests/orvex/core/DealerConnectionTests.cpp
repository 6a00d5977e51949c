// The dealer connection on virtual time over a fake socket: keep-alive pings, a peer that stops
// answering, reconnection with a fresh URL, failed attempts waiting 10 s, frames dispatched and
// replies written, and closing.
#include <gtest/gtest.h>

#include <thread>

#include "orvex/core/src/json/JsonRecord.h"
#include "orvex/core/src/dealer/Dealer.h"
#include "orvex/support/FakeDealerSocket.h"
#include "orvex/support/TargetLog.h"
#include "orvex/support/OrvexTestSupport.h"
#include "orvex/support/Gzip.h"

using namespace orvex::core;
using namespace orvex::test;
using namespace std::chrono_literals;
namespace asio = boost::asio;

namespace {

// Connects a real Dealer to fake sockets. Tests move time through the timer, steer the peer
// through the connector and the URL source through provider_fails, and read the outcome from the
// frames written and the log.
class DealerLive : public ::testing::Test {
protected:
    void SetUp() override {
        provider = [this]() -> asio::awaitable<std::string> {
            // Counted before the failure check, so failed calls use up a number too. The number in
            // a URL thus tells which call produced it.
            const int n = ++tokens;
            if (provider_fails) throw Error::unavailable("resolver down");
            co_return "wss://dealer.test:443/?access_token=secret-token-" + std::to_string(n);
        };
    }
    // Blocks until the launch has finished, and an error from it is thrown in the test. The
    // builder is moved in, so subscriptions and handlers have to be added before this call.
    std::unique_ptr<Dealer> launch(Builder builder = {}) {
        return runtime.block_on([&]() { return Dealer::launch(runtime, std::move(builder), provider, std::nullopt, connector); });
    }
    // Every ping sent was written, and every pong pushed was read.
    bool settled() {
        std::size_t written = 0;
        for (auto& socket : connector->all()) {
            const auto pings = socket->count(OutgoingFrame::Kind::Ping);
            // Pings are summed over the sockets of all connections, since the log they are
            // compared with below also spans reconnections.
            written += pings;
            if (socket->answers_pings() && socket->pongs_read.load() != pings) return false;
        }
        // Requiring a sleeper makes sure that there is a task back in its wait before time moves
        // on.
        return timer->sleepers() >= 1 && static_cast<std::size_t>(logs.count("Sent ping")) == written;
    }
    // Moves virtual time in 1 s steps, letting the woken tasks settle after each.
    void advance(Timer::clock::duration total) {
        // One large jump could pass the deadline for a pong before the pong had been read, so time
        // moves by seconds with a pause for the tasks between them. A fraction is rounded up: 1.5
        // s takes two steps. The 2 s limit is real time, and its result is ignored, so time goes
        // on even if the state is not reached.
        for (auto done = Timer::clock::duration::zero(); done < total; done += 1s) {
            eventually([&] { return settled(); }, 2s);
            timer->advance(1s);
        }
        eventually([&] { return settled(); }, 2s);
    }
    void close(std::unique_ptr<Dealer>& dealer) {
        runtime.block_on([&]() { return dealer->close(); });
    }

    // The timer is declared first because the runtime and the connector are constructed from it.
    std::shared_ptr<VirtualTimer> timer = std::make_shared<VirtualTimer>();
    Runtime runtime{timer};
    std::shared_ptr<FakeConnector> connector = std::make_shared<FakeConnector>(timer);
    UrlProvider provider;
    // Atomic, like provider_fails, because the provider runs on the runtime while the test thread
    // sets the flag.
    std::atomic<int> tokens{0};
    std::atomic<bool> provider_fails{false};
    orvex::test::TargetLog logs{{"orvex_core::dealer"}};
};

TEST_F(DealerLive, PingsKeepOneConnectionForTenMinutes) {
    auto dealer = launch();
    const auto start = timer->now();
    // The first ping goes out at once; waiting for it ties ping 0 to the start time.
    ASSERT_TRUE(eventually([&] { return connector->connections() == 1 && connector->socket(0)->count(OutgoingFrame::Kind::Ping) == 1; }));
    advance(600s);
    // One ping at 0 s and one each 30 s up to and including 600 s: 600 / 30 + 1 = 21.
    ASSERT_TRUE(eventually([&] { return connector->socket(0)->count(OutgoingFrame::Kind::Ping) == 21; }));
    EXPECT_EQ(connector->connections(), 1u);
    std::vector<Timer::clock::duration> times;
    for (auto& w : connector->socket(0)->written()) {
        if (w.kind == OutgoingFrame::Kind::Ping) times.push_back(w.at - start);
    }
    for (std::size_t i = 0; i < times.size(); ++i) EXPECT_EQ(times[i], std::chrono::seconds(30 * i)) << i;
    EXPECT_EQ(connector->urls.front(), "wss://dealer.test:443/?access_token=secret-token-1");

    close(dealer);
    const auto written = connector->socket(0)->written();
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.back().kind, OutgoingFrame::Kind::Close);
    // The close frame carries no data, neither code nor reason.
    EXPECT_EQ(written.back().data, "");
    EXPECT_EQ(logs.count("Dealer send task ends"), 1);
    EXPECT_EQ(logs.count("secret-token"), 0);
}

TEST_F(DealerLive, SilentPeerIsReplacedAtOnce) {
    connector->answer_pings = false;
    auto dealer = launch();
    ASSERT_TRUE(eventually([&] { return connector->connections() == 1; }));
    // The ping sent at 0 s may stay unanswered for 3 s, so after 2 s nothing is reported yet.
    advance(2s);
    EXPECT_EQ(logs.count("Websocket peer does not respond."), 0);
    // Set before the third second, because the replacement is opened within that step and has to
    // answer its own pings.
    connector->answer_pings = true;
    advance(1s);
    ASSERT_TRUE(eventually([&] { return connector->connections() == 2; }));
    EXPECT_EQ(logs.count("[warning] Websocket peer does not respond."), 1);
    // A bare close frame goes out on the first socket (its send task may finish after the second
    // connection is up), and the second URL carries a fresh token.
    ASSERT_TRUE(eventually([&] {
        const auto w = connector->socket(0)->written();
        return !w.empty() && w.back().kind == OutgoingFrame::Kind::Close;
    }));
    EXPECT_EQ(connector->socket(0)->written().back().data, "");
    EXPECT_EQ(connector->urls[1], "wss://dealer.test:443/?access_token=secret-token-2");
    // Long enough for further pings on the second connection, which must survive them.
    advance(60s);
    EXPECT_EQ(connector->connections(), 2u);
    close(dealer);
}

TEST_F(DealerLive, FailedAttemptsWaitTenSeconds) {
    auto dealer = launch();
    ASSERT_TRUE(eventually([&] { return connector->connections() == 1; }));
    // Must come before the peer goes away: the dealer reconnects without a wait, and the provider
    // would otherwise still return a URL.
    provider_fails = true;
    connector->socket(0)->end();  // the peer goes away
    ASSERT_TRUE(eventually([&] { return logs.count("Error while connecting: ") == 1; })) << logs.text();
    EXPECT_EQ(logs.count("resolver down"), 1);
    // The wait of 10 s applies after a failed attempt: nothing new at 9 s, the second error at 10
    // s.
    advance(9s);
    EXPECT_EQ(logs.count("Error while connecting: "), 1);
    advance(1s);
    ASSERT_TRUE(eventually([&] { return logs.count("Error while connecting: ") == 2; }));
    // Closing during the wait takes effect when it ends.
    auto closing = runtime.spawn([&]() { return dealer->close(); });
    // Real time, to give the close a chance to finish too early; there is no event to poll for
    // when nothing should happen.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(closing.is_finished());
    // With the provider working again, another attempt would succeed and show up as a second
    // connection, so the count of 1 at the end proves that closing prevented it.
    provider_fails = false;
    timer->advance(10s);
    ASSERT_TRUE(eventually([&] { return closing.is_finished(); }));
    EXPECT_EQ(connector->connections(), 1u);
}

TEST_F(DealerLive, FramesDispatchedAndReplied) {
    Builder builder;
    auto subscription = builder.subscribe({"hm://connect-state/v1/"});
    auto [handler, stream] = DealerRequestHandler::create(runtime);
    builder.add_handler("hm://connect-state/v1/player/command", handler);
    auto dealer = launch(std::move(builder));
    ASSERT_TRUE(eventually([&] { return connector->connections() == 1; }));
    auto socket = connector->socket(0);

    const std::string plain = "cluster update";
    const std::vector<std::uint8_t> gz = gzip_bytes(plain);
    // The first three frames are faulty in different ways: no JSON, JSON that is not a known
    // message, and binary data. Each is only logged, and the connection goes on to deliver the two
    // valid frames after them.
    socket->push({IncomingFrame::Kind::Text, "not json"});
    socket->push({IncomingFrame::Kind::Text, R"({"type":"pong"})"});
    socket->push({IncomingFrame::Kind::Binary, "\x01"});
    // The payload is compressed and then base64-encoded; the subscriber to the parent path
    // receives it with both undone.
    socket->push({IncomingFrame::Kind::Text, R"({"type":"message","uri":"hm://connect-state/v1/cluster","headers":{"Transfer-Encoding":"gzip"},"payloads":[")" +
                                                 base64_encode(gz) + R"("]})"});
    const std::string body = R"({"message_id":3,"sent_by_device_id":"d","command":{"endpoint":"resume","logging_params":{}}})";
    // Despite its name, the "compressed" field holds plain base64 here, since the request has no
    // Transfer-Encoding header.
    socket->push({IncomingFrame::Kind::Text, R"({"type":"request","key":"r1","message_ident":"hm://connect-state/v1/player/command","payload":{"compressed":")" +
                                                 base64_encode(std::vector<std::uint8_t>(body.begin(), body.end())) + R"("}})"});
    std::optional<Message> got;
    ASSERT_TRUE(eventually([&] { return (got = subscription.try_recv()).has_value(); }));
    EXPECT_EQ(std::string(got->payload.raw.begin(), got->payload.raw.end()), plain);
    std::optional<RequestItem> item;
    ASSERT_TRUE(eventually([&] { return (item = stream.try_recv()).has_value(); }));
    EXPECT_EQ(item->first.command.text(), "endpoint: resume");
    item->second.send(Reply::Success);
    ASSERT_TRUE(eventually([&] {
        for (auto& w : socket->written()) {
            // The reply repeats the key of the request. The comparison is of the exact text, so it
            // also fixes the alphabetical order of the fields.
            if (w.data == R"({"key":"r1","payload":{"success":true},"type":"reply"})") return true;
        }
        return false;
    }));
    EXPECT_EQ(logs.count("[warning] Message couldn't be parsed: "), 2) << logs.text();
    EXPECT_EQ(logs.count("Message was not json"), 1);
    EXPECT_EQ(logs.count("[info] Received invalid binary message"), 1);
    // A read failure ends the connection, which is replaced.
    socket->fail(Error(WebSocketError("message too big")));
    // No virtual time passes here: a lost connection is replaced at once, unlike a failed attempt.
    ASSERT_TRUE(eventually([&] { return connector->connections() == 2; }));
    EXPECT_EQ(logs.count("[warning] Websocket connection failed: "), 1);
    close(dealer);
}

TEST_F(DealerLive, FailedLaunchStartsNothing) {
    connector->refuse = true;
    try {
        launch();
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::FailedPrecondition);
    }
    // Three times the 10 s retry wait; with a retry loop left running, a second URL would have
    // been requested by then.
    timer->advance(30s);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(connector->urls.size(), 1u);
}

}  // namespace
