// The session's threads under load: three run-time threads, four threads sending packets, one
// reading the session's data, a shutdown and the last release in the middle of a flood of every
// kind of packet from the fake access point, and task guards released from other threads.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <future>
#include <thread>

#include "orvex/core/src/runtime/TaskGuards.h"
#include "orvex/core/src/session/Session.h"
#include "orvex/support/FakeAccessPoint.h"
#include "orvex/support/HttpsFake.h"

using namespace orvex::core;
using namespace orvex::test;
using namespace std::chrono_literals;
using json = nlohmann::json;
namespace asio = boost::asio;

namespace {

// High nibble first, so 0x5a becomes "5a". The scripted packets below carry their payloads as hex
// text in this form.
std::string hex(const std::vector<std::uint8_t>& b) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (auto c : b) s += {digits[c >> 4], digits[c & 15]};
    return s;
}

std::vector<std::uint8_t> mercury(std::uint8_t seq, std::uint8_t flags) {
    // An event whose header carries the URI "hm://x".
    const std::vector<std::uint8_t> header{0x0a, 0x06, 'h', 'm', ':', '/', '/', 'x'};
    // The last pair is the header's big-endian length with its high byte fixed at 0, so the header
    // must stay under 256 bytes. Here it is 8: two protobuf bytes (field 1, length 6) and the six
    // characters of the URI.
    std::vector<std::uint8_t> out{0, 1, seq, flags, 0, 1, 0, static_cast<std::uint8_t>(header.size())};
    out.insert(out.end(), header.begin(), header.end());
    return out;
}

TEST(SessionStress, TrafficRacesGettersShutdownAndRelease) {
    FakeAccessPoint access_point;
    HttpsFake resolver(nullptr);
    resolver.on([&](const HttpsFake::Request&, HttpsFake::Exchange& out) {
        out.write(HttpsFake::answer(200, json{{"accesspoint", {"127.0.0.1:" + std::to_string(access_point.port)}},
                                              {"dealer", {"d:1"}},
                                              {"spclient", {"s:1"}}}
                                             .dump()));
    });
    json flood = json::array();
    const std::string product = hex(std::vector<std::uint8_t>(
        std::string_view("<products><product><type>premium</type></product></products>").begin(),
        std::string_view("<products><product><type>premium</type></product></products>").end()));
    // Eleven packets a round make 1650, plus the one after the loop. With 150 rounds the cast to a
    // byte loses nothing, so each round has a sequence number of its own.
    for (int i = 0; i < 150; ++i) {
        const auto seq = static_cast<std::uint8_t>(i);
        flood.push_back({0x04, "00000064"});
        flood.push_back({0x4a, ""});
        flood.push_back({0x1b, "5345"});
        flood.push_back({0x50, product});
        flood.push_back({0xb5, hex(mercury(seq, 0))});
        flood.push_back({0xb5, hex(mercury(seq, 1))});
        flood.push_back({0xb2, hex(mercury(seq, 1))});
        flood.push_back({0x09, "0001ff"});
        flood.push_back({0x0a, "00"});
        flood.push_back({0x03, "01"});
        flood.push_back({0x19, "02"});
    }
    // Hex of the letters NO, which the test waits for below. The 0x1b packets in the rounds carry
    // another value, so the country cannot read NO before this one is handled.
    flood.push_back({0x1b, "4e4f"});
    access_point.expect({{"welcome", {{"username", "u"}}}, {"after", flood}, {"end", "receive"}});

    Runtime runtime(real_timer(), 3);
    SessionOptions options;
    options.endpoints.resolver_scheme = "http";
    options.endpoints.resolver_host = "127.0.0.1:" + std::to_string(resolver.port);
    // The .invalid domain is reserved and never resolves, so a failed resolver lookup cannot send
    // the test to a real host.
    options.endpoints.accesspoint_fallback = options.endpoints.dealer_fallback = options.endpoints.spclient_fallback = "x.invalid";
    options.server_key = access_point.key;
    // The optional lets reset() drop this handle at a chosen moment instead of at the end of the
    // scope.
    auto session = std::make_shared<std::optional<Session>>(runtime.block_on(
        [&]() -> asio::awaitable<std::optional<Session>> { co_return Session::create(SessionConfig::default_config(), nullptr, options); }));
    runtime.block_on([&]() -> asio::awaitable<void> {
        co_await (*session)->connect({"u", AuthType::AUTHENTICATION_STORED_SPOTIFY_CREDENTIALS, {1}}, false);
    });

    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    // The threads capture only the weak handle for session access, so they cannot keep the session
    // alive between iterations.
    const SessionWeak weak = (*session)->weak();
    for (std::uint8_t t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // The counter wraps from 255 to 0, so only the flag or a failed upgrade ends the loop.
            for (std::uint8_t i = 0; !stop; ++i) {
                // The strong handle lives for one iteration, so after the reset below the final
                // release may fall on any thread still holding one.
                auto s = weak.try_upgrade();
                if (!s) return;
                try {
                    // Sends may fail once the session is shut down, and that is tolerated. An
                    // exception of another type would escape the thread and terminate the process.
                    s->send_packet(0x4f, {t, i});
                } catch (const Error&) {
                }
            }
        });
    }
    threads.emplace_back([&] {
        while (!stop) {
            auto s = weak.try_upgrade();
            if (!s) return;
            (void)s->country();
            (void)s->user_data();
            (void)s->time_delta();
            (void)s->is_invalid();
            (void)s->get_user_attribute("type");
            s->debug_info();
        }
    });
    threads.emplace_back([&] {
        // Guards of run-time tasks released from a thread of their own while traffic flows.
        while (!stop) {
            auto handle = runtime.spawn([&runtime]() -> asio::awaitable<int> {
                co_await runtime.timer().sleep_for(2ms);
                co_return 1;
            });
            // The guard dies at the end of the iteration. Its 1 ms grace is shorter than the
            // task's 2 ms sleep, so the release usually meets a task that is still running.
            GraceJoinHandle<int> guard(std::move(handle), 1ms);
        }
    });
    // The flood reaches the session while the threads run; the last packet is a country code.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while ((*session)->country() != "NO" && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    // Also reports a wait that ran out of time. A fatal assertion would return here with the
    // threads still joinable, and destroying them would terminate the process.
    EXPECT_EQ((*session)->country(), "NO");
    (*session)->shutdown();
    // Leaves the threads using the session after its shutdown, while this handle still keeps it
    // alive.
    std::this_thread::sleep_for(500ms);
    session->reset();  // the last strong handle but the threads' short-lived ones
    std::this_thread::sleep_for(500ms);
    stop = true;
    // Joining comes before the last check because a thread in mid-iteration may still hold a
    // strong handle, which would let the upgrade succeed.
    for (auto& t : threads) t.join();
    EXPECT_FALSE(weak.try_upgrade());
}

}  // namespace
