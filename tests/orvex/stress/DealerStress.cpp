// The dealer's threads under load, over its real socket against a plain "ws" dealer fake: three
// threads subscribe, register handlers, ask what is handled and drop their subscriptions while the
// fake floods messages and requests on three run-time threads; then the connection drops and the
// dealer is closed while it reconnects.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "orvex/core/src/dealer/WebSocketClient.h"
#include "orvex/support/DealerFake.h"
#include "orvex/support/OrvexTestSupport.h"

using namespace orvex::core;
using namespace orvex::test;
using namespace std::chrono_literals;
namespace asio = boost::asio;

namespace {

TEST(DealerStress, RegistrationsDuringAFloodAndCloseDuringAReconnect) {
    DealerFake fake(nullptr);
    std::atomic<int> flooded{0};
    const auto flood = [&](DealerFake::Peer& peer) {
        for (int i = 0; i < 1500 && !peer.stopping(); ++i) {
            peer.text(R"({"type":"message","uri":"hm://flood/)" + std::to_string(i % 7) + R"(","payloads":["AAEC"]})");
            if (i % 10 == 0) {
                peer.text(R"({"type":"request","key":"k)" + std::to_string(i) +
                          R"(","message_ident":"hm://flood/command","payload":{"compressed":"e30="}})");
            }
            ++flooded;
        }
        peer.drop();
    };
    fake.script(1, flood);
    fake.script(2, flood);
    fake.script(3, [](DealerFake::Peer& peer) { peer.drop(); });

    Runtime runtime(nullptr, 3);
    std::atomic<int> tokens{0};
    UrlProvider provider = [&]() -> asio::awaitable<std::string> {
        co_return "ws://127.0.0.1:" + std::to_string(fake.port) + "/?access_token=t" + std::to_string(++tokens);
    };
    Builder builder;
    auto first = builder.subscribe({"hm://flood/"});
    auto dealer = runtime.block_on([&]() {
        return Dealer::launch(runtime, std::move(builder), provider, std::nullopt, make_websocket_connector());
    });

    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; !stop.load(); ++i) {
                auto subscription = dealer->subscribe({"hm://flood/" + std::to_string((i + t) % 7)});
                if (i % 5 == 0) {
                    auto pair = DealerRequestHandler::create(runtime);
                    dealer->add_handler("hm://flood/command/" + std::to_string(t) + "/" + std::to_string(i), pair.first);
                }
                (void)dealer->handles("hm://flood/3");
                (void)subscription.try_recv();
                std::this_thread::yield();
            }
        });
    }
    int received = 0;
    ASSERT_TRUE(eventually([&] {
        while (first.try_recv()) ++received;
        return fake.count() >= 2 && flooded.load() > 2000;
    }, 20s));
    EXPECT_GT(received, 0);
    // The second flood ends in a drop; the dealer is closed while it connects again.
    ASSERT_TRUE(eventually([&] { return fake.count() >= 3 || flooded.load() >= 3000; }, 20s));
    runtime.block_on([&]() { return dealer->close(); });
    stop = true;
    for (auto& t : threads) t.join();
    dealer.reset();
}

}  // namespace
