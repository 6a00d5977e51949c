// Mercury reassembly and decisions, one packet at a time and end to end through the fake access
// point.
#include <gtest/gtest.h>

#include "mercury.pb.h"
#include "orvex/core/src/dealer/DealerManager.h"
#include "orvex/core/src/mercury/MercuryManager.h"
#include "orvex/support/SessionFixture.h"

using namespace orvex::core;
using namespace orvex::test;
using namespace std::chrono_literals;
using json = nlohmann::json;
namespace asio = boost::asio;

namespace {

Bytes header(const std::optional<std::string>& uri, std::optional<int> status) {
    orvex::protocol::mercury::Header h;
    if (uri) h.set_uri(*uri);
    if (status) h.set_status_code(*status);
    const std::string s = h.SerializeAsString();
    return {s.begin(), s.end()};
}

Bytes packet(const Bytes& seq, std::uint8_t flags, const std::vector<Bytes>& parts) {
    Bytes out{static_cast<std::uint8_t>(seq.size() >> 8), static_cast<std::uint8_t>(seq.size())};
    out.insert(out.end(), seq.begin(), seq.end());
    out.push_back(flags);
    out.push_back(static_cast<std::uint8_t>(parts.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(parts.size()));
    for (const auto& p : parts) {
        out.push_back(static_cast<std::uint8_t>(p.size() >> 8));
        out.push_back(static_cast<std::uint8_t>(p.size()));
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

std::string hex(const Bytes& b) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (auto c : b) s += {digits[c >> 4], digits[c & 15]};
    return s;
}

constexpr std::uint8_t req = 0xb2, event = 0xb5;

class MercuryTest : public ::testing::Test {
protected:
    // The display text of the error, or "ok".
    std::string dispatch(std::uint8_t cmd, const Bytes& payload) {
        try {
            mercury->dispatch(cmd, payload);
            return "ok";
        } catch (const Error& e) {
            return std::string(debug(e.kind())) + ": " + e.error()->display();
        }
    }
    std::shared_ptr<VirtualTimer> timer = std::make_shared<VirtualTimer>();
    Runtime runtime{timer};
    Session session = *runtime.block_on(
        []() -> asio::awaitable<std::optional<Session>> { co_return Session::create(SessionConfig::default_config()); });
    std::shared_ptr<MercuryManager> mercury = session.mercury();
    LogCapture capture{{"orvex_core::mercury"}};
};

TEST_F(MercuryTest, SequencesPartsAndStatuses) {
    EXPECT_EQ(dispatch(req, packet({0, 0, 0, 12}, 1, {header("hm://a", 200)})),
              "Unimplemented: error handling packet type: MercuryReq");
    EXPECT_TRUE(capture.sink->contains("warning|Ignore seq [0, 0, 0, 12] cmd b2"));

    // Flags 2 carries a cut last part into the next packet; flags 0 then 1 keeps the order.
    const Bytes h = header("hm://cut", 200);
    const Bytes first_half(h.begin(), h.begin() + 3), second_half(h.begin() + 3, h.end());
    EXPECT_EQ(dispatch(event, packet({7}, 2, {first_half})), "ok");
    EXPECT_EQ(dispatch(event, packet({7}, 0, {second_half, {1}})), "ok");
    EXPECT_EQ(mercury->pending(), 1u);
    EXPECT_EQ(dispatch(event, packet({7}, 1, {{2}, {3}})),
              "Unavailable: error handling Mercury response: MercuryResponse { uri: \"hm://cut\", status_code: 200, "
              "payload: [[1], [2], [3]] }");
    EXPECT_TRUE(capture.sink->contains("debug|unknown subscription uri=hm://cut"));
    EXPECT_EQ(mercury->pending(), 0u);

    // Sequences differing only in length are different keys.
    EXPECT_EQ(dispatch(event, packet({0, 1}, 0, {header("hm://one", 200)})), "ok");
    EXPECT_EQ(dispatch(event, packet({0, 0, 1}, 0, {header("hm://two", 200)})), "ok");
    EXPECT_EQ(mercury->pending(), 2u);
    EXPECT_EQ(dispatch(req, packet({0, 0, 1}, 1, {})).substr(0, 12), "Unavailable:");
    EXPECT_TRUE(capture.sink->contains("error|can't handle Mercury response: MercuryResponse { uri: \"hm://two\""));
    mercury->shutdown();
    EXPECT_EQ(mercury->pending(), 0u);

    capture.sink->clear();
    EXPECT_EQ(dispatch(event, packet({9}, 1, {header("hm://gone", 404)})).substr(0, 12), "Unavailable:");
    EXPECT_TRUE(capture.sink->contains("error|error 404 for uri hm://gone"));
    EXPECT_FALSE(capture.sink->contains("unknown subscription"));
    for (const auto& [uri, status] : {std::pair<std::string, std::optional<int>>{"hm://neg", -5}, {"hm://none", std::nullopt}}) {
        capture.sink->clear();
        EXPECT_EQ(dispatch(event, packet({9}, 1, {header(uri, status)})).substr(0, 12), "Unavailable:");
        EXPECT_TRUE(capture.sink->contains("unknown subscription uri=" + uri));
        EXPECT_FALSE(capture.sink->contains("error|error"));
    }
    // An event under a URI that the session's dealer subscribes to is the dealer's.
    auto subscription = session.dealer().subscribe("hm://dealt/");
    capture.sink->clear();
    EXPECT_EQ(dispatch(event, packet({9}, 1, {header("hm://dealt/x", 200)})), "ok");
    EXPECT_TRUE(capture.sink->contains("trace|mercury response <hm://dealt/x> is handled by dealer"));
    EXPECT_EQ(dispatch(event, packet({9}, 1, {header("hm://other/x", 200)})).substr(0, 12), "Unavailable:");
    EXPECT_EQ(dispatch(event, packet({9}, 1, {})), "FailedPrecondition: mercury message without a header part");
    EXPECT_EQ(dispatch(event, packet({9}, 1, {{0xff}})).substr(0, 19), "FailedPrecondition:");

    // Every proper prefix of a whole packet fails.
    const Bytes whole = packet({1, 2, 3}, 1, {header("hm://p", 200), {4, 5}});
    for (std::size_t n = 0; n < whole.size(); ++n) {
        EXPECT_EQ(dispatch(event, Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n))).substr(0, 19),
                  "FailedPrecondition:")
            << n;
    }
}

using MercuryOverTheWire = SessionFixture;

TEST_F(MercuryOverTheWire, EventAndChannelPacketsInOrder) {
    LogCapture capture({"orvex_core::mercury", "orvex_core::session"});
    resolve_to({ap()});
    const Bytes h = header("hm://pushed", 200);
    access_point->expect({{"welcome", {{"username", "u"}}},
                          {"after", json::array({json::array({event, hex(packet({5}, 0, {h}))}),
                                                 json::array({0x09, "01"}),
                                                 json::array({0x0a, "ffff00"}),
                                                 json::array({event, hex(packet({5}, 1, {{9}}))}),
                                                 json::array({0x1b, "4445"})})},
                          {"end", "close"}});
    Session session = make();
    auto done = connect(session, user());
    ASSERT_EQ(done.wait_for(30s), std::future_status::ready);
    ASSERT_FALSE(done.get());
    ASSERT_TRUE(eventually([&] { return session.is_invalid(); }));
    EXPECT_EQ(session.country(), "DE");
    EXPECT_EQ(capture.sink->count("could not dispatch command: "), 1);
    EXPECT_TRUE(capture.sink->contains("could not dispatch command: Service unavailable { error handling Mercury response: "
                                       "MercuryResponse { uri: \"hm://pushed\", status_code: 200, payload: [[9]] } }"));
    (void)access_point->report();
}

}  // namespace
