// 100,000 recorded access-point packets (mercury events, a share of them undelivered; channel
// packets; country codes) through the session's receive loop over a socket pair, beside ApCodec
// decoding the same bytes from memory. Prints packets per second and the loop's time over the
// decoder's. Goal: at most 2x. The time of the same bytes through a socket pair alone (read and
// dropped) is printed beside them. The session's log runs at warning level, as the country line of
// every CountryCode packet would otherwise measure the terminal.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "orvex/core/src/config/Log.h"
#include "orvex/core/src/runtime/Runtime.h"
#include "orvex/core/src/session/Dispatch.h"

using namespace orvex::core;
using Clock = std::chrono::steady_clock;
namespace asio = boost::asio;

namespace {

constexpr int count = 100'000;

std::vector<std::uint8_t> event(std::uint16_t seq, std::uint8_t flags) {
    const std::vector<std::uint8_t> header{0x0a, 0x06, 'h', 'm', ':', '/', '/', 'x', 0x20, 0x90, 0x03};
    std::vector<std::uint8_t> out{0, 2, static_cast<std::uint8_t>(seq >> 8), static_cast<std::uint8_t>(seq), flags, 0, 2,
                                  0, static_cast<std::uint8_t>(header.size())};
    for (auto b : header) out.push_back(b);
    out.push_back(0);
    out.push_back(64);
    out.resize(out.size() + 64, 0x42);
    return out;
}

std::vector<std::uint8_t> recorded(const std::vector<std::uint8_t>& send_key, const std::vector<std::uint8_t>& receive_key) {
    ApCodec codec(send_key, receive_key);
    std::vector<std::uint8_t> wire;
    const std::vector<std::uint8_t> channel(130, 0x11), country{'S', 'E'};
    for (int i = 0; i < count; ++i) {
        switch (i % 4) {
        case 0: codec.encode(0xb5, event(static_cast<std::uint16_t>(i), 0), wire); break;  // waits for its end
        case 1: codec.encode(0xb5, event(static_cast<std::uint16_t>(i - 1), 1), wire); break;  // undelivered
        case 2: codec.encode(0x09, channel, wire); break;
        default: codec.encode(0x1b, country, wire); break;
        }
    }
    return wire;
}

}  // namespace

void dispatch_bench() {
    const std::vector<std::uint8_t> k1(32, 3), k2(32, 4);
    const auto wire = recorded(k1, k2);

    auto start = Clock::now();
    {
        ApCodec decoder(k2, k1);
        ByteBuffer in;
        int decoded = 0;
        for (std::size_t at = 0; at < wire.size(); at += 65536) {
            in.append(std::span(wire).subspan(at, std::min<std::size_t>(65536, wire.size() - at)));
            while (auto p = decoder.decode(in)) ++decoded;
        }
        if (decoded != count) std::fprintf(stderr, "decoded %d\n", decoded);
    }
    const auto reference = Clock::now() - start;

    // The same bytes over a socket pair, only read and dropped by one blocking thread: what the
    // transfer alone costs.
    start = Clock::now();
    {
        int bare[2];
        socketpair(AF_UNIX, SOCK_STREAM, 0, bare);
        std::thread writer([&] {
            for (std::size_t at = 0; at < wire.size();) {
                const ssize_t n = ::write(bare[1], wire.data() + at, wire.size() - at);
                if (n <= 0) break;
                at += static_cast<std::size_t>(n);
            }
            ::close(bare[1]);
        });
        std::vector<std::uint8_t> sink(65536);
        while (::read(bare[0], sink.data(), sink.size()) > 0) {
        }
        writer.join();
        ::close(bare[0]);
    }
    const auto transfer = Clock::now() - start;

    logger("orvex_core::session")->set_level(spdlog::level::warn);
    Runtime runtime;
    int pair[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
    auto session = runtime.block_on(
        []() -> asio::awaitable<std::optional<Session>> { co_return Session::create(SessionConfig::default_config()); });
    start = Clock::now();
    std::thread writer([&] {
        for (std::size_t at = 0; at < wire.size();) {
            const ssize_t n = ::write(pair[1], wire.data() + at, wire.size() - at);
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
        ::close(pair[1]);
    });
    runtime.block_on([&]() -> asio::awaitable<void> {
        asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
        socket.assign(asio::ip::tcp::v4(), pair[0]);
        auto connection = std::make_shared<ApConnection>(std::move(socket), ApCodec(k2, k1));
        co_await receive_loop(session->weak(), connection, runtime.shared_timer(), system_clocks());
    });
    const auto loop = Clock::now() - start;
    writer.join();
    auto per_s = [](Clock::duration d) { return count / std::chrono::duration<double>(d).count(); };
    std::printf("%d packets: receive loop over a socket pair %.0f packets/s, ApCodec from memory %.0f packets/s, "
                "%.2fx (goal <= 2x); the bytes alone over a socket pair %.0f ms, the loop %.0f ms, the decoder %.0f ms\n",
                count, per_s(loop), per_s(reference), std::chrono::duration<double>(loop) / std::chrono::duration<double>(reference),
                std::chrono::duration<double, std::milli>(transfer).count(), std::chrono::duration<double, std::milli>(loop).count(),
                std::chrono::duration<double, std::milli>(reference).count());
}
