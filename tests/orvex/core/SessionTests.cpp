// The session's data, components and packets, and the dispatch of single packets on virtual time.
#include <gtest/gtest.h>

#include <spdlog/sinks/stdout_sinks.h>

#include <future>
#include <regex>
#include <thread>

#include "orvex/core/src/channel/ChannelManager.h"
#include "orvex/core/src/mercury/MercuryManager.h"
#include "orvex/core/src/runtime/Runtime.h"
#include "orvex/core/src/session/Dispatch.h"
#include "orvex/core/src/session/ProductInfo.h"
#include "orvex/support/OrvexTestSupport.h"

using namespace orvex::core;
using namespace orvex::test;
using namespace std::chrono_literals;
namespace asio = boost::asio;

namespace {

class WallAt final : public Clocks {
public:
    explicit WallAt(std::chrono::seconds s) : wall_(s) {}
    std::chrono::steady_clock::time_point monotonic_now() const override { return {}; }
    std::chrono::system_clock::time_point wall_now() const override { return std::chrono::system_clock::time_point(wall_); }

private:
    std::chrono::seconds wall_;
};

class SessionTest : public ::testing::Test {
protected:
    Session make(SessionConfig config = SessionConfig::default_config()) {
        return *runtime.block_on(
            [config]() -> asio::awaitable<std::optional<Session>> { co_return Session::create(config); });
    }
    std::shared_ptr<VirtualTimer> timer = std::make_shared<VirtualTimer>();
    Runtime runtime{timer};
};

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST_F(SessionTest, DataAndPacketsBeforeConnect) {
    Session a = make();
    Session b = make();
    EXPECT_TRUE(std::regex_match(a.session_id(), std::regex("[0-9a-f]{32}")));
    EXPECT_NE(a.session_id(), b.session_id());
    try {
        a.send_packet(0x49, {0, 0, 0, 0});
        FAIL() << "sent before connect";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Unavailable);
        EXPECT_EQ(e.error()->display(), "Session is not connected");
    }
    // Still not connected: the failed send made no queue.
    EXPECT_THROW(a.send_packet(0x49, {}), Error);

    struct Row {
        std::optional<std::string> value;
        bool filtered;
    };
    for (const Row& row : {Row{"0", false}, Row{std::nullopt, false}, Row{"11", false}, Row{"true", false}, Row{"1", true}}) {
        Session s = make();
        if (row.value) s.set_user_attribute("filter-explicit-content", *row.value);
        EXPECT_EQ(s.filter_explicit_content(), row.filtered) << row.value.value_or("<absent>");
    }
    auto config = SessionConfig::default_config();
    config.autoplay = false;
    Session overridden = make(config);
    overridden.set_user_attribute("autoplay", "1");
    EXPECT_FALSE(overridden.autoplay());
    a.set_user_attribute("autoplay", "1");
    EXPECT_TRUE(a.autoplay());

    a.set_user_attributes({{"a", "0"}, {"b", "2"}});
    a.set_user_attributes({{"a", "1"}});
    EXPECT_EQ(a.get_user_attribute("a"), "1");
    EXPECT_EQ(a.get_user_attribute("b"), "2");
    EXPECT_EQ(a.set_user_attribute("type", "premium"), std::nullopt);
    EXPECT_EQ(a.set_user_attribute("type", "premium"), "premium");
}

TEST_F(SessionTest, FreeAccountsEndTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Session s = make();
    EXPECT_EXIT(
        {
            logger("orvex_core::session")->sinks().push_back(std::make_shared<spdlog::sinks::stderr_sink_mt>());
            logger("orvex_core::session")->set_level(spdlog::level::info);
            s.set_user_attribute("type", "free");
        },
        ::testing::ExitedWithCode(1),
        "orvex does not support \"free\" accounts\\.(.|\n)*Please support Spotify and your artists and sign up for a premium account\\.");
}

TEST_F(SessionTest, ComponentsAreMadeOnceAndCounted) {
    LogCapture capture({"orvex::component", "orvex_core::session"});
    Session s = make();
    std::vector<std::shared_ptr<MercuryManager>> got(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { got[i] = s.mercury(); });
    for (auto& t : threads) t.join();
    for (auto& m : got) EXPECT_EQ(m, got[0]);
    EXPECT_EQ(capture.sink->count("new MercuryManager"), 1);
    EXPECT_EQ(capture.sink->count("new ChannelManager"), 0);
    s.shutdown();
    EXPECT_TRUE(s.is_invalid());
    EXPECT_EQ(capture.sink->count("new ChannelManager"), 1);
    s.debug_info();
    EXPECT_TRUE(capture.sink->contains("debug|Session strong=1 weak=2"));
    got.clear();
    {
        Session gone = std::move(s);
    }
    EXPECT_EQ(capture.sink->count("drop MercuryManager"), 1);
    EXPECT_EQ(capture.sink->count("drop ChannelManager"), 1);
}

// One packet at a time through the receive loop's dispatch.
class DispatchTest : public SessionTest {
protected:
    void dispatch(std::uint8_t command, std::vector<std::uint8_t> payload, const Clocks& clocks = system_clocks()) {
        dispatch_packet(session, keep_alive, *timer, clocks, command, payload);
    }
    std::string failure(std::uint8_t command, std::vector<std::uint8_t> payload) {
        try {
            dispatch(command, std::move(payload));
        } catch (const Error& e) {
            return e.display();
        }
        return "<none>";
    }
    Session session = make();
    KeepAlive keep_alive;
};

TEST_F(DispatchTest, PingTimeCountryAndUnknownPackets) {
    LogCapture capture({"orvex_core::session"});
    keep_alive.set(KeepAliveState::ExpectingPing, *timer, 20);
    const auto start = timer->now();
    dispatch(0x04, {0, 0, 0, 0x64}, WallAt(200s));
    EXPECT_EQ(session.time_delta(), -100);
    EXPECT_EQ(keep_alive.state, KeepAliveState::PendingPong);
    EXPECT_EQ(keep_alive.deadline, start + 60s);
    // A Ping too short for the time keeps the time and still moves the keep-alive on.
    timer->advance(1s);
    dispatch(0x04, {0, 1}, WallAt(500s));
    EXPECT_EQ(session.time_delta(), -100);
    EXPECT_EQ(keep_alive.deadline, start + 61s);
    EXPECT_TRUE(capture.sink->contains("warning|Received unexpected Ping from server"));
    dispatch(0x4a, {});
    EXPECT_EQ(keep_alive.state, KeepAliveState::ExpectingPing);
    EXPECT_EQ(keep_alive.deadline, start + 81s);
    EXPECT_TRUE(capture.sink->contains("warning|Received unexpected PongAck from server"));

    dispatch(0x1b, bytes("SE"));
    EXPECT_EQ(session.country(), "SE");
    EXPECT_TRUE(capture.sink->contains("info|Country: \"SE\""));
    EXPECT_EQ(failure(0x1b, {0xff}).substr(0, 15), "Invalid state {");

    EXPECT_EQ(failure(0x03, {1}), "Not implemented { packet 3 unknown }");
    EXPECT_TRUE(capture.sink->contains("trace|Ignoring unknown packet 3"));
    EXPECT_EQ(failure(0x19, {7}), "Not implemented { packet 25 unknown }");
    EXPECT_TRUE(capture.sink->contains("trace|Ignoring Image packet with data ["));
    for (std::uint8_t quiet : {0x02, 0x1f, 0x69, 0x76}) EXPECT_EQ(failure(quiet, {}), "<none>");
    // Channel packets of any id and length are taken.
    for (auto payload : {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{1}, std::vector<std::uint8_t>{0xff, 0xff, 1}}) {
        EXPECT_EQ(failure(0x09, payload), "<none>");
        EXPECT_EQ(failure(0x0a, payload), "<none>");
    }
}

TEST_F(DispatchTest, ProductInfo) {
    LogCapture capture({"orvex_core::session"});
    session.set_user_attribute("old", "x");
    dispatch(0x50, bytes("<products><product><type>premium</type><catalogue>premium</catalogue></product></products>"));
    EXPECT_EQ(session.user_data().attributes, (AccountAttributes{{"type", "premium"}, {"catalogue", "premium"}}));

    struct Row {
        std::string xml;
        AccountAttributes expected;
    };
    const Row rows[] = {
        {"<a>one&amp;two</a>", {{"a", "two"}}},
        {"<x a=\"1\">v</x>", {{"x a=\"1\"", "v"}}},
        {"<a>l1\r\nl2\rl3</a>", {{"a", "l1\nl2\nl3"}}},
        {"<a><!-- c --><![CDATA[z]]><b/>t</a><?pi?>", {{"a", "t"}}},
        {"<a>1</b><c>2</c><d", {{"a", "1"}, {"c", "2"}}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(read_product_info(row.xml, [](std::size_t, const std::string&) {}), row.expected) << row.xml;
    }
    dispatch(0x50, bytes("<a>1</b><c>2</c>"));
    EXPECT_TRUE(capture.sink->contains("warning|Error parsing XML at position 4: "));
    EXPECT_EQ(session.get_user_attribute("c"), "2");
}

}  // namespace
