// The Spotify plugin's start-up routine and command loop under threads, in process: the routine runs
// on four run-time threads against the loopback Spotify service (stored login, the real Connect
// device and the real library tasks) while its reader thread feeds it command lines from a pipe
// that the test writes; meanwhile four threads write events of their own through the same event
// writer and a reader drains the event pipe. Every line that comes out is one whole JSON object,
// each writer's lines keep their order, and closing the input ends the routine with success.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "ondrel_spotify/src/main/LibraryTasks.h"
#include "ondrel_spotify/src/main/StartUp.h"
#include "orvex/core/src/runtime/Runtime.h"
#include "orvex/support/LoopbackSpotify.h"
#include "orvex/support/OrvexTestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using orvex::test::LoopbackSpotify;

TEST(SpotifyPluginStress, CommandLoopReaderAndEventWritersTogether) {
    LoopbackSpotify spotify;
    spotify.welcome("alice", "0a0b0c0d", true);
    char pattern[] = "/tmp/ondrel-spotify-stress-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path folder = pattern;
    std::ofstream(folder / "credentials.json") << R"({"username":"alice","auth_type":1,"auth_data":"CgsMDQ=="})";

    int commands[2], events[2];
    ASSERT_EQ(::pipe2(commands, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(events, O_CLOEXEC), 0);

    // The state outlives the run time, whose detached tasks write to it; the tasks' own session goes
    // before the run time that the session's connections live on.
    ondrel_spotify::PluginState state;
    ASSERT_TRUE(state.install_event_out(events[1]));
    orvex::core::Runtime runtime(nullptr, 4);
    std::optional<ondrel_spotify::LibraryTasks> tasks;
    tasks.emplace(state);

    std::atomic<bool> draining{true};
    std::string drained;
    std::mutex drained_mutex;
    std::thread drain([&] {
        char buffer[65536];
        for (;;) {
            pollfd p{events[0], POLLIN, 0};
            const int ready = ::poll(&p, 1, 20);
            if (ready > 0) {
                const ssize_t n = ::read(events[0], buffer, sizeof buffer);
                if (n <= 0) break;
                std::lock_guard lock(drained_mutex);
                drained.append(buffer, static_cast<std::size_t>(n));
            } else if (!draining.load()) {
                break;
            }
        }
    });
    const auto has_line = [&](const std::string& text) {
        std::lock_guard lock(drained_mutex);
        return drained.find(text) != std::string::npos;
    };

    ondrel_spotify::StartUp start;
    start.data_dir = folder.string();
    start.audio_fd = -1;
    start.command_fd = commands[0];
    start.session = spotify.options();
    std::atomic<bool> input_ended{false};
    start.after_input = [&] { input_ended = true; };

    std::atomic<bool> routine_done{false};
    std::string failure;
    std::thread routine([&] {
        try {
            runtime.block_on([&]() { return ondrel_spotify::connect_and_run(state, std::move(start), *tasks); });
        } catch (const std::exception& e) {
            failure = e.what();
        }
        routine_done = true;
    });

    ASSERT_TRUE(orvex::test::eventually([&] { return has_line(json(ondrel_spotify::ready_text).dump()); }, 60s));
    ASSERT_TRUE(orvex::test::eventually([&] { return spotify.dealer.count() == 1; }, 30s));
    ASSERT_TRUE(spotify.on_dealer([](orvex::test::DealerFake::Peer& p) {
        p.text(LoopbackSpotify::dealer_message("hm://pusher/v1/connections/c-1", {{"Spotify-Connection-Id", "c-1"}}));
    }));

    // Four writers of events, and the host's command lines through the reader thread, at once.
    constexpr int per_writer = 1500;
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < per_writer; ++i)
                state.emit_event({{"event", "stress"}, {"n", i}, {"text", "line\nfeed \"quoted\""}, {"writer", t}});
        });
    }
    const std::vector<std::string> lines = {
        R"({"command":"play"})",
        R"({"command":"browse"})",
        R"({"command":"seek","position_ms":1500})",
        R"(["pause"])",
        R"({"command":"browse","id":"spotify:playlist:37i9dQZF1DXcBWIGoYBM5M"})",
        R"({"command":"search","query":"daft punk"})",
        R"({"command":"like","ids":["spotify:track:4uLU6hMCjMI75M1A2tKUQC"],"liked":true})",
        R"({"command":"queue","id":"spotify:track:4uLU6hMCjMI75M1A2tKUQC"})",
        R"({"command":"open","tracks":["spotify:track:4uLU6hMCjMI75M1A2tKUQC"]})",
        R"({"command":"next"})",
        R"({"command":"previous"})",
        R"({"command":"stop"})",
        R"({"command":"play_pause"})",
        R"(not a command)",
    };
    for (int round = 0; round < 20; ++round) {
        for (const auto& line : lines) {
            const std::string l = line + "\n";
            ASSERT_EQ(::write(commands[1], l.data(), l.size()), static_cast<ssize_t>(l.size()));
        }
        std::this_thread::sleep_for(5ms);
    }
    for (auto& w : writers) w.join();

    // The end of the input ends the routine with success.
    ::close(commands[1]);
    ASSERT_TRUE(orvex::test::eventually([&] { return routine_done.load(); }, 60s));
    routine.join();
    EXPECT_EQ(failure, "");
    EXPECT_TRUE(orvex::test::eventually([&] { return input_ended.load(); }));
    ::close(commands[0]);

    // The tasks that the commands started end by themselves (the play follow-ups after their 3 s);
    // then every session handle but the tasks' own is gone, and every event is out.
    std::this_thread::sleep_for(4s);
    tasks.reset();
    draining = false;
    drain.join();
    std::vector<int> next(4, 0);
    std::size_t total = 0;
    std::size_t from = 0;
    for (std::size_t nl; (nl = drained.find('\n', from)) != std::string::npos; from = nl + 1) {
        const json event = json::parse(drained.substr(from, nl - from));  // throws unless whole
        ++total;
        if (event.at("event") != "stress") continue;
        const int writer = event.at("writer");
        EXPECT_EQ(event.at("n"), next[static_cast<std::size_t>(writer)]++);
        EXPECT_EQ(event.at("text"), "line\nfeed \"quoted\"");
    }
    EXPECT_EQ(from, drained.size());
    for (int n : next) EXPECT_EQ(n, per_writer);
    EXPECT_GT(total, 4u * per_writer);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

}  // namespace
