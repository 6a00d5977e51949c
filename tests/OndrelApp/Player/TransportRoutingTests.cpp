// The one router of the transport commands, over the application's real active source: local
// playback on the virtual output, the fake plugin running as a child process, and the same plugin
// after its process ended. The views and the control API reach playback through this router; their
// own tests check what their buttons, keys and words ask of it.
#include "OndrelApp/Player/PlayerController.h"
#include "OndrelApp/Sources/ActiveSource.h"
#include "tests/OndrelApp/ShellTestSupport.h"
#include "tests/OndrelApp/SourcesTestSupport.h"

namespace ondrel {
namespace {

using namespace ondrel::testing;
using Transport = PlayerController::Transport;

TEST(TransportRouting, EachCommandGoesToLocalPlaybackARunningPluginOrStartsNothingInAStoppedOne) {
  struct Row {
    const char* name;
    Transport command;
    PlaybackState localState;  // local playback afterwards, from row 1 of three playing
    std::size_t localRow;
    std::string sent;          // what a running plugin gets
    bool startsPlugin;         // a plugin whose process ended is started and gets `sent`
  };
  const std::vector<Row> rows = {
      {"play", Transport::play, PlaybackState::playing, 1, R"({"command":"play"})", true},
      {"resume", Transport::resume, PlaybackState::playing, 1, R"({"command":"play"})", true},
      {"pause", Transport::pause, PlaybackState::paused, 1, R"({"command":"pause"})", false},
      {"toggle", Transport::togglePlayPause, PlaybackState::paused, 1, R"({"command":"play_pause"})", true},
      {"stop", Transport::stop, PlaybackState::stopped, 1, R"({"command":"stop"})", false},
      {"next", Transport::next, PlaybackState::playing, 2, R"({"command":"next"})", false},
      {"previous", Transport::previous, PlaybackState::playing, 0, R"({"command":"previous"})", false},
      {"restart", Transport::restart, PlaybackState::playing, 1, R"({"command":"seek","position_ms":0})", false},
  };
  TempXDG xdg;
  TestMainQueue queue;
  auto output = std::make_shared<audio::VirtualOutput>();
  auto player = AudioPlayer::make(output);
  auto panels = std::make_shared<FakePanels>();
  auto source = ActiveSource::make(player, {fakePluginNamed("door")});
  auto controller = PlayerController::make(player, panels, std::make_shared<FakeAlerts>(), source);
  Playback& playback = controller->playback();
  std::shared_ptr<PluginSource> plugin = source->plugin("door");
  ASSERT_TRUE(plugin);
  script(*plugin, {hello});
  auto files = [] {
    std::vector<URL> out;
    for (const char* name : {"t0.wav", "t1.wav", "t2.wav"}) out.push_back(URL::fileURL((shellFiles() / name).string()));
    return out;
  }();
  // Each start of the fake begins its own log; the last one's goes first, so a log read before the
  // new process made its own cannot pass for it.
  auto forgetLog = [&] { std::filesystem::remove(plugin->paths()->data / "fake.log"); };
  auto advance = [&](double seconds) {
    for (double t = 0; t < seconds - 1e-9; t += 0.05) {
      output->advance(0.05);
      queue.advance(0.05);
    }
    queue.runUntilIdle();
  };

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Local playback: row 1 of three plays, 0.3 s in.
    source->select(nullptr);
    run(queue, playback.replace(files, false));
    run(queue, playback.play(1));
    advance(0.3);
    ASSERT_TRUE(run(queue, controller->transport(row.command)));
    EXPECT_EQ(player->state(), row.localState);
    EXPECT_EQ(playback.playlist().currentIndex(), row.localRow);
    if (row.command == Transport::restart) {
      EXPECT_LT(player->currentTime(), 0.05);
    }

    // A running plugin gets the command; local playback (paused first, as a switch leaves it) stays.
    playback.pause();
    const PlaybackState localState = player->state();
    const std::optional<std::size_t> localRow = playback.playlist().currentIndex();
    forgetLog();
    source->select(plugin);
    ASSERT_TRUE(until(queue, [&] { return plugin->isRunning(); }));
    ASSERT_TRUE(run(queue, controller->transport(row.command)));
    ASSERT_TRUE(until(queue, [&] { return !commands(*plugin).empty(); }));
    EXPECT_EQ(commands(*plugin), std::vector<std::string>{row.sent});
    EXPECT_EQ(player->state(), localState);
    EXPECT_EQ(playback.playlist().currentIndex(), localRow);

    // Its process ended, only play and play-pause start it again; the rest send nothing.
    plugin->stop(true);
    ASSERT_TRUE(until(queue, [&] { return !plugin->isRunning(); }));
    ASSERT_EQ(source->active(), plugin);
    const std::vector<std::string> ended = commands(*plugin);
    if (row.startsPlugin) forgetLog();
    ASSERT_TRUE(run(queue, controller->transport(row.command)));
    if (row.startsPlugin) {
      ASSERT_TRUE(until(queue, [&] { return plugin->isRunning() && !commands(*plugin).empty(); }));
      EXPECT_EQ(commands(*plugin), std::vector<std::string>{row.sent});
      plugin->stop(true);
      ASSERT_TRUE(until(queue, [&] { return !plugin->isRunning(); }));
    } else {
      EXPECT_FALSE(plugin->isRunning());
      EXPECT_EQ(commands(*plugin), ended) << "the ended process's log, unchanged";
    }
    EXPECT_EQ(player->state(), localState);
    EXPECT_EQ(playback.playlist().currentIndex(), localRow);
    EXPECT_TRUE(panels->opens.empty());
  }
  source->select(nullptr);
  queue.runUntilIdle();
}

}  // namespace
}  // namespace ondrel
