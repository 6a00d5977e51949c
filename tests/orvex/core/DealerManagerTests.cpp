// The dealer's session component: registrations before and after the start, the connection URL
// with the login token, a failed start, a second start and use after close.
#include <gtest/gtest.h>

#include <thread>

#include "orvex/core/src/json/JsonRecord.h"
#include "orvex/core/src/dealer/DealerManager.h"
#include "orvex/support/FakeDealerSocket.h"
#include "orvex/support/FakeWebSession.h"
#include "orvex/support/TargetLog.h"
#include "orvex/support/ProtoWire.h"
#include "orvex/support/OrvexTestSupport.h"

using namespace orvex::core;
using namespace orvex::test;
using namespace std::chrono_literals;
namespace asio = boost::asio;

namespace {

Bytes answer(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Gives the text of e.display() for an Error; other exception types pass through and fail the
// test. The fallback "no failure" contains none of the fragments searched for below, so a call
// that wrongly succeeds also fails its check.
std::string failure_text(auto f) {
    try {
        f();
    } catch (const Error& e) {
        return e.display();
    }
    return "no failure";
}

TEST(OrvexDealerManager, Lifecycle) {
    // Capture has to begin before the manager exists, because the token check further down counts
    // over everything these targets logged during the first manager's life.
    TargetLog logs({"orvex_core::dealer", "orvex_core::dealer::manager", "orvex_core::dealer::protocol", "orvex_core::login5",
                     "orvex_core::spclient", "orvex::component"});
    FakeWebSession session;
    // The path alone picks the answer: the login call gets a token in field 2 and 3600 in field 4
    // of a nested message, and any other request gets the "ct" message.
    session.script([](const SeenRequest& r) -> Bytes {
        if (r.path == "/v3/login") return answer(WireWriter().message(1, WireWriter().bytes(2, "login-token-xyz").varint(4, 3600)).str());
        return answer(WireWriter().varint(1, 1).message(2, WireWriter().bytes(1, "ct")).str());
    });
    auto connector = std::make_shared<FakeConnector>(session.timer_);
    DealerManager manager(session, session.runtime, connector);

    // Registered before the start, while the second subscription below is made on the running
    // dealer; both must receive their frames.
    auto early = manager.subscribe("hm://pusher/v1/connections/");
    EXPECT_TRUE(manager.handles("hm://pusher/v1/connections/x"));
    session.runtime.block_on([&]() { return manager.start(); });
    ASSERT_EQ(connector->urls.size(), 1u);
    EXPECT_EQ(connector->urls[0], "wss://dealer.test:443/?access_token=login-token-xyz");
    auto late = manager.subscribe("spotify:user:attributes:update");
    const std::string payload = base64_encode(std::vector<std::uint8_t>{'x'});
    // This frame has no payloads and its URI is one segment deeper than the subscription, yet it
    // must still be delivered.
    connector->socket(0)->push({IncomingFrame::Kind::Text, R"({"type":"message","uri":"hm://pusher/v1/connections/abc"})"});
    connector->socket(0)->push({IncomingFrame::Kind::Text, R"({"type":"message","uri":"spotify:user:attributes:update","payloads":[")" + payload + "\"]}"});
    // Delivery is polled for rather than expected at once, and a successful try_recv takes the
    // message out of the channel.
    ASSERT_TRUE(eventually([&] { return early.try_recv().has_value(); }));
    ASSERT_TRUE(eventually([&] { return late.try_recv().has_value(); }));

    EXPECT_NE(failure_text([&] { session.runtime.block_on([&]() { return manager.start(); }); }).find("Builder wasn't available"), std::string::npos);
    session.runtime.block_on([&]() { return manager.close(); });
    EXPECT_NE(failure_text([&] { manager.subscribe("hm://a/b"); }).find("Builder wasn't available"), std::string::npos);
    // The same URI was handled before the start, so closing has to drop the registrations too.
    EXPECT_FALSE(manager.handles("hm://pusher/v1/connections/x"));
    EXPECT_EQ(logs.count("login-token-xyz"), 0) << logs.text();

    // A first launch that fails is reported and not retried.
    FakeWebSession other;
    // Each request throws, so no token is obtained and the connector must never be asked for a
    // socket.
    other.script([](const SeenRequest&) -> Bytes { throw status(503); });
    auto refused = std::make_shared<FakeConnector>(other.timer_);
    DealerManager failing(other, other.runtime, refused);
    const std::string text = failure_text([&] { other.runtime.block_on([&]() { return failing.start(); }); });
    EXPECT_NE(text.find("Websocket couldn't be started because: "), std::string::npos) << text;
    EXPECT_TRUE(refused->urls.empty());
    // After a failed start the manager refuses subscriptions with the same text as after a close.
    EXPECT_NE(failure_text([&] { failing.subscribe("hm://a/b"); }).find("Builder wasn't available"), std::string::npos);
}

}  // namespace
