// The dealer over its real socket, in real time, against the WebSocket dealer fake over TLS signed
// by the test authority: the handshake as the peer sees it, frames both ways, a frame over the
// message limit, a peer that withholds pongs (through tinyproxy), refusals, and the pings going on
// while two hash-cash solves occupy their threads. The logic of these cases is pinned on virtual
// time over the socket seam; these tests show the wiring.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "context.pb.h"
#include "player.pb.h"
#include "orvex/core/src/dealer/WebSocketClient.h"
#include "orvex/core/src/json/JsonRecord.h"
#include "orvex/core/src/spclient/HashCashThread.h"
#include "orvex/support/DealerFake.h"
#include "orvex/support/HttpsFake.h"
#include "orvex/support/OrvexTestSupport.h"
#include "orvex/support/TargetLog.h"
#include "orvex/support/Gzip.h"

namespace dealer_socket_tests {

using namespace orvex::core;
using namespace orvex::test;
using namespace std::chrono_literals;
namespace asio = boost::asio;

std::string text_b64(const std::string& s) { return base64_encode(std::vector<std::uint8_t>(s.begin(), s.end())); }

// The header names of a request head, in order.
std::vector<std::string> header_names(const std::string& head) {
    std::vector<std::string> names;
    std::istringstream lines(head);
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line) && line != "\r") names.push_back(line.substr(0, line.find(':')));
    return names;
}

class DealerOverWss : public ::testing::Test {
protected:
    std::unique_ptr<Dealer> launch(Builder builder = {}, std::optional<std::string> proxy = std::nullopt,
                                   std::shared_ptr<WebSocketConnector> with = nullptr) {
        return runtime.block_on([&]() {
            return Dealer::launch(runtime, std::move(builder), provider(), proxy, with ? with : connector);
        });
    }
    UrlProvider provider() {
        return [this]() -> asio::awaitable<std::string> {
            co_return "wss://localhost:" + std::to_string(fake.port) + "/?access_token=secret-tok-" + std::to_string(++tokens);
        };
    }
    void close(std::unique_ptr<Dealer>& dealer) {
        runtime.block_on([&]() { return dealer->close(); });
    }
    // Every line of every level, of the dealer and the socket opener.
    TargetLog logs{{"orvex_core::dealer", "orvex_core::dealer::protocol", "orvex_core::socket", "orvex_core::runtime"}};
    TestCa ca;
    DealerFake fake{&ca};
    Runtime runtime;  // real time, 2 threads
    std::shared_ptr<WebSocketConnector> connector = make_websocket_connector({ca.ca_file()});
    std::atomic<int> tokens{0};
};

// One connection walks the frames both ways and ends with a frame over the limit; the next one
// carries a fresh token and ends with the dealer's close.
TEST_F(DealerOverWss, FramesBothWaysAndTheMessageLimit) {
    Builder builder;
    auto subscription = builder.subscribe({"hm://connect-state/v1/"});
    auto created = DealerRequestHandler::create(runtime);
    auto requests = std::move(created.second);
    builder.add_handler("hm://connect-state/v1/player/command", created.first);

    const std::string body = R"({"message_id":3,"sent_by_device_id":"d","command":{"endpoint":"resume","logging_params":{}}})";
    // A play as another Spotify app sends it: the context and origin in the JSON mapping, with a
    // member the schema does not know.
    const std::string play =
        R"({"message_id":4,"sent_by_device_id":"d","command":{"endpoint":"play","context":{"uri":"spotify:album:a",)"
        R"("pages":[{"tracks":[{"uri":"spotify:track:t","metadata":{"k":"v"}}]}],"newThing":1},)"
        R"("play_origin":{"featureIdentifier":"album","viewUri":"spotify:album:a"},"options":{"skip_to":{"track_index":0}},)"
        R"("logging_params":{}}})";
    std::promise<std::vector<DealerFake::Frame>> replies;
    std::promise<void> firstReply;
    fake.script(1, [&](DealerFake::Peer& peer) {
        peer.text(R"({"type":"message","uri":"hm://connect-state/v1/cluster","headers":{"Transfer-Encoding":"gzip"},"payloads":[")" +
                  base64_encode(gzip_bytes("cluster update")) + R"("]})");
        peer.text("not json");
        peer.binary(std::string("\x00\x01", 2));
        for (const char* key : {"r1", "r2"}) {
            peer.text(std::string(R"({"type":"request","key":")") + key +
                      R"(","message_ident":"hm://connect-state/v1/player/command","payload":{"compressed":")" +
                      text_b64(key == std::string("r1") ? body : play) + R"("}})");
        }
        std::vector<DealerFake::Frame> got;
        while (got.size() < 2) {
            auto frame = peer.read();
            if (!frame) break;
            got.push_back(*frame);
            if (got.size() == 1) firstReply.set_value();
        }
        replies.set_value(got);
        peer.text(std::string(16 * 1024 * 1024 + 1, 'x'));
    });
    auto dealer = launch(std::move(builder));

    std::optional<Message> message;
    ASSERT_TRUE(eventually([&] { return (message = subscription.try_recv()).has_value(); }));
    EXPECT_EQ(std::string(message->payload.raw.begin(), message->payload.raw.end()), "cluster update");
    // The replies go out in the order the handler completes them: the second request's reply is
    // on the wire before the first request is answered.
    std::optional<RequestItem> first, second;
    ASSERT_TRUE(eventually([&] { return (first = requests.try_recv()).has_value(); }));
    ASSERT_TRUE(eventually([&] { return (second = requests.try_recv()).has_value(); }));
    EXPECT_EQ(first->first.command.text(), "endpoint: resume");
    ASSERT_EQ(second->first.command.kind, CommandKind::Play);
    const auto& decoded = std::get<PlayCommand>(second->first.command.record);
    EXPECT_EQ(decoded.context->uri(), "spotify:album:a");
    EXPECT_EQ(decoded.context->pages(0).tracks(0).metadata().at("k"), "v");
    EXPECT_EQ(decoded.play_origin->feature_identifier(), "album");
    EXPECT_EQ(decoded.play_origin->view_uri(), "spotify:album:a");
    second->second.send(Reply::Failure);
    ASSERT_EQ(firstReply.get_future().wait_for(10s), std::future_status::ready);
    first->second.send(Reply::Success);
    auto answered = replies.get_future();
    ASSERT_EQ(answered.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(answered.get(), (std::vector<DealerFake::Frame>{
                                  {DealerFake::Frame::Kind::Text, R"({"key":"r2","payload":{"success":false},"type":"reply"})"},
                                  {DealerFake::Frame::Kind::Text, R"({"key":"r1","payload":{"success":true},"type":"reply"})"}}));

    // The oversized frame fails the connection, and the next one comes with a fresh token.
    ASSERT_TRUE(eventually([&] { return fake.count() == 2; }));
    EXPECT_EQ(logs.count("[warning] Websocket connection failed: "), 1) << logs.text();
    const auto one = fake.connection(1);
    const auto two = fake.connection(2);
    EXPECT_TRUE(one.head.starts_with("GET /?access_token=secret-tok-1 HTTP/1.1\r\n")) << one.head;
    EXPECT_TRUE(two.head.starts_with("GET /?access_token=secret-tok-2 HTTP/1.1\r\n")) << two.head;
    const auto listed = header_names(one.head);
    const std::set<std::string> names(listed.begin(), listed.end());
    EXPECT_EQ(names, (std::set<std::string>{"Host", "Upgrade", "Connection", "Sec-WebSocket-Key", "Sec-WebSocket-Version"}))
        << one.head;
    EXPECT_NE(one.head.find("Host: localhost:" + std::to_string(fake.port) + "\r\n"), std::string::npos);
    // The first thing the client sends is a ping with an empty payload.
    ASSERT_FALSE(one.frames.empty());
    EXPECT_EQ(one.frames.front(), (DealerFake::Frame{DealerFake::Frame::Kind::Ping, ""}));

    ASSERT_TRUE(eventually([&] { return logs.count("Received pong") >= 2; }));
    close(dealer);
    ASSERT_TRUE(eventually([&] { return fake.connection(2).closed; }));
    const auto closed = fake.connection(2).frames;
    ASSERT_FALSE(closed.empty());
    EXPECT_EQ(closed.back(), (DealerFake::Frame{DealerFake::Frame::Kind::Close, ""}));
    EXPECT_EQ(logs.count("[warning] Message couldn't be parsed: "), 1) << logs.text();
    EXPECT_EQ(logs.count("[info] Received invalid binary message"), 1);
    EXPECT_EQ(logs.count("secret-tok"), 0) << logs.text();
}

// A peer behind tinyproxy withholds its pongs: after 3 s the connection is given up and replaced at
// once, through the proxy again, with a fresh token.
TEST_F(DealerOverWss, SilentPeerThroughTheProxy) {
    Tinyproxy tinyproxy;
    const auto port = tinyproxy.port;
    {
        ASSERT_TRUE(tinyproxy.started());
        ASSERT_TRUE(eventually([&] { return listening(port); })) << "tinyproxy did not start";

        fake.script(1, [](DealerFake::Peer& peer) { peer.hold(20s); });
        const auto start = std::chrono::steady_clock::now();
        auto dealer = launch({}, "http://127.0.0.1:" + std::to_string(port));
        ASSERT_TRUE(eventually([&] { return logs.count("Websocket peer does not respond.") == 1; }, 10s)) << logs.text();
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_GE(waited, 3s);
        EXPECT_LT(waited, 6s);
        ASSERT_TRUE(eventually([&] { return fake.count() == 2; }, 5s));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
        EXPECT_TRUE(fake.connection(2).head.starts_with("GET /?access_token=secret-tok-2 ")) << fake.connection(2).head;
        ASSERT_TRUE(eventually([&] { return logs.count("Received pong") >= 1; }));
        close(dealer);
        tinyproxy.stop();
    }
    const std::string log = tinyproxy.log();
    EXPECT_EQ(log.find("CONNECT localhost:" + std::to_string(fake.port)) != std::string::npos, true) << log;
    EXPECT_GE(logs.count("[info] Using proxy \"http://127.0.0.1:" + std::to_string(port) + "\""), 2);
    EXPECT_EQ(logs.count("secret-tok"), 0) << logs.text();
}

// Failures of the first attempt come back from the launch and start nothing: a refused upgrade, a
// certificate from an authority the client does not trust, a URL of another scheme or without a host.
TEST_F(DealerOverWss, RefusalsOfTheFirstAttempt) {
    fake.refuse(1, 503);
    const auto failure = [&](std::function<std::unique_ptr<Dealer>()> attempt) -> Error {
        try {
            attempt();
        } catch (const Error& e) {
            return e;
        }
        return Error::unknown("no failure");
    };
    const Error refused = failure([&] { return launch(); });
    EXPECT_EQ(refused.kind(), ErrorKind::FailedPrecondition);
    EXPECT_NE(refused.display().find("WebSocket handshake failed: "), std::string::npos) << refused.display();
    const Error untrusted = failure([&] { return launch({}, std::nullopt, make_websocket_connector()); });
    EXPECT_EQ(untrusted.kind(), ErrorKind::FailedPrecondition);
    EXPECT_NE(untrusted.display().find("TLS handshake failed: "), std::string::npos) << untrusted.display();
    EXPECT_EQ(fake.count(), 1u);  // the untrusted attempt never reached the upgrade

    for (const auto& [url, text] : std::vector<std::pair<std::string, std::string>>{
             {"https://localhost:" + std::to_string(fake.port) + "/", "URL error: URL scheme not supported"},
             {"wss:///?access_token=x", "URL error: No host name in the URL"}}) {
        const Error e = failure([&, url = url] {
            return runtime.block_on([&]() {
                return Dealer::launch(runtime, {}, [url]() -> asio::awaitable<std::string> { co_return url; }, std::nullopt,
                                      connector);
            });
        });
        EXPECT_EQ(e.kind(), ErrorKind::FailedPrecondition) << url;
        EXPECT_EQ(e.error()->display(), text) << url;
    }
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(fake.count(), 1u);
    EXPECT_EQ(logs.count("Error while connecting"), 0);
}

// A dealer endpoint that takes the TCP connection and then stays silent, in the TLS handshake or
// in the WebSocket upgrade: the first attempt fails once the connection limit has passed (virtual
// time), its handshake given up.
TEST_F(DealerOverWss, ASilentEndpointFailsTheAttemptAtTheConnectionLimit) {
    asio::io_context io;
    asio::ip::tcp::acceptor tls_silent(io, {asio::ip::make_address("127.0.0.1"), 0});  // listens, never accepts
    HttpsFake upgrade_silent(&ca);
    upgrade_silent.on([&](const HttpsFake::Request&, HttpsFake::Exchange& out) {
        upgrade_silent.wait_released(1);
        out.close();
    });
    const std::pair<std::string, unsigned short> rows[] = {{"silent in TLS", tls_silent.local_endpoint().port()},
                                                           {"silent in the upgrade", upgrade_silent.port}};
    for (const auto& [name, port] : rows) {
        SCOPED_TRACE(name);
        auto timer = std::make_shared<VirtualTimer>();
        Runtime virtual_time(timer, 2);
        std::promise<std::optional<Error>> ended;
        auto failure = ended.get_future();
        virtual_time.spawn_detached([&, port = port]() -> asio::awaitable<void> {
            std::optional<Error> error;
            try {
                auto url = [port]() -> asio::awaitable<std::string> {
                    co_return "wss://localhost:" + std::to_string(port) + "/?access_token=t";
                };
                co_await Dealer::launch(virtual_time, {}, url, std::nullopt, connector);
            } catch (const Error& e) {
                error = e;
            }
            ended.set_value(error);
        });
        ASSERT_TRUE(eventually([&] { return timer->sleepers() == 1; })) << "the attempt has no time limit";
        EXPECT_EQ(timer->deadlines()[0] - timer->now(), dealer_connect_limit);
        if (port == upgrade_silent.port) {
            ASSERT_TRUE(eventually([&] { return upgrade_silent.requests().size() == 1; }));
        }
        timer->advance(dealer_connect_limit);
        ASSERT_EQ(failure.wait_for(10s), std::future_status::ready);
        const auto error = failure.get();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), ErrorKind::DeadlineExceeded) << error->display();
        EXPECT_NE(error->display().find("dealer connection not established within 30 seconds"), std::string::npos)
            << error->display();
    }
    upgrade_silent.release();
}

// Two hash-cash solves that cannot succeed occupy their own threads for 5 s; meanwhile the
// dealer's first ping is answered on the run time's 2 threads.
TEST_F(DealerOverWss, PongsWhileHashCashRunsOut) {
    std::vector<std::future<void>> solves;
    std::atomic<int> ended{0};
    for (int i = 0; i < 2; ++i) {
        solves.push_back(asio::co_spawn(runtime.make_strand(), [&ended]() -> asio::awaitable<void> {
            try {
                std::vector<std::uint8_t> context{1, 2, 3}, prefix{4, 5, 6};
                (void)co_await solve_hash_cash_on_thread(std::move(context), std::move(prefix), 64, system_clocks());
            } catch (const Error&) {
            }
            ++ended;
        }, asio::use_future));
    }
    const auto start = std::chrono::steady_clock::now();
    auto dealer = launch();
    ASSERT_TRUE(eventually([&] { return logs.count("Received pong") >= 1; }, 10s));
    EXPECT_EQ(ended.load(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
    for (auto& s : solves) ASSERT_EQ(s.wait_for(15s), std::future_status::ready);
    EXPECT_EQ(ended.load(), 2);
    close(dealer);
}

}  // namespace dealer_socket_tests
