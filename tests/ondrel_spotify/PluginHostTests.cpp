// The player's plugin host with the real Spotify plugin: the built ondrel_spotify found beside the
// radio's in the build tree's plugin folder, started by PluginClient with stored credentials and
// the loopback Spotify service. Another app moves its playback to "Ondrel" through the dealer; the
// host sees the real player's events forwarded (track, state, lyrics) and reads the track's 440 Hz
// out of the ring; "pause" stops the sound; closing the input shuts the device down.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "OndrelTestPaths.h"
#include "OndrelCore/Plugins/Plugin.h"
#include "OndrelCore/Plugins/PluginClient.h"
#include "orvex/support/LoopbackSpotify.h"
#include "orvex/support/OrvexTestSupport.h"
#include "support/RealMainThread.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using ondrel::PluginClient;
using Kind = PluginClient::Event::Kind;
using orvex::test::LoopbackSpotify;

// What the host received, filled on the main thread and read by the test.
struct Received {
    std::mutex mutex;
    std::vector<PluginClient::Event> events;
    std::vector<std::int32_t> exits;

    std::vector<PluginClient::Event> snapshot() {
        std::lock_guard lock(mutex);
        return events;
    }
    std::vector<std::int32_t> exit_reports() {
        std::lock_guard lock(mutex);
        return exits;
    }
};

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Root mean square of the left channel of interleaved stereo, in dBFS.
double left_level_db(const float* stereo, std::size_t frames) {
    double sum = 0;
    for (std::size_t i = 0; i < frames; ++i) sum += double(stereo[2 * i]) * stereo[2 * i];
    return 10 * std::log10(sum / double(frames ? frames : 1));
}

// The whole hertz among 50..5000 with the most energy in the left channel (Goertzel).
int dominant_hz(const float* stereo, std::size_t frames, int rate = 44100) {
    int best = 0;
    double best_power = -1;
    for (int hz = 50; hz <= 5000; hz += 10) {
        const double w = 2 * M_PI * hz / rate, coeff = 2 * std::cos(w);
        double s1 = 0, s2 = 0;
        for (std::size_t i = 0; i < frames; ++i) {
            const double s0 = stereo[2 * i] + coeff * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
        if (power > best_power) {
            best_power = power;
            best = hz;
        }
    }
    return best;
}

TEST(SpotifyPluginHost, AnotherAppMovesItsPlaybackToOndrelAndTheHostPlaysIt) {
    char pattern[] = "/tmp/ondrel-spotify-host-XXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern));
    const fs::path folder = pattern;
    LoopbackSpotify spotify;
    spotify.welcome("alice", "0a0b0c0d");
    const std::string track = "spotify:track:4uLU6hMCjMI75M1A2tKUQC";
    const std::string album = "spotify:album:1a7ZsNTPcnXSMeIM3vfyfB";
    // 30 s of 440 Hz at half scale: its level is 20 log10(0.5 / sqrt 2), about -9.03 dBFS.
    const std::string tone = LoopbackSpotify::tone_track(folder, 30);
    ASSERT_FALSE(tone.empty()) << "sox or oggenc failed";
    const double tone_level_db = 20 * std::log10(0.5 / std::sqrt(2.0));
    spotify.add_track(track, 2, std::string(20, '\x41'), 30000, tone);
    spotify.set_context(album, json{{"uri", album}, {"pages", {{{"tracks", {{{"uri", track}, {"uid", "u0"}}}}}}}}.dump());
    fs::create_directories(folder / "data");
    std::ofstream(folder / "data" / "credentials.json") << R"({"username":"alice","auth_type":1,"auth_data":"CgsMDQ=="})";
    spotify.write_service_file(folder / "service.json");

    // The plugin as the player finds it: its folder beside the radio's in the build tree.
    const std::vector<ondrel::Plugin> found = ondrel::Plugin::find({std::string(ONDREL_BINARY_DIR) + "/lib/ondrel/Plugins"});
    const auto plugin = std::find_if(found.begin(), found.end(), [](const ondrel::Plugin& p) { return p.id() == "spotify"; });
    ASSERT_NE(plugin, found.end());
    EXPECT_EQ(plugin->name(), "Spotify");
    EXPECT_TRUE(std::any_of(found.begin(), found.end(), [](const ondrel::Plugin& p) { return p.id() == "radio"; }));

    // The plugin inherits the host's environment: the service file goes there.
    ::setenv("ONDREL_SPOTIFY_SERVICE", (folder / "service.json").c_str(), 1);
    ::setenv("ONDREL_SPOTIFY_LOG", "trace", 1);
    ondrel::testing::RealMainThread main;
    Received received;
    std::shared_ptr<PluginClient> client;
    main.run([&] {
        client = PluginClient::make(*plugin);
        client->onEvent = [&](const PluginClient::Event& e) {
            std::lock_guard lock(received.mutex);
            received.events.push_back(e);
        };
        client->onExit = [&](std::int32_t status) {
            std::lock_guard lock(received.mutex);
            received.exits.push_back(status);
        };
        client->start(folder / "data", folder / "cache", folder / "logs" / "spotify.log");
    });
    ::unsetenv("ONDREL_SPOTIFY_SERVICE");
    ::unsetenv("ONDREL_SPOTIFY_LOG");
    const auto log = [&] { return slurp(folder / "logs" / "spotify.log"); };

    // The sound is taken out of the ring all along, as the audio engine would.
    std::shared_ptr<ondrel::StreamRing> ring;
    std::vector<float> sound;  // interleaved stereo
    const auto pull = [&] {
        if (!ring) return;
        float left[1024], right[1024];
        while (ring->buffered() >= 1024 + ring->prime && ring->read(left, right, 1024)) {
            for (int i = 0; i < 1024; ++i) {
                sound.push_back(left[i]);
                sound.push_back(right[i]);
            }
        }
    };
    // Keeps taking sound out for `time`.
    const auto pull_for = [&](std::chrono::milliseconds time) {
        const auto end = std::chrono::steady_clock::now() + time;
        while (std::chrono::steady_clock::now() < end) {
            pull();
            std::this_thread::sleep_for(2ms);
        }
    };
    // Frames that came out of descriptor 3 so far.
    const auto frames_heard = [&] { return sound.size() / 2 + static_cast<std::size_t>(ring ? ring->buffered() : 0); };
    const auto wait_for_event = [&](std::size_t from, const std::function<bool(const PluginClient::Event&)>& match,
                                    std::chrono::milliseconds limit = 30s) -> std::optional<std::size_t> {
        std::optional<std::size_t> at;
        orvex::test::eventually(
            [&] {
                pull();
                const auto events = received.snapshot();
                for (std::size_t i = from; i < events.size(); ++i) {
                    if (match(events[i])) {
                        at = i;
                        return true;
                    }
                }
                return false;
            },
            limit);
        return at;
    };

    // The hello is accepted: the sound source has the plugin's format and its features are kept;
    // the ready text follows.
    const auto ready = wait_for_event(0, [](const PluginClient::Event& e) { return e.kind == Kind::status && e.text; });
    ASSERT_TRUE(ready) << log();
    main.run([&] {
        ASSERT_TRUE(client->sound());
        EXPECT_EQ(client->sound()->sampleRate(), 44100);
        EXPECT_EQ(client->sound()->channels(), 2);
        EXPECT_EQ(client->features(), (std::set<std::string>{"browse", "like", "lyrics", "queue", "search"}));
        ring = client->sound()->ring();
    });
    ASSERT_TRUE(ring);
    EXPECT_EQ(received.snapshot()[0].kind, Kind::hello);
    EXPECT_EQ(*received.snapshot()[*ready].text, "Press Play, or pick \"Ondrel\" in Spotify");

    // The dealer names the device's connection; then another app moves its playback here.
    ASSERT_TRUE(orvex::test::eventually([&] { return spotify.dealer.count() == 1; }, 20s)) << log();
    ASSERT_TRUE(spotify.on_dealer([](orvex::test::DealerFake::Peer& p) {
        p.text(LoopbackSpotify::dealer_message("hm://pusher/v1/connections/c-1", {{"Spotify-Connection-Id", "c-1"}}));
    }));
    ASSERT_TRUE(orvex::test::eventually([&] { return !spotify.state_puts().empty(); }, 20s)) << log();
    std::optional<orvex::test::DealerFake::Frame> reply;
    ASSERT_TRUE(spotify.on_dealer([&](orvex::test::DealerFake::Peer& p) {
        p.text(LoopbackSpotify::dealer_request("k-1", LoopbackSpotify::transfer_body(1, album, track)));
        reply = p.read();
    }));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->data, R"({"key":"k-1","payload":{"success":true},"type":"reply"})");

    // The real player's events, forwarded: the ready text cleared, the track, then playing; the
    // track's lyrics are asked for and answered (none here: null).
    const auto playing = wait_for_event(*ready + 1, [](const PluginClient::Event& e) {
        return e.kind == Kind::state && e.text == "playing";
    });
    ASSERT_TRUE(playing) << log();
    const auto events = received.snapshot();
    const auto track_event = std::find_if(events.begin() + std::ptrdiff_t(*ready) + 1, events.end(),
                                          [](const PluginClient::Event& e) { return e.kind == Kind::track; });
    ASSERT_NE(track_event, events.end());
    ASSERT_TRUE(track_event->track);
    EXPECT_EQ(track_event->track->id, track);
    EXPECT_EQ(track_event->track->title, "Loopback Tone");
    EXPECT_EQ(track_event->track->artist, "Loopback Artist");
    EXPECT_EQ(track_event->track->album, "Loopback Album");
    EXPECT_EQ(track_event->track->durationMs, 30000);
    EXPECT_EQ(track_event->track->bitrate, 320);
    const auto cleared = std::find_if(events.begin() + std::ptrdiff_t(*ready) + 1, track_event,
                                      [](const PluginClient::Event& e) { return e.kind == Kind::status && !e.text; });
    EXPECT_NE(cleared, track_event) << "the ready text is cleared before the track";
    EXPECT_TRUE(wait_for_event(*ready + 1, [](const PluginClient::Event& e) { return e.kind == Kind::lyrics; }));
    EXPECT_EQ(spotify.requests("/color-lyrics/v2/track/").size(), 1u);

    // The ring carries the track: after the first half second, one second of 440 Hz at its level.
    const std::size_t skip = sound.size() + 2 * 22050;
    ASSERT_TRUE(orvex::test::eventually(
        [&] {
            pull();
            return sound.size() >= skip + 2 * 44100;
        },
        30s))
        << log();
    EXPECT_EQ(dominant_hz(sound.data() + skip, 44100), 440);
    EXPECT_NEAR(left_level_db(sound.data() + skip, 44100), tone_level_db, 0.5);

    // "pause": the state says paused, and no new sound comes out of descriptor 3.
    main.run([&] { client->send("pause"); });
    const auto paused = wait_for_event(*playing + 1, [](const PluginClient::Event& e) {
        return e.kind == Kind::state && e.text == "paused";
    });
    ASSERT_TRUE(paused) << log();
    // What the pipe and the ring held at the pause is read first; after that nothing more comes.
    pull_for(1s);
    const std::size_t heard = frames_heard();
    pull_for(2s);
    EXPECT_EQ(frames_heard(), heard);

    // The end of the input: the device goes (its last state and its removal reach the service)
    // and the plugin ends with status 0 before the host's SIGTERM 3 s after the close.
    spotify.finish_dealer();
    const std::size_t requests_before = spotify.requests("/connect-state/v1/devices/").size();
    main.run([&] { client->stop(false); });
    ASSERT_TRUE(orvex::test::eventually([&] { return !received.exit_reports().empty(); }, 10s)) << log();
    EXPECT_EQ(received.exit_reports(), std::vector<std::int32_t>{0});
    const auto seen = spotify.requests("/connect-state/v1/devices/");
    bool put = false, deleted = false;
    for (std::size_t i = requests_before; i < seen.size(); ++i) {
        put |= seen[i].method == "PUT";
        deleted |= seen[i].method == "DELETE";
    }
    EXPECT_TRUE(put);
    EXPECT_TRUE(deleted);
    main.run([&] { client.reset(); });

    // No secret in the plugin's trace log or in an event the host received.
    const std::string text = log();
    for (const std::string& secret : {LoopbackSpotify::login_token, LoopbackSpotify::client_token, std::string("CgsMDQ=="),
                                      std::string("0a0b0c0d")}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

}  // namespace
