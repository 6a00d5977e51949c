// Now Playing on a private session bus: the real player controller, Playback and active source on
// the virtual output, with the fake plugin installed in the user's plugin folder. playerctl and
// dbus-send run as child processes while the test's event loop serves the bus; dbus-monitor
// watches the signals.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>

#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "OndrelTestPaths.h"
#include "OndrelApp/Player/NowPlaying.h"
#include "OndrelApp/Sources/ActiveSource.h"
#include "Platform/Foundation/Folders.h"
#include "tests/OndrelApp/StubAlbumArt.h"
#include "support/PrivateBus.h"
#include "support/QtTestApp.h"
#include "tests/OndrelApp/ShellTestSupport.h"
#include "tests/OndrelApp/SourcesTestSupport.h"

namespace ondrel {
namespace {

using namespace ondrel::testing;
namespace fs = std::filesystem;

URL fixture(const char* name) { return URL::fileURL(std::string(ONDREL_TEST_FIXTURES) + "/tracks/" + name); }

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class NowPlayingTest : public ::testing::Test {
 protected:
  TempXDG xdg;
  TestMainQueue queue;
  OffscreenApp app;
  PrivateBus bus;
  QDBusConnection connection = QDBusConnection::connectToBus(bus.qAddress(), "now-playing");
  std::shared_ptr<audio::VirtualOutput> output = std::make_shared<audio::VirtualOutput>();
  std::shared_ptr<AudioPlayer> player = AudioPlayer::make(output);
  std::shared_ptr<StubAlbumArt> albumArt = std::make_shared<StubAlbumArt>();
  std::shared_ptr<PlayerController> controller;
  ActiveSource* source = nullptr;
  std::shared_ptr<PluginSource> plugin;
  std::shared_ptr<NowPlaying> nowPlaying;

  void SetUp() override {
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    ASSERT_TRUE(connection.isConnected());
    fs::path folder = Folders::applicationSupport() / "Plugins" / "fake";
    fs::create_directories(folder);
    fs::create_symlink(fakePluginPath(), folder / "run");
    std::ofstream(folder / "plugin.json")
        << R"({"id":"fake","name":"Fake","version":"1","executable":"run","protocol":1})";
    controller = PlayerController::make(player, std::make_shared<FakePanels>(), std::make_shared<FakeAlerts>(),
                                        ActiveSource::make(player, PluginSource::installed()));
    source = dynamic_cast<ActiveSource*>(&controller->source());
    ASSERT_NE(source, nullptr);
    plugin = source->plugin("fake");
    ASSERT_NE(plugin, nullptr);
    nowPlaying = NowPlaying::make(controller, albumArt, connection);
    ASSERT_TRUE(nowPlaying->mpris().isRegistered());
  }
  void TearDown() override {
    queue.runUntilIdle();
    nowPlaying.reset();
    QDBusConnection::disconnectFromBus("now-playing");
  }

  // Serves the bus and the main queue until `done` holds.
  bool serve(const std::function<bool()>& done, double seconds = 10) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
      QCoreApplication::processEvents();
      queue.runUntilIdle();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  ToolRun tool(std::vector<std::string> argv) {
    ToolRun run = runOnBus(bus, argv);
    EXPECT_TRUE(run.finished) << argv[0] << " " << (argv.size() > 1 ? argv.back() : "");
    queue.runUntilIdle();
    return run;
  }
  std::string playerctl(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"playerctl", "-p", "ondrel"});
    ToolRun run = tool(arguments);
    EXPECT_EQ(run.status, 0) << arguments[3] << ": " << run.err;
    return run.out;
  }
  std::string metadata() { return playerctl({"metadata"}); }
  std::string property(const std::string& name) {
    return tool({"dbus-send", "--session", "--print-reply", "--dest=org.mpris.MediaPlayer2.ondrel",
                 "/org/mpris/MediaPlayer2", "org.freedesktop.DBus.Properties.Get",
                 "string:org.mpris.MediaPlayer2.Player", "string:" + name})
        .out;
  }
  std::string positionProperty() { return property("Position"); }
  bool metadataEmpty() { return contains(property("Metadata"), "array [\n      ]"); }
  bool localTrack(const std::string& title) { return player->track() && player->track()->title() == title; }
};

// Local playback: what playerctl reads and what its commands do, and which changes are signalled.
TEST_F(NowPlayingTest, LocalPlaybackThroughPlayerctl) {
  BusMonitor monitor(bus, connection, {MprisPlayer::objectPath});
  ASSERT_TRUE(monitor.ready()) << "dbus-monitor did not start";
  EXPECT_EQ(playerctl({"status"}), "Stopped");
  EXPECT_TRUE(metadataEmpty()) << "nothing loaded";

  // A tagged track, and one without tags (no artist, no album; the file's name is its title).
  fs::path folder = makeTempFolder("now-playing");
  writeWav(folder / "long.wav", sine(330, 0.3, 60 * kRate, kRate, 2), kRate, 2);
  controller->open({fixture("vorbis-10s.flac"), URL::fileURL((folder / "long.wav").string())});
  ASSERT_TRUE(serve([&] { return localTrack("Flac Title") && player->state() == PlaybackState::playing; }));
  EXPECT_EQ(playerctl({"metadata", "--format", "{{xesam:title}}|{{xesam:artist}}|{{xesam:album}}|{{mpris:length}}"}),
            "Flac Title|Flac Artist|Flac Album|10000000");
  EXPECT_EQ(playerctl({"status"}), "Playing");
  std::string firstId = nowPlaying->mpris().trackId();

  // Transport commands drive local playback.
  struct Step {
    const char* command;
    PlaybackState state;
    const char* status;
  };
  for (const Step& step : {Step{"play-pause", PlaybackState::paused, "Paused"},
                           Step{"play", PlaybackState::playing, "Playing"},
                           Step{"pause", PlaybackState::paused, "Paused"},
                           Step{"stop", PlaybackState::stopped, "Stopped"},
                           Step{"play-pause", PlaybackState::playing, "Playing"}}) {
    playerctl({step.command});
    ASSERT_TRUE(serve([&] { return player->state() == step.state; })) << step.command;
    EXPECT_EQ(playerctl({"status"}), step.status) << step.command;
  }

  // A track without artist or album has neither key; each track change gives a new track id.
  playerctl({"next"});
  ASSERT_TRUE(serve([&] { return localTrack("long"); }));
  std::string listing = metadata();
  EXPECT_TRUE(contains(listing, "xesam:title") && contains(listing, "long")) << listing;
  EXPECT_FALSE(contains(listing, "xesam:artist") || contains(listing, "xesam:album")) << listing;
  std::string secondId = nowPlaying->mpris().trackId();
  EXPECT_NE(secondId, firstId);
  playerctl({"previous"});
  ASSERT_TRUE(serve([&] { return localTrack("Flac Title"); }));
  EXPECT_NE(nowPlaying->mpris().trackId(), secondId);

  // Seeking in the long track (paused, so that the position stands still).
  playerctl({"next"});
  ASSERT_TRUE(serve([&] { return localTrack("long"); }));
  playerctl({"pause"});
  ASSERT_TRUE(serve([&] { return player->state() == PlaybackState::paused; }));
  ASSERT_TRUE(monitor.sync());
  monitor.take();

  playerctl({"position", "30"});
  ASSERT_TRUE(serve([&] { return std::abs(player->currentTime() - 30) < 0.01; }));
  EXPECT_TRUE(contains(positionProperty(), "int64 30000000")) << positionProperty();
  tool({"dbus-send", "--session", "--print-reply", "--dest=org.mpris.MediaPlayer2.ondrel", "/org/mpris/MediaPlayer2",
        "org.mpris.MediaPlayer2.Player.SetPosition", "objpath:" + firstId, "int64:1000000"});
  playerctl({"position", "5+"});
  ASSERT_TRUE(serve([&] { return std::abs(player->currentTime() - 35) < 0.01; })) << player->currentTime();

  // Seeks are signalled as Seeked alone; a volume change emits nothing.
  player->setVolume(0.5f);
  queue.runUntilIdle();
  ASSERT_TRUE(monitor.sync());
  std::vector<BusMonitor::Signal> seen = monitor.take();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].member, "Seeked");
  EXPECT_TRUE(contains(seen[0].body, "int64 30000000"));
  EXPECT_EQ(seen[1].member, "Seeked");
  EXPECT_TRUE(contains(seen[1].body, "int64 35000000"));
  EXPECT_EQ(playerctl({"volume"}), "0.500000");

  // A track change is signalled with its new track id; the state's own change with it.
  playerctl({"previous"});
  ASSERT_TRUE(serve([&] { return localTrack("Flac Title"); }));
  ASSERT_TRUE(monitor.sync());
  seen = monitor.take();
  ASSERT_FALSE(seen.empty());
  bool newId = false;
  for (const auto& s : seen) {
    EXPECT_EQ(s.member, "PropertiesChanged");
    EXPECT_FALSE(contains(s.body, "\"Position\""));
    newId = newId || contains(s.body, nowPlaying->mpris().trackId() + "\"");
  }
  EXPECT_TRUE(newId);

  controller->playback().stop();
  queue.runUntilIdle();
}

// With the fake plugin active, the commands reach its process; without the process they do
// nothing and still succeed. Huge numbers from the plugin keep everything answering.
TEST_F(NowPlayingTest, PluginCommandsAndHugeNumbers) {
  script(*plugin, {hello,
                   event(R"({"event":"track","track":{"id":"r1","title":"Radio Song","artist":"DJ","duration_ms":200000}})"),
                   event(R"({"event":"state","state":"playing","position_ms":1000})"), "wait previous",
                   event(R"({"event":"track","track":{"id":"r2","title":"Huge","duration_ms":1e308}})"),
                   event(R"({"event":"state","state":"playing","position_ms":1e308})"),
                   event(R"({"event":"status","text":"huge"})"), "wait stop",
                   event(R"({"event":"position","position_ms":-1e308})"),
                   event(R"({"event":"status","text":"negative"})"), "wait pause", "exit 0"});
  source->select(plugin);
  ASSERT_TRUE(serve([&] { return plugin->state() == PlaybackState::playing; }));
  EXPECT_EQ(playerctl({"metadata", "--format", "{{xesam:title}}|{{xesam:artist}}|{{xesam:album}}|{{mpris:length}}"}),
            "Radio Song|DJ||200000000");
  EXPECT_EQ(playerctl({"status"}), "Playing");

  for (const char* command : {"play-pause", "play", "next", "position"}) {
    if (std::string(command) == "position") {
      playerctl({"position", "30"});
    } else {
      playerctl({command});
    }
  }
  playerctl({"previous"});
  ASSERT_TRUE(serve([&] { return plugin->message() == "huge"; }));
  // A length past a day is taken as a day; the position stays within 64 bits.
  std::string listing = metadata();
  EXPECT_TRUE(contains(listing, "Huge")) << listing;
  EXPECT_TRUE(contains(listing, "86400000000")) << listing;
  EXPECT_TRUE(contains(positionProperty(), "int64 ")) << positionProperty();
  playerctl({"stop"});
  ASSERT_TRUE(serve([&] { return plugin->message() == "negative"; }));
  EXPECT_TRUE(contains(positionProperty(), "int64 0")) << positionProperty();
  playerctl({"pause"});
  ASSERT_TRUE(serve([&] { return !plugin->isRunning(); }));

  // The plugin stays active without its process: these do nothing and succeed.
  for (const char* command : {"next", "previous", "stop", "pause"}) playerctl({command});
  ASSERT_TRUE(serve([&] { return true; }));
  const std::vector<std::string> expected{
      R"({"command":"play_pause"})", R"({"command":"play"})", R"({"command":"next"})",
      R"({"command":"seek","position_ms":30000})", R"({"command":"previous"})", R"({"command":"stop"})",
      R"({"command":"pause"})"};
  std::vector<std::string> sent = commands(*plugin);
  // What the source itself sent on selection comes first.
  ASSERT_GE(sent.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(sent.end() - static_cast<std::ptrdiff_t>(expected.size()), sent.end()), expected);
  // The ended process left no track: stopped, empty metadata.
  EXPECT_EQ(playerctl({"status"}), "Stopped");
  EXPECT_TRUE(metadataEmpty());
}

// The cover file: written once per track and picture origin, switched to the album art's picture
// of this track, left out for bytes that are not a picture.
TEST_F(NowPlayingTest, CoverFiles) {
  fs::path covers = Folders::caches() / "NowPlaying";
  fs::create_directories(covers);
  int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, covers.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE), 0);
  auto writes = [&] {
    int count = 0;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = read(watch, buffer, sizeof buffer)) > 0;) {
      for (char* p = buffer; p < buffer + n; p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len) {
        if (reinterpret_cast<inotify_event*>(p)->mask & IN_MOVED_TO) ++count;
      }
    }
    return count;
  };
  auto artUrl = [&] { return playerctl({"metadata", "--format", "{{mpris:artUrl}}"}); };
  auto decoded = [&](const std::string& url) {
    std::optional<URL> parsed = URL::parse(url);
    return parsed ? QImage(QString::fromStdString(parsed->path())) : QImage();
  };

  controller->open({fixture("vorbis-10s.flac"), fixture("vorbis-lower.flac")});
  ASSERT_TRUE(serve([&] { return localTrack("Flac Title") && nowPlaying->coverFile(); }));
  std::string embedded = artUrl();
  EXPECT_EQ(decoded(embedded).size(), QSize(16, 16)) << embedded;
  EXPECT_EQ(writes(), 1);

  controller->pause();
  controller->resume();
  player->seek(2);
  ASSERT_TRUE(serve([&] { return player->state() == PlaybackState::playing; }));
  EXPECT_EQ(writes(), 0) << "later events of the same track";
  EXPECT_EQ(artUrl(), embedded);

  albumArt->publish(fixture("vorbis-10s.flac"), pngBytes(Qt::blue, 8));
  ASSERT_TRUE(serve([&] { return nowPlaying->coverFile() && decoded(artUrl()).size() == QSize(8, 8); }));
  EXPECT_EQ(writes(), 1);
  EXPECT_FALSE(fs::exists(URL::parse(embedded)->path())) << "the previous file is removed";

  // The album art holds the next track's "picture", which is no picture.
  albumArt->publish(fixture("vorbis-lower.flac"), "not a picture");
  controller->next();
  ASSERT_TRUE(serve([&] { return localTrack("Lower"); }));
  EXPECT_EQ(artUrl(), "");
  EXPECT_FALSE(contains(metadata(), "mpris:artUrl"));
  // The earlier covers go once this track's own (none) is settled, also those of writes that a
  // later track overtook.
  EXPECT_TRUE(serve([&] { return fs::is_empty(covers); })) << [&] {
    std::string left;
    for (const auto& entry : fs::directory_iterator(covers)) left += entry.path().filename().string() + " ";
    return left;
  }();
  close(watch);
  controller->playback().stop();
  queue.runUntilIdle();
}

}  // namespace
}  // namespace ondrel
