// The player's plugin host with the real radio plugin: the built ondrel_radio found beside the
// program, started by PluginClient, playing a station of a real icecast2 on loopback (fed by
// ffmpeg) that a local directory server lists. The host sees the hello accepted, the station load
// and play, a title set on the server, and reads the station's sound from the audio pipe.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

#include <nlohmann/json.hpp>

#include "OndrelTestPaths.h"
#include "OndrelCore/Plugins/PluginClient.h"
#include "PluginTestSupport.h"
#include "ondrel_radio/Icecast.h"
#include "support/RealMainThread.h"

namespace ondrel {
namespace {

using Kind = PluginClient::Event::Kind;
using nlohmann::json;

// What the host received, filled on the main thread and read by the test.
struct Received {
  std::mutex mutex;
  std::vector<PluginClient::Event> events;
  std::vector<std::int32_t> exits;

  std::vector<PluginClient::Event> snapshot() {
    std::lock_guard lock(mutex);
    return events;
  }
  std::vector<std::int32_t> exitReports() {
    std::lock_guard lock(mutex);
    return exits;
  }
};

PluginClient::Event state(const char* word) {
  PluginClient::Event e;
  e.kind = Kind::state;
  e.text = word;
  e.positionMs = 0;
  return e;
}

TEST(RadioPluginHost, PlaysAnIcecastStationThroughThePluginClient) {
  const auto folder = radio::test::tempFolder("host");
  // A 0.5 sine at 440 Hz, 128 kbit/s MP3, looped by the source.
  const auto mp3 = radio::test::makeTone(folder, "tone.mp3", 10, 44100, 2,
                                         "-c:a libmp3lame -b:a 128k -id3v2_version 0 -write_xing 0", 4);
  ASSERT_FALSE(mp3.empty());
  radio::test::Icecast icecast(folder);
  ASSERT_TRUE(icecast.start({{"/one", mp3.string(), "audio/mpeg", "mp3"}})) << "icecast2 did not start with its source";
  const std::string stationId = "00000000-0000-4000-8000-000000000001";
  const json stations = json::array({{{"stationuuid", stationId},
                                      {"name", "One"},
                                      {"url_resolved", icecast.url("/one")},
                                      {"codec", "MP3"},
                                      {"bitrate", 128}}});
  radio::test::writeFile(
      folder / "routes.json",
      json{{"stations/search?hidebroken=true&limit=300&order=clickcount&reverse=true", {{"body", stations}}}}.dump());
  radio::test::Server directory("directory.py", {(folder / "routes.json").string(), (folder / "requests.log").string()});
  ASSERT_NE(directory.port(), 0);

  // The plugin as the player finds it: the folder beside its program in the build tree.
  const std::vector<Plugin> found = Plugin::find({std::string(ONDREL_BINARY_DIR) + "/lib/ondrel/Plugins"});
  const auto radioPlugin = std::find_if(found.begin(), found.end(), [](const Plugin& p) { return p.id() == "radio"; });
  ASSERT_NE(radioPlugin, found.end());
  EXPECT_EQ(radioPlugin->name(), "Radio");

  // The plugin inherits the host's environment: the directory's address goes there.
  ::setenv("ONDREL_RADIO_DIRECTORY", directory.url("/json/").c_str(), 1);
  testing::RealMainThread main;
  Received received;
  std::shared_ptr<PluginClient> client;
  main.run([&] {
    client = PluginClient::make(*radioPlugin);
    client->onEvent = [&](const PluginClient::Event& e) {
      std::lock_guard lock(received.mutex);
      received.events.push_back(e);
    };
    client->onExit = [&](std::int32_t status) {
      std::lock_guard lock(received.mutex);
      received.exits.push_back(status);
    };
    client->start(folder / "data", folder / "cache", folder / "logs" / "radio.log");
  });
  ::unsetenv("ONDREL_RADIO_DIRECTORY");
  auto log = [&] { return radio::test::readFile(folder / "logs" / "radio.log"); };

  // The sound is taken out of the ring as the audio engine would, all along: the plugin holds a
  // title back until the sound queued before it has been read.
  std::shared_ptr<StreamRing> ring;
  std::vector<float> sound;  // interleaved stereo
  auto pull = [&] {
    if (!ring) return;
    float left[1024], right[1024];
    while (ring->buffered() >= 1024 + ring->prime && ring->read(left, right, 1024)) {
      for (int i = 0; i < 1024; ++i) {
        sound.push_back(left[i]);
        sound.push_back(right[i]);
      }
    }
  };
  // Waits, pulling sound, until an event after `from` satisfies `match`; its position, or none.
  auto waitForEvent = [&](std::size_t from, const std::function<bool(const PluginClient::Event&)>& match,
                          double seconds = 15) -> std::optional<std::size_t> {
    std::optional<std::size_t> at;
    testing::waitFor(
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
        seconds);
    return at;
  };

  // The hello is accepted: the sound source exists with the plugin's format, its features and names
  // are kept, and the first status follows.
  ASSERT_TRUE(waitForEvent(0, [](const PluginClient::Event& e) { return e.kind == Kind::status; })) << log();
  main.run([&] {
    ASSERT_TRUE(client->sound());
    EXPECT_EQ(client->sound()->sampleRate(), 44100);
    EXPECT_EQ(client->sound()->channels(), 2);
    EXPECT_EQ(client->features(), (std::set<std::string>{"browse", "search"}));
    EXPECT_EQ(client->names(), (std::map<std::string, std::string>{{"artist", "Country"}, {"album", "Genre"}}));
    ring = client->sound()->ring();
  });
  ASSERT_TRUE(ring);
  std::vector<PluginClient::Event> events = received.snapshot();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, Kind::hello);
  EXPECT_EQ(events[1].text, "Pick a station in the Library window");

  // The popular list opened: the station loads, then plays.
  main.run([&] { client->send("open", json{{"id", "popular"}}); });
  const auto playing = waitForEvent(2, [](const PluginClient::Event& e) { return e == state("playing"); });
  ASSERT_TRUE(playing) << log();
  events = received.snapshot();
  std::vector<PluginClient::Event> opened(events.begin() + 2, events.begin() + std::ptrdiff_t(*playing) + 1);
  ASSERT_EQ(opened.size(), 4u);
  EXPECT_EQ(opened[0].kind, Kind::status);
  EXPECT_FALSE(opened[0].text);
  ASSERT_EQ(opened[1].kind, Kind::track);
  ASSERT_TRUE(opened[1].track);
  EXPECT_EQ(opened[1].track->id, stationId);
  EXPECT_EQ(opened[1].track->title, "One");
  EXPECT_EQ(opened[1].track->bitrate, 128);
  EXPECT_FALSE(opened[1].track->durationMs);
  EXPECT_EQ(opened[2], state("loading"));

  // The station's sound reaches the host: after the first second, one second of a 440 Hz tone at the
  // source's level.
  const std::size_t skip = sound.size() + 2 * 44100;
  ASSERT_TRUE(testing::waitFor(
      [&] {
        pull();
        return sound.size() >= skip + 2 * 44100;
      },
      15))
      << log();
  EXPECT_EQ(radio::test::dominantHz(sound.data() + skip, 44100), 440);
  EXPECT_NEAR(radio::test::levelDb(sound.data() + skip, 2 * 44100), 20 * std::log10(0.5 / std::sqrt(2.0)), 0.5);

  // A title set on the server arrives as the track's artist and title, the station's name as album.
  ASSERT_TRUE(icecast.setTitle("/one", "Artist%20A%20-%20Song%20B"));
  const auto titled = waitForEvent(*playing + 1, [](const PluginClient::Event& e) {
    return e.kind == Kind::track && e.track && e.track->title == "Song B";
  });
  ASSERT_TRUE(titled) << log();
  const PluginTrack track = *received.snapshot()[*titled].track;
  EXPECT_EQ(track.artist, "Artist A");
  EXPECT_EQ(track.album, "One");
  EXPECT_EQ(track.id, stationId);

  // "stop" stops the station; the host's stop ends the plugin with status 0.
  main.run([&] { client->send("stop"); });
  EXPECT_TRUE(waitForEvent(*titled + 1, [](const PluginClient::Event& e) {
    return e.kind == Kind::state && e.text == "stopped";
  }));
  main.run([&] { client->stop(false); });
  EXPECT_TRUE(testing::waitFor([&] { return !received.exitReports().empty(); }, 10));
  EXPECT_EQ(received.exitReports(), std::vector<std::int32_t>{0});
  main.run([&] { client.reset(); });
  icecast.stop();
  directory.stop();
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace ondrel
