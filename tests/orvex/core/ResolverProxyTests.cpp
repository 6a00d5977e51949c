// The access-point resolver against the HTTPS fake, the proxy answer head reader, a scripted
// CONNECT proxy and a login through tinyproxy.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <fstream>
#include <thread>

#include "orvex/core/src/connection/ProxyHead.h"
#include "orvex/core/src/session/Connect.h"
#include "orvex/support/SessionFixture.h"

namespace resolver_proxy_tests {

using namespace orvex::core;
using namespace orvex::test;
using namespace std::chrono_literals;
using json = nlohmann::json;
namespace asio = boost::asio;

using Resolver = SessionFixture;

std::string entry(const ApEntry& e) { return e.first + ":" + std::to_string(e.second); }

// Resolves `kinds` in turn on `session`; each answer is "host:port" or "Kind: text".
std::vector<std::string> resolve_all(Runtime& runtime, const Session& session, std::vector<std::string> kinds) {
    return runtime.block_on([&]() -> asio::awaitable<std::vector<std::string>> {
        std::vector<std::string> out;
        for (const auto& kind : kinds) {
            try {
                out.push_back(entry(co_await session.apresolver()->resolve_endpoint(kind)));
            } catch (const Error& e) {
                out.push_back(std::string(debug(e.kind())) + ": " + e.error()->display());
            }
        }
        co_return out;
    });
}

TEST_F(Resolver, QueuesRefetchAndFallbacks) {
    LogCapture capture({"orvex_core::apresolve"});
    resolve_to({"a:4070", "b:443"}, {"d:443"}, {"s:443"});
    Session session = make();
    EXPECT_EQ(resolve_all(runtime, session, {"accesspoint", "accesspoint"}), (std::vector<std::string>{"a:4070", "b:443"}));
    ASSERT_EQ(resolver.requests().size(), 1u);
    EXPECT_EQ(resolver.requests()[0].method, "GET");
    EXPECT_EQ(resolver.requests()[0].target, "/?type=accesspoint&type=dealer&type=spclient");
    // An empty queue makes the next call of any kind fetch all three lists again: the dealer call
    // fetches, takes the one dealer entry, and the next call fetches once more.
    EXPECT_EQ(resolve_all(runtime, session, {"dealer", "accesspoint", "Dealer"}),
              (std::vector<std::string>{"d:443", "a:4070", "Unimplemented: No implementation to resolve access point Dealer"}));
    EXPECT_EQ(resolver.requests().size(), 3u);

    // An empty dealer list: every queue gets its fallback after the resolved entries.
    resolve_to({"a:443"}, {}, {"s:443"});
    Session fallback = make();
    EXPECT_EQ(resolve_all(runtime, fallback, {"dealer", "accesspoint", "accesspoint", "spclient", "spclient"}),
              (std::vector<std::string>{"dealer.invalid:443", "a:443", "ap.invalid:443", "s:443", "spclient.invalid:443"}));
    EXPECT_TRUE(capture.sink->contains("warning|Failed to resolve all access points, using fallbacks"));
    EXPECT_FALSE(capture.sink->contains("Resolve access points error"));

    // Only the first six usable entries of a kind are kept: the seventh call fetches again.
    resolve_to({"bad", "a1:1", "a2:1", "x:70000", "a3:1", "a4:1", "a5:1", "a6:1", "a7:1", "a8:1"}, {"d:443"}, {"s:443"});
    Session kept = make();
    const std::size_t before = resolver.requests().size();
    EXPECT_EQ(resolve_all(runtime, kept, {"accesspoint", "accesspoint", "accesspoint", "accesspoint", "accesspoint",
                                          "accesspoint", "accesspoint"}),
              (std::vector<std::string>{"a1:1", "a2:1", "a3:1", "a4:1", "a5:1", "a6:1", "a1:1"}));
    EXPECT_EQ(resolver.requests().size(), before + 2);
}

TEST_F(Resolver, FailedFetchesFallBack) {
    LogCapture capture({"orvex_core::apresolve"});
    struct Row {
        std::string name;
        HttpsFake::Handler answer;
    };
    const std::string three = R"({"accesspoint":["a:1"],"dealer":["d:1"],"spclient":["s:1"]})";
    const Row rows[] = {
        {"no spclient", [](auto&, auto& out) { out.write(HttpsFake::answer(200, R"({"accesspoint":["a:1"],"dealer":["d:1"]})")); }},
        {"dealer twice", [](auto&, auto& out) {
             out.write(HttpsFake::answer(200, R"({"accesspoint":["a:1"],"dealer":["d:1"],"dealer":["d:2"],"spclient":["s:1"]})"));
         }},
        {"bad json", [](auto&, auto& out) { out.write(HttpsFake::answer(200, "{\"accesspoint\":")); }},
        {"trailing text", [three](auto&, auto& out) { out.write(HttpsFake::answer(200, three + "x")); }},
        {"500", [](auto&, auto& out) { out.write(HttpsFake::answer(500, "")); }},
        {"endless", [](auto&, auto& out) {
             out.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
             const std::string chunk = "100000\r\n" + std::string(0x100000, ' ') + "\r\n";
             for (int i = 0; i < 70; ++i) out.write(chunk);
             out.close();
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        capture.sink->clear();
        resolver.on(row.answer);
        Session session = make();
        EXPECT_EQ(resolve_all(runtime, session, {"accesspoint"}), (std::vector<std::string>{"ap.invalid:443"}));
        EXPECT_TRUE(capture.sink->contains("warning|Failed to resolve all access points, using fallbacks"));
        EXPECT_TRUE(capture.sink->contains("warning|Resolve access points error: "));
    }
    // An answer is read up to its own small limit, far below the general body limit.
    EXPECT_TRUE(capture.sink->contains("exceeds the limit of 1048576 bytes"));

    // The positional form is read.
    resolver.on([](auto&, auto& out) { out.write(HttpsFake::answer(200, R"([["a:1"],["d:1"],["s:1"]])")); });
    EXPECT_EQ(resolve_all(runtime, make(), {"accesspoint", "dealer"}), (std::vector<std::string>{"a:1", "d:1"}));

    // A closed port and a stalled answer fall back too; the stall after 30 virtual seconds.
    auto options = this->options();
    for (const bool stall : {false, true}) {
        SCOPED_TRACE(stall);
        capture.sink->clear();
        if (stall) {
            resolver.on([this](auto&, auto& out) {
                resolver.wait_released(1);
                out.close();
            });
        }
        auto o = options;
        if (!stall) o.endpoints.resolver_host = "localhost:" + std::to_string(free_port());
        Session session = *runtime.block_on([&]() -> asio::awaitable<std::optional<Session>> {
            co_return Session::create(SessionConfig::default_config(), nullptr, o);
        });
        std::promise<std::vector<std::string>> got;
        auto future = got.get_future();
        runtime.spawn_detached([&got, &session]() -> asio::awaitable<void> {
            auto picked = co_await session.apresolver()->resolve_endpoint("accesspoint");
            got.set_value(std::vector<std::string>{entry(picked)});
        });
        // Each phase without progress ends after 30 virtual seconds.
        for (int i = 0; stall && i < 10 && future.wait_for(200ms) != std::future_status::ready; ++i) timer->advance(30s);
        ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
        EXPECT_EQ(future.get(), std::vector<std::string>{"ap.invalid:443"});
        EXPECT_TRUE(capture.sink->contains("warning|Resolve access points error: "));
    }
    resolver.release();
}

TEST_F(Resolver, PortRulesAndEntryTexts) {
    EXPECT_EQ(parse_ap_entry("[::1]:443"), (ApEntry{"[::1]", 443}));
    EXPECT_EQ(parse_ap_entry("h:+443"), (ApEntry{"h", 443}));
    EXPECT_EQ(parse_ap_entry(":443"), (ApEntry{"", 443}));
    for (const char* bad : {"h", "h:", "h:70000", "h:-1", "h:4 3", "h:++1"}) EXPECT_FALSE(parse_ap_entry(bad)) << bad;

    // A proxy keeps port 443 only; an access-point port keeps that one, fallbacks included.
    resolve_to({"a:4070", "b:443"}, {"d:443"}, {"s:443"});
    auto config = SessionConfig::default_config();
    config.proxy = "http://127.0.0.1:1";
    Session proxied = make(config);
    (void)proxied;
    config.proxy.reset();
    config.ap_port = 4070;
    Session ported = make(config);
    EXPECT_EQ(resolve_all(runtime, ported, {"accesspoint", "dealer"}),
              (std::vector<std::string>{"a:4070", "Unavailable: No access point available for endpoint dealer"}));
    EXPECT_EQ(ported.apresolver()->port_config(), std::optional<std::uint16_t>(4070));
    EXPECT_EQ(proxied.apresolver()->port_config(), std::optional<std::uint16_t>(443));
    const auto kept = proxied.apresolver()->parse_resolve_to_access_points({{"a:4070", "b:443"}, {}, {}});
    ASSERT_EQ(kept.accesspoint.size(), 1u);
    EXPECT_EQ(kept.accesspoint[0], (ApEntry{"b", 443}));
}

TEST(ProxyHead, Heads) {
    auto parse = [](std::string_view s) {
        return parse_proxy_head(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
    };
    EXPECT_EQ(parse("HTTP/1.1 200 Connection established\r\n\r\n").status, 200);
    EXPECT_EQ(parse("HTTP/1.0 407 Proxy Authentication Required\r\nA: b\r\n\r\n").reason, "Proxy Authentication Required");
    EXPECT_EQ(parse("HTTP/1.1 403\r\n\r\n").reason, std::nullopt);
    EXPECT_EQ(parse("HTTP/1.1 403\r\n\r\n").state, ProxyHead::State::Complete);
    EXPECT_EQ(parse("HTTP/1.1 200 OK\r\nA: b\r\n").state, ProxyHead::State::Partial);
    EXPECT_EQ(parse("HTTP/1.").state, ProxyHead::State::Partial);
    EXPECT_EQ(parse("HTTX/1.1 200 OK\r\n\r\n").state, ProxyHead::State::Invalid);
    std::string sixteen = "HTTP/1.1 200 OK\r\n", seventeen;
    for (int i = 0; i < 16; ++i) sixteen += "H" + std::to_string(i) + ": v\r\n";
    seventeen = sixteen + "H16: v\r\n\r\n";
    EXPECT_EQ(parse(sixteen + "\r\n").state, ProxyHead::State::Complete);
    EXPECT_EQ(parse(seventeen).error, "too many headers");
    // Every proper prefix of a complete head is partial.
    const std::string whole = "HTTP/1.1 200 OK\r\nVia: x\r\n\r\n";
    for (std::size_t n = 0; n < whole.size(); ++n) EXPECT_EQ(parse(whole.substr(0, n)).state, ProxyHead::State::Partial) << n;
}

// A proxy that records what it gets up to the blank line and answers with a script, in pieces.
class ScriptedProxy {
public:
    ScriptedProxy(std::vector<std::string> pieces, bool then_close)
        : acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        port = acceptor_.local_endpoint().port();
        thread_ = std::thread([this, pieces, then_close] {
            asio::ip::tcp::socket s(io_);
            acceptor_.accept(s);
            char c;
            boost::system::error_code ec;
            while (received.find("\r\n\r\n") == std::string::npos && asio::read(s, asio::buffer(&c, 1), ec) == 1) received += c;
            for (const auto& piece : pieces) {
                asio::write(s, asio::buffer(piece), ec);
                std::this_thread::sleep_for(10ms);  // so that each piece arrives as a read of its own
            }
            if (!then_close) asio::read(s, asio::buffer(&c, 1), ec);
        });
    }
    ~ScriptedProxy() { thread_.join(); }
    unsigned short port = 0;
    std::string received;

private:
    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_;
    std::thread thread_;
};

using Proxy = SessionFixture;

TEST_F(Proxy, ConnectRequestAndAnswers) {
    struct Row {
        std::vector<std::string> pieces;
        std::string expected;
    };
    std::string long_head = "HTTP/1.1 200 Connection established\r\nX-Long: " + std::string(120, 'x') + "\r\n\r\n";
    std::vector<std::string> seven;
    for (std::size_t i = 0; i < 7; ++i) seven.push_back(long_head.substr(i * long_head.size() / 7, (i + 1) * long_head.size() / 7 - i * long_head.size() / 7));
    std::string seventeen = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 17; ++i) seventeen += "H" + std::to_string(i) + ": v\r\n";
    const Row rows[] = {
        {{"HTTP/1.1 407 Proxy Authentication Required\r\n\r\n"}, "Proxy responded with 407: Proxy Authentication Required"},
        {{"HTTP/1.1 502\r\n\r\n"}, "Proxy responded with 502: no reason"},
        {{}, "Early EOF from proxy"},
        {seven, "open"},
        {{seventeen + "\r\n"}, "too many headers"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.expected);
        ScriptedProxy proxy(row.pieces, row.expected != "open");
        const std::string got = runtime.block_on([&]() -> asio::awaitable<std::string> {
            try {
                auto socket = co_await open_ap_stream("127.0.0.1", 4070, "http://127.0.0.1:" + std::to_string(proxy.port));
                socket.close();
                co_return "open";
            } catch (const Error& e) {
                co_return e.error()->display();
            }
        });
        EXPECT_EQ(got, row.expected);
        if (row.expected == "open") {
            EXPECT_GT(long_head.size(), proxy.received.size());
        }
        EXPECT_EQ(proxy.received, "CONNECT 127.0.0.1:4070 HTTP/1.1\r\n\r\n");
    }
}

TEST_F(Proxy, LoginThroughTinyproxyHidesThePassword) {
    Tinyproxy tinyproxy;
    const auto port = tinyproxy.port;
    ASSERT_TRUE(tinyproxy.started());
    ASSERT_TRUE(eventually([&] { return listening(port); })) << "tinyproxy did not start";

    LogCapture capture({"orvex_core::socket", "orvex_core::session"});
    resolve_to({ap()});
    access_point->expect({{"welcome", {{"username", "proxied"}}}});
    auto config = SessionConfig::default_config();
    config.proxy = "http://user:secret@127.0.0.1:" + std::to_string(port);
    config.ap_port = access_point->port;
    Session session = make(config);
    auto done = connect(session, user());
    ASSERT_EQ(done.wait_for(30s), std::future_status::ready);
    const auto failure = done.get();
    ASSERT_FALSE(failure) << failure->display();
    EXPECT_EQ(session.username(), "proxied");
    EXPECT_TRUE(capture.sink->contains("info|Using proxy \"http://127.0.0.1:" + std::to_string(port) + "\""));
    EXPECT_FALSE(capture.sink->contains("secret"));
    {
        Session released = std::move(session);
    }
    timer->advance(20s);
    (void)access_point->report();
    const std::string log = tinyproxy.log();
    EXPECT_NE(log.find("CONNECT 127.0.0.1:" + std::to_string(access_point->port)), std::string::npos) << log;
}

}  // namespace resolver_proxy_tests
