// End to end without a program door: a two-page playlist context answered by the web API through
// the real SpClient, stored by the connect state and filled up; the published PutStateRequest is
// read by protoc --decode_raw, and its queue revision checked against CPython.
#include <gtest/gtest.h>

#include <sstream>

#include "ConnectTestFixtures.h"
#include "ConnectTestSupport.h"
#include "orvex/core/src/spclient/SpClient.h"
#include "orvex/support/FakeWebSession.h"
#include "orvex/support/ProtoWire.h"
#include "orvex/support/WebWire.h"

namespace orvex::connect {
namespace {

namespace asio = boost::asio;

std::string playlist_json(int pages, int per_page) {
    std::ostringstream out;
    out << R"({"uri":"spotify:playlist:p1","url":"context://spotify:playlist:p1","metadata":{"format":"x"},"pages":[)";
    for (int p = 0; p < pages; ++p) {
        out << (p ? "," : "") << R"({"tracks":[)";
        for (int i = 0; i < per_page; ++i) {
            const int n = p * per_page + i;
            out << (i ? "," : "") << R"({"uri":")" << test::track_uri(static_cast<std::uint32_t>(n)) << R"(","uid":"uid)" << n
                << R"("})";
        }
        out << "]}";
    }
    out << "]}";
    return out.str();
}

TEST(OrvexConnectFlow, ResolvedPlaylistIsPublished) {
    test::FakeWebSession web;
    const std::string body = playlist_json(2, 60);
    web.script([&](const test::SeenRequest& r) -> core::Bytes {
        std::string answer;
        if (r.path == "/v3/login") answer = test::granted_login("granted-login");
        else if (r.path == "/v1/clienttoken") answer = test::granted_client_token("client-tok");
        else if (r.path == "/context-resolve/v1/spotify:playlist:p1") answer = body;
        else throw test::status(404);
        return core::Bytes(answer.begin(), answer.end());
    });
    auto context = web.run([&]() -> asio::awaitable<spotify::player::proto::Context> {
        co_return co_await web.spclient().resolve_context_json("spotify:playlist:p1");
    });
    ASSERT_EQ(context.pages_size(), 2);

    test::StateFixture f;
    f.state.player_mut().set_context_uri("spotify:playlist:p1");
    const auto further = f.state.update_context(std::move(context), ContextKind::Default);
    ASSERT_TRUE(further);  // a page was set aside: the second, merged, so nothing is left to resolve
    EXPECT_TRUE(further->empty());
    ASSERT_EQ(f.state.get_context(ContextKind::Default).tracks.items.size(), 120u);
    f.state.reset_playback_to_position(0);
    ASSERT_EQ(f.state.player().next_tracks_size(), 80);

    // protoc reads the bytes whole; the fields are then picked by number (decode_raw shows short
    // texts that happen to parse as messages as messages, so its text is not searched for them).
    const std::string bytes = f.state.request().SerializeAsString();
    const std::string raw = test::run_command("protoc --decode_raw", bytes);
    EXPECT_NE(raw.find("2: \"spotify:playlist:p1\""), std::string::npos);
    const std::string player = test::bytes_at(bytes, {2, 2});
    EXPECT_EQ(test::bytes_at(player, {2}), "spotify:playlist:p1");
    const auto next = test::fields_of(player, 20);
    ASSERT_EQ(next.size(), 80u);
    for (std::size_t i = 0; i < next.size(); ++i) {
        EXPECT_EQ(test::bytes_at(next[i].bytes, {2}), "uid" + std::to_string(i + 1));
        std::string index;
        for (const auto& entry : test::fields_of(next[i].bytes, 3)) {
            if (test::bytes_at(entry.bytes, {1}) == "context_index") index = test::bytes_at(entry.bytes, {2});
        }
        EXPECT_EQ(index, std::to_string(i + 1));
    }
    // The queue revision: CPython's bytes hash (SipHash-1-3, zero key under PYTHONHASHSEED=0).
    std::string literal;
    for (const auto& t : f.state.player().next_tracks()) literal += t.uri() + "\\xff";
    const std::string cpython =
        test::run_command("PYTHONHASHSEED=0 /usr/bin/python3 -c 'print(hash(b\"" + literal + "\") % 2**64)'", "");
    EXPECT_EQ(f.state.player().queue_revision() + "\n", cpython);
    EXPECT_EQ(test::bytes_at(player, {24}), f.state.player().queue_revision());
}

}  // namespace
}  // namespace orvex::connect
