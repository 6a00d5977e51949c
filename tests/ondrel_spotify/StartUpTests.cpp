// The start-up routine in process, on virtual time, against the loopback Spotify service: the
// shutdown's wait for the Connect device after the input ends.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "ondrel_spotify/src/main/StartUp.h"
#include "orvex/core/src/runtime/Runtime.h"
#include "orvex/core/src/runtime/Timer.h"
#include "orvex/support/LoopbackSpotify.h"
#include "orvex/support/OrvexTestSupport.h"

namespace ondrel_spotify {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvex::test::LoopbackSpotify;

// Holds the requests that reach it until it is opened (at the latest when it is dropped).
class Gate {
public:
    ~Gate() { open(); }
    void hold() {
        std::unique_lock lock(mutex_);
        ++held_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    int held() const {
        std::lock_guard lock(mutex_);
        return held_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;  // guarded by mutex_
    int held_ = 0;       // guarded by mutex_
};

// Reads event lines from a pipe with deadlines.
class EventPipe {
public:
    EventPipe() {
        if (::pipe2(fds_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    }
    ~EventPipe() { ::close(fds_[0]); }
    int write_end() const { return fds_[1]; }
    std::optional<std::string> next(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{fds_[0], POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[4096];
            const ssize_t n = ::read(fds_[0], chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

private:
    int fds_[2];
    std::string buffer_;
};

TEST(SpotifyStartUp, AfterTheInputEndsTheDeviceGetsOneAndAHalfSecondsToGo) {
    LoopbackSpotify spotify;
    spotify.welcome("alice", "0a0b0c0d");
    // From the end of the input on, the service never answers a device-state request.
    Gate gate;
    std::atomic<bool> holding{false};
    spotify.on_api([&](const LoopbackSpotify::Request& r) -> std::string {
        if (holding && r.target.starts_with("/connect-state/v1/devices/")) gate.hold();
        return {};
    });
    char pattern[] = "/tmp/ondrel-spotify-startup-XXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern));
    const fs::path folder = pattern;
    std::ofstream(folder / "credentials.json") << R"({"username":"alice","auth_type":1,"auth_data":"CgsMDQ=="})";

    auto timer = std::make_shared<orvex::core::VirtualTimer>();
    orvex::core::Runtime runtime(timer);
    PluginState state;
    EventPipe events;
    state.install_event_out(events.write_end());
    int commands[2];
    ASSERT_EQ(::pipe2(commands, O_CLOEXEC), 0);
    StartUp start;
    start.data_dir = folder.string();
    start.audio_fd = -1;
    start.command_fd = commands[0];
    start.session = spotify.options();
    NoPluginTasks tasks;
    auto routine = runtime.spawn([&]() { return connect_and_run(state, start, tasks); });

    // Ready, and the device known to the service under its connection.
    EXPECT_EQ(events.next(30s), R"({"event":"status","text":"Press Play, or pick \"Ondrel\" in Spotify"})");
    ASSERT_TRUE(orvex::test::eventually([&] { return spotify.dealer.count() == 1; }, 20s));
    ASSERT_TRUE(spotify.on_dealer([](orvex::test::DealerFake::Peer& p) {
        p.text(LoopbackSpotify::dealer_message("hm://pusher/v1/connections/c-1", {{"Spotify-Connection-Id", "c-1"}}));
    }));
    ASSERT_TRUE(orvex::test::eventually([&] { return !spotify.state_puts().empty(); }, 20s));

    // The input ends: the device is asked to go and publishes its last state, which hangs.
    holding = true;
    ::close(commands[1]);
    ASSERT_TRUE(orvex::test::eventually([&] { return gate.held() == 1; }, 20s));
    const auto shutdown_at = timer->now();
    ASSERT_TRUE(orvex::test::eventually([&] {
        const auto deadlines = timer->deadlines();
        return std::find(deadlines.begin(), deadlines.end(), shutdown_at + 1500ms) != deadlines.end();
    }));
    timer->advance(1499ms);
    EXPECT_FALSE(orvex::test::eventually([&] { return routine.is_finished(); }, 500ms));
    timer->advance(1ms);
    ASSERT_TRUE(orvex::test::eventually([&] { return routine.is_finished(); }, 10s));
    EXPECT_NO_THROW(runtime.block_on([&]() { return routine.join(); }));

    gate.open();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

}  // namespace
}  // namespace ondrel_spotify
