// The player controller on the real Playback over the virtual output, with fakes of the plugin
// sources, the panels and the alerts, on the deterministic main queue.
#include <QUndoStack>

#include <fstream>
#include <sstream>

#include "OndrelApp/Player/PlayerController.h"
#include "OndrelCore/Playlist/MediaScanner.h"
#include "OndrelCore/Playlist/PlaylistFile.h"
#include "tests/OndrelApp/ShellTestSupport.h"

namespace ondrel {
namespace {

namespace fs = std::filesystem;
using testing::ControllerTest;
using testing::FakePluginSource;
using testing::pluginTrack;

// Sorted because a directory iterator gives entries in no set order. The sort goes by character
// code, so capitals come first: "Mine.m3u8" stands before "album" in the lists this is compared
// with. Only the folder's own entries are listed, so "album" appears but not the files in it.
std::vector<std::string> names(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The routing of the transport commands is tested at the router (TransportRoutingTests.cpp).
TEST_F(ControllerTest, PlayOnAnEmptyListOpensThePanelAndResumeNeitherShowsNorRestarts) {
  // Awaited, the router only reports that nothing could play.
  EXPECT_FALSE(testing::run(queue, controller->transport(PlayerController::Transport::play)));
  EXPECT_FALSE(testing::run(queue, controller->transport(PlayerController::Transport::resume)));
  EXPECT_TRUE(panels->opens.empty());
  controller->resume();
  queue.runUntilIdle();
  EXPECT_TRUE(panels->opens.empty());
  // Unlike the awaited transport call with the same meaning, which left the panel list empty,
  // play() falls back to the open panel when the list has nothing to play.
  controller->play();
  queue.runUntilIdle();
  ASSERT_EQ(panels->opens.size(), 1u);
  const OpenPanelRequest& request = panels->opens.front().request;
  // One panel takes both files and folders here; the add panels in a later test take one kind or
  // the other.
  EXPECT_TRUE(request.files && request.folders);
  for (const std::string& ext : MediaScanner::audioExtensions)
    EXPECT_NE(std::find(request.extensions.begin(), request.extensions.end(), ext), request.extensions.end());
  for (const char* ext : {"m3u", "m3u8", "pls"})
    EXPECT_NE(std::find(request.extensions.begin(), request.extensions.end(), ext), request.extensions.end());

  // The empty list is now filled and playing, so the second half can check resume() against a
  // running track.
  testing::run(queue, playback.replace(files({"long.wav"}), true));
  advance(1.0);
  const double before = player->currentTime();
  // The position must be well away from zero, or a restart could not be told from a resume in the
  // last check.
  ASSERT_GT(before, 0.9);
  controller->resume();
  queue.runUntilIdle();
  EXPECT_EQ(player->state(), PlaybackState::playing);
  EXPECT_GE(player->currentTime(), before) << "resume while playing does not restart the track";
}

// The target is the current time plus the step, held between zero and the length: 2 - 5 = -3 gives
// 0, 7 + 5 = 12 gives 10 in the ten-second file, and 4 + 5 = 9 passes unchanged.
TEST_F(ControllerTest, SkipLimitsTheTargetToZeroAndAKnownLength) {
  // The same seek is checked at two levels: `seeks` holds what the source was asked for, in
  // seconds, and `sent` what the plugin received, in milliseconds, so 100 becomes 100000.
  struct Row {
    const char* name;
    std::optional<PlaybackState> pluginState;  // none: local playback of the ten-second file
    std::optional<double> pluginDuration;      // none: the plugin reported no track
    double at;
    double by;
    std::vector<double> seeks;
    std::vector<std::string> sent;
  };
  // A missing track and a missing length differ. Without a track the target is 0, although 40 + 5
  // is 45; a track whose duration is 0 has no upper limit, so 45 goes through. A stopped plugin
  // gets no seek at all, even with a known length.
  const std::vector<Row> rows = {
      {"local, back past the start", std::nullopt, std::nullopt, 2, -5, {0}, {}},
      {"local, forward past the end", std::nullopt, std::nullopt, 7, 5, {10}, {}},
      {"local, inside the track", std::nullopt, std::nullopt, 4, 5, {9}, {}},
      {"plugin without a track", PlaybackState::playing, std::nullopt, 40, 5, {0}, {"seek {\"position_ms\":0}"}},
      {"plugin stopped", PlaybackState::stopped, 100.0, 40, 5, {}, {}},
      {"plugin past its end", PlaybackState::paused, 100.0, 98, 5, {100}, {"seek {\"position_ms\":100000}"}},
      // A live stream has no length: the skip moves on from the current time.
      {"plugin track without a length", PlaybackState::playing, 0.0, 40, 5, {45}, {"seek {\"position_ms\":45000}"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The source is shared by the rows, so its record must be emptied for each; the plugin is new
    // in each row and starts with its own.
    source->seeks.clear();
    std::shared_ptr<FakePluginSource> plugin;
    if (row.pluginState) {
      plugin = std::make_shared<FakePluginSource>();
      plugin->currentState = *row.pluginState;
      if (row.pluginDuration) plugin->currentTrack = pluginTrack(*row.pluginDuration);
      plugin->time = row.at;
      source->current = plugin;
    } else {
      // Without a current plugin the skip acts on local playback. Each local row loads the file
      // afresh, so the position left by the row before has no influence.
      source->current = nullptr;
      testing::run(queue, playback.replace(files({"long.wav"}), true));
      // The starting position is set on the player itself, so it does not show up among the
      // source's recorded seeks, which must hold the skip's target alone.
      player->seek(row.at);
      queue.runUntilIdle();
    }
    controller->skip(row.by);
    queue.runUntilIdle();
    EXPECT_EQ(source->seeks, row.seeks);
    if (plugin) {
      EXPECT_EQ(plugin->calls, row.sent);
    }
  }

  // Stopped local playback: nothing.
  source->current = nullptr;
  // The last row leaves its seek to 45 in the record, which would make the check for emptiness
  // fail.
  source->seeks.clear();
  playback.stop();
  controller->skip(5);
  EXPECT_TRUE(source->seeks.empty());
}

TEST_F(ControllerTest, UndoAndRedoSwapTheSnapshotUnderTheEditsName) {
  testing::run(queue, playback.restore({PlaylistItem(file("t0.wav")), PlaylistItem(file("t1.wav")),
                                        PlaylistItem(file("t2.wav")), PlaylistItem(file("t3.wav"))},
                                       2, 0));
  const auto& items = playback.playlist().items();
  // Queued in the reverse of list order, and with one item that is about to be removed, so undo
  // has to bring back both the entry and the queue's order.
  playback.enqueue({items[3].id(), items[1].id()});
  // Leaves the removal below as the one edit on the stack, so the names read from it can only be
  // that edit's.
  controller->undoStack().clear();
  // Held by value: the playlist changes underneath, while this copy stays as the state to compare
  // with after the undo.
  const Playlist::Contents before = playback.playlist().contents();

  playback.remove({1, 2});
  const Playlist::Contents after = playback.playlist().contents();
  ASSERT_EQ(after.ids.size(), 2u);
  QUndoStack& undo = controller->undoStack();
  EXPECT_EQ(undo.undoText().toStdString(), "Remove");

  undo.undo();
  EXPECT_TRUE(playback.playlist().contents().matches(before));
  EXPECT_EQ(playback.playlist().contents().current, before.current);
  EXPECT_EQ(playback.playlist().contents().queue, before.queue);
  // The undone edit has moved to the redo side and keeps its name there.
  EXPECT_EQ(undo.redoText().toStdString(), "Remove");

  undo.redo();
  EXPECT_TRUE(playback.playlist().contents().matches(after));
  EXPECT_EQ(playback.playlist().contents().current, after.current);
  EXPECT_EQ(undo.undoText().toStdString(), "Remove");
}

// The stack holds at most 50 edits. One more pushes out the oldest, whose effect then stays in the
// playlist for good.
TEST_F(ControllerTest, FiftyEditsCanBeUndoneAndTheFiftyFirstForgetsTheOldest) {
  QUndoStack& undo = controller->undoStack();
  auto addOne = [&] { playback.insert(std::vector<PlaylistItem>{PlaylistItem(file("t0.wav"))}, std::nullopt, false); };
  for (int i = 0; i < 50; ++i) addOne();
  EXPECT_EQ(undo.count(), 50);
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(undo.canUndo()) << i;
    undo.undo();
  }
  EXPECT_TRUE(playback.playlist().items().empty());
  EXPECT_FALSE(undo.canUndo());

  // All edits are redone before the next one, because a push on a QUndoStack discards whatever is
  // still waiting to be redone.
  for (int i = 0; i < 50; ++i) undo.redo();
  EXPECT_EQ(playback.playlist().items().size(), 50u);
  addOne();  // the 51st: the first edit can no longer be undone
  EXPECT_EQ(undo.count(), 50);
  while (undo.canUndo()) undo.undo();
  // 51 items less 50 undone insertions leave one: the item of the forgotten first edit.
  EXPECT_EQ(playback.playlist().items().size(), 1u);
}

TEST_F(ControllerTest, PanelsOpenAddLoadAndSave) {
  const fs::path folder = testing::makeTempFolder("shell-panels");
  fs::create_directories(folder / "album");
  fs::copy_file(testing::shellFiles() / "t3.wav", folder / "album" / "a.wav");
  fs::copy_file(testing::shellFiles() / "t4.wav", folder / "album" / "b.wav");

  // Open replaces and plays.
  controller->showOpenPanel();
  // The fake panel only records the request; calling `then` plays the part of the user's choice.
  // The list is cleared afterwards so that front() is the newest request the next time.
  panels->opens.front().then(files({"t0.wav", "t1.wav"}));
  panels->opens.clear();
  queue.runUntilIdle();
  EXPECT_EQ(playlistURLs(), files({"t0.wav", "t1.wav"}));
  EXPECT_EQ(player->state(), PlaybackState::playing);

  // Add a folder at row 1, without queueing; then files at the end.
  controller->addToPlaylist(true, 1);
  ASSERT_EQ(panels->opens.size(), 1u);
  EXPECT_TRUE(panels->opens.front().request.folders);
  EXPECT_FALSE(panels->opens.front().request.files);
  panels->opens.front().then({URL::fileURL((folder / "album").string())});
  panels->opens.clear();
  queue.runUntilIdle();
  controller->addToPlaylist(false, std::nullopt);
  EXPECT_TRUE(panels->opens.front().request.files);
  EXPECT_FALSE(panels->opens.front().request.folders);
  panels->opens.front().then(files({"t2.wav"}));
  panels->opens.clear();
  queue.runUntilIdle();
  // Row 1 puts the folder's files between t0 and t1, in name order, and the add without a row goes
  // to the end.
  EXPECT_EQ(playlistURLs(), (std::vector<URL>{file("t0.wav"), URL::fileURL((folder / "album" / "a.wav").string()),
                                              URL::fileURL((folder / "album" / "b.wav").string()), file("t1.wav"),
                                              file("t2.wav")}));
  EXPECT_TRUE(playback.playlist().queue().empty());

  // Save proposes the name and writes exactly the M3U text, leaving no temporary file.
  controller->savePlaylist();
  ASSERT_EQ(panels->saves.size(), 1u);
  EXPECT_EQ(panels->saves.front().request.proposedName, "Playlist.m3u8");
  EXPECT_EQ(panels->saves.front().request.extensions, std::vector<std::string>{"m3u8"});
  const fs::path saved = folder / "Mine.m3u8";
  // The queue is not run before the file is read back, so the save has to be complete when this
  // call returns.
  panels->saves.front().then(URL::fileURL(saved.string()));
  panels->saves.clear();
  std::stringstream text;
  text << std::ifstream(saved, std::ios::binary).rdbuf();
  EXPECT_EQ(text.str(), PlaylistFile::m3u(playback.playlist().items()));
  EXPECT_EQ(names(folder), (std::vector<std::string>{"Mine.m3u8", "album"}));

  // Load replaces without playing.
  playback.stop();
  controller->loadPlaylist();
  EXPECT_EQ(panels->opens.front().request.extensions, (std::vector<std::string>{"m3u", "m3u8", "pls"}));
  EXPECT_FALSE(panels->opens.front().request.folders);
  panels->opens.front().then({URL::fileURL(saved.string())});
  panels->opens.clear();
  queue.runUntilIdle();
  // Five entries, not ten: the loaded list took the place of the old one.
  EXPECT_EQ(playlistURLs().size(), 5u);
  EXPECT_EQ(player->state(), PlaybackState::stopped);

  // A failed save: a folder stands where the file would go.
  fs::create_directories(folder / "Taken.m3u8");
  controller->savePlaylist();
  panels->saves.front().then(URL::fileURL((folder / "Taken.m3u8").string()));
  panels->saves.clear();
  ASSERT_EQ(alerts->shown.size(), 1u);
  EXPECT_EQ(alerts->shown[0].first, "Can't save Taken.m3u8");
  EXPECT_FALSE(alerts->shown[0].second.empty());
  EXPECT_TRUE(fs::is_directory(folder / "Taken.m3u8"));
  // The failed save must leave the folder in the way untouched, and the listing below shows that
  // nothing was left beside it either.
  EXPECT_TRUE(fs::is_empty(folder / "Taken.m3u8"));
  EXPECT_EQ(names(folder), (std::vector<std::string>{"Mine.m3u8", "Taken.m3u8", "album"}));

  // Cancelled panels change nothing: their completions never run.
  const auto contents = playback.playlist().contents();
  controller->showOpenPanel();
  controller->addToPlaylist(false, 0);
  controller->loadPlaylist();
  controller->savePlaylist();
  // Dropping the requests without calling `then` is how a cancelled panel looks to the controller.
  panels->opens.clear();
  panels->saves.clear();
  queue.runUntilIdle();
  EXPECT_TRUE(playback.playlist().contents().matches(contents));
  EXPECT_EQ(alerts->shown.size(), 1u);
  fs::remove_all(folder);
}

TEST_F(ControllerTest, AnUnplayableFileShowsOneAlertNamingIt) {
  const fs::path folder = testing::makeTempFolder("shell-unplayable");
  // Markup in a name ("/" cannot be part of one on Linux) is shown as it is.
  const fs::path bad = folder / "<b>x<b> & y.mp3";
  // The name has an audio extension but the content cannot be decoded, so the file enters the
  // playlist and fails only when it is played.
  std::ofstream(bad) << "not audio";
  controller->open({URL::fileURL(bad.string())});
  queue.runUntilIdle();
  EXPECT_EQ(playback.playlist().items().size(), 1u);
  ASSERT_EQ(alerts->shown.size(), 1u);
  EXPECT_EQ(alerts->shown[0].first, "Can't play <b>x<b> & y.mp3");
  EXPECT_FALSE(alerts->shown[0].second.empty());
  fs::remove_all(folder);
}

TEST_F(ControllerTest, TheSleepTimerFadesThenPausesThroughTheRoutingAndAPluginThatPlaysTakesOver) {
  auto plugin = std::make_shared<FakePluginSource>();
  source->current = plugin;
  // The fade fills the last ten of the 15 seconds. At 5 it is about to begin, so the level is
  // still 1; at 10 it is halfway.
  controller->sleepTimer().start(15);
  queue.advance(5);
  EXPECT_EQ(player->fade(), 1.0f);
  queue.advance(5);  // halfway through the ten-second fade
  // Strictly below one half at the midpoint: a straight-line fade would give exactly 0.5 and fail
  // here.
  EXPECT_LT(player->fade(), 0.5f);
  EXPECT_GT(player->fade(), 0.0f);
  EXPECT_TRUE(plugin->calls.empty());
  // Now at 16 seconds, past the end. The pause goes to the plugin because it is the current
  // source, and it is the only call the plugin has received.
  queue.advance(6);
  EXPECT_EQ(plugin->calls, std::vector<std::string>{"pause"});

  // A plugin that starts on its own pauses local playback, then becomes the active source.
  source->current = nullptr;
  testing::run(queue, playback.replace(files({"long.wav"}), true));
  ASSERT_EQ(player->state(), PlaybackState::playing);
  source->onPluginPlays(plugin);
  EXPECT_EQ(source->current, plugin);
  // The player's state as recorded at the moment of selection. A single paused entry proves the
  // order, local playback pausing first, and that the plugin was selected once.
  EXPECT_EQ(source->localStateAtSelect, std::vector<PlaybackState>{PlaybackState::paused});
}

}  // namespace
}  // namespace ondrel
