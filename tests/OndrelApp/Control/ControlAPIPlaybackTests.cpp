// The dispatcher and the playback actions, called directly over the real Playback on the virtual
// output, with a recording plugin source; and the bounded wait.
#include "tests/OndrelApp/Control/ControlAPITestSupport.h"

#include <functional>
#include <optional>
#include <thread>

#include "OndrelApp/Control/FirstValue.h"

namespace ondrel {
namespace {

using testing::ControlAPITest;
using testing::FakePluginSource;

// Each transport word names its command of the player controller, which routes it (tested there).
TEST_F(ControlAPITest, TransportWordsAskThePlayerControllerForTheirCommand) {
  struct Row {
    const char* action;
    PlaybackState localState;  // local playback afterwards, from row 1 playing
    std::size_t localRow;
  };
  const std::vector<Row> rows = {
      {"play", PlaybackState::playing, 1},  {"pause", PlaybackState::paused, 1},
      {"toggle", PlaybackState::paused, 1}, {"stop", PlaybackState::stopped, 1},
      {"next", PlaybackState::playing, 2},  {"previous", PlaybackState::playing, 0},
      {"restart", PlaybackState::playing, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.action);
    load({"t0.wav", "t1.wav", "t2.wav"});
    testing::run(queue, playback.play(1));
    advance(0.3);
    ControlResponse reply = call(row.action);
    ASSERT_TRUE(reply.ok) << reply.error.value_or("");
    ASSERT_TRUE(reply.state);
    EXPECT_EQ(player->state(), row.localState);
    EXPECT_EQ(playback.playlist().currentIndex(), row.localRow);
    EXPECT_EQ(reply.state->currentItemID, id(row.localRow)) << "the reply carries the state after the command";
    if (std::string(row.action) == "restart") {
      EXPECT_LT(player->currentTime(), 0.05);
    }
  }
}

TEST_F(ControlAPITest, PlayOnAnEmptyStoppedPlaylistFailsUnlessAPluginIsActive) {
  ControlResponse reply = call("play");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.error, "Playlist is empty");
  EXPECT_FALSE(reply.state);
  auto plugin = std::make_shared<FakePluginSource>();
  plugin->currentState = PlaybackState::stopped;
  source->current = plugin;
  EXPECT_TRUE(call("play").ok);
  EXPECT_EQ(plugin->calls, std::vector<std::string>{"play"});
}

TEST_F(ControlAPITest, StateReadsTheActiveSource) {
  // No track: empty title, no duration.
  ControlState idle = api->state();
  EXPECT_EQ(idle.title, "");
  EXPECT_EQ(idle.duration, 0);
  EXPECT_EQ(idle.state, "stopped");
  EXPECT_FALSE(idle.artist);
  EXPECT_FALSE(idle.currentItemID);
  EXPECT_EQ(idle.stopAfterCurrent, false);
  EXPECT_EQ(idle.playlistRevision, 0);
  EXPECT_EQ(idle.repeatMode, "off");

  load({"t0.wav", "t1.wav"});
  testing::run(queue, playback.play(0));
  ControlState local = api->state();
  EXPECT_EQ(local.state, "playing");
  EXPECT_EQ(local.currentItemID, id(0));
  EXPECT_NEAR(local.duration, 1.0, 0.01);

  // A plugin's track with an artist: "Artist - Title", the artist alone in `artist`.
  auto plugin = std::make_shared<FakePluginSource>();
  plugin->currentTrack = TrackInfo(*URL::parse("plugin://radio/7"), "Title", std::string("Artist"), std::nullopt, 200,
                                   44100, 2, 0, std::nullopt, std::nullopt);
  plugin->time = 12.5;
  plugin->currentState = PlaybackState::paused;
  source->current = plugin;
  ControlState remote = api->state();
  EXPECT_EQ(remote.title, "Artist - Title");
  EXPECT_EQ(remote.artist, "Artist");
  EXPECT_FALSE(remote.album);
  EXPECT_EQ(remote.state, "paused");
  EXPECT_EQ(remote.time, 12.5);
  EXPECT_EQ(remote.duration, 200);
  EXPECT_EQ(remote.currentItemID, id(0)) << "the local playlist's current row, even with a plugin active";
}

// "status" is answered off the main thread from the state the main thread last published, with
// the position and the sleep timer's time left computed when read. In every state, reached the
// way the windows and the menus reach it (no control request refreshes anything), its line is
// the very line of the main thread's state; while a plugin plays there is none (the main thread
// answers).
TEST_F(ControlAPITest, StatusFromThePublishedStateIsTheMainThreadsStateInEveryState) {
  struct Row {
    const char* state;
    std::function<void()> reach;
  };
  const std::vector<Row> rows = {
      {"nothing loaded", [] {}},
      {"a playlist, stopped", [&] { load({"t0.wav", "t1.wav", "t2.wav"}); }},
      {"playing", [&] { testing::run(queue, playback.play(0)); }},
      {"playing on, no event", [&] { advance(0.3); }},
      {"paused", [&] { playback.pause(); }},
      {"seeked while paused", [&] { player->seek(0.45); }},
      {"playing again", [&] { testing::run(queue, playback.togglePlayPause()); advance(0.1); }},
      {"volume", [&] { player->setVolume(0.25f); }},
      {"shuffle and repeat", [&] {
         playback.setShuffle(true);
         playback.setRepeatMode(Playlist::RepeatMode::all);
       }},
      {"sleep timer", [&] { controller->sleepTimer().start(90); }},
      {"sleep timer running down", [&] { advance(0.5); }},
      {"cover written", [&] { covers->write(player->track()->url()); }},
      {"rows added", [&] { testing::run(queue, playback.insert(files({"t1.wav"}), std::nullopt, false)); }},
      {"next track without a gap", [&] { advance(0.6); }},
      {"stop after current, by control", [&] { ASSERT_TRUE(call("stop-after-current").ok); }},
      {"sleep timer off", [&] { controller->sleepTimer().cancel(); }},
      {"stopped", [&] { playback.stop(); }},
      {"another track chosen", [&] { testing::run(queue, playback.play(2)); playback.pause(); }},
  };
  std::optional<std::string> previousTrack;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.state);
    row.reach();
    std::optional<ControlState> published = api->publishedStatus();
    ASSERT_TRUE(published);
    EXPECT_EQ(encodeJSON(*published), encodeJSON(api->state()));
  }
  EXPECT_EQ(api->publishedStatus()->state, "paused");
  EXPECT_TRUE(api->publishedStatus()->stopAfterCurrent);

  // A plugin becomes the source (the active source tells its observers): no published state.
  auto plugin = std::make_shared<FakePluginSource>();
  plugin->currentTrack = testing::pluginTrack(200);
  source->current = plugin;
  source->announce(PlayerEvent::trackChanged());
  EXPECT_FALSE(api->publishedStatus());
  source->current = nullptr;
  source->announce(PlayerEvent::trackChanged());
  ASSERT_TRUE(api->publishedStatus());
  EXPECT_EQ(encodeJSON(*api->publishedStatus()), encodeJSON(api->state()));
}

// Stop-after-current changes without a player or playlist event: set from the menu (no control
// request), and cleared when the last track ends there. The published state follows both.
TEST_F(ControlAPITest, StopAfterCurrentIsPublishedWhoeverChangesIt) {
  load({"t0.wav", "t1.wav"});
  testing::run(queue, playback.play(1));
  playback.setStopAfterCurrent(true);
  ASSERT_TRUE(api->publishedStatus());
  EXPECT_TRUE(api->publishedStatus()->stopAfterCurrent);
  advance(1.5);
  EXPECT_FALSE(playback.stopAfterCurrent());
  ASSERT_TRUE(api->publishedStatus());
  EXPECT_EQ(encodeJSON(*api->publishedStatus()), encodeJSON(api->state()));
}

TEST_F(ControlAPITest, UnboundedStateTextsAreCutToFitEveryReplyAndEvent) {
  auto plugin = std::make_shared<FakePluginSource>();
  std::string longTitle(100 * 1024, 'x');
  std::string marks = "a";
  for (int i = 0; i < 30000; ++i) marks += "\xCC\x81";  // combining acute accents on one "a"
  plugin->currentTrack = TrackInfo(*URL::parse("plugin://radio/8"), longTitle, marks, std::string("é") + longTitle, 10,
                                   44100, 2, 0, std::nullopt, std::nullopt);
  source->current = plugin;
  ControlState s = api->state();
  ASSERT_TRUE(s.artist);
  // The artist is one character longer than the byte limit: cut at a code-point boundary.
  EXPECT_LE(s.artist->size(), 4096u);
  EXPECT_GT(s.artist->size(), 4090u);
  EXPECT_EQ(s.artist->size() % 2, 1u) << "'a' and whole two-byte accents";
  EXPECT_EQ(s.album->size(), 513u) << "512 characters, the first of two bytes";
  EXPECT_EQ(s.title.substr(0, 4095), *s.artist) << "the title begins with the artist's one long character";
  ControlResponse reply = call("status");
  ASSERT_TRUE(reply.ok);
  EXPECT_LT(encodeJSON(reply).size(), 65536u);
}

TEST_F(ControlAPITest, NumberChecksSleepSeekShuffleAndRepeat) {
  // Volume: both ends pass, anything outside or missing fails.
  for (double v : {0.0, 1.0, 0.5}) {
    ControlRequest r(ControlAction::volume);
    r.value = v;
    EXPECT_TRUE(call(r).ok);
    EXPECT_EQ(player->volume(), static_cast<float>(v));
  }
  for (std::optional<double> v : {std::optional<double>(1.01), std::optional<double>(-0.01), std::optional<double>()}) {
    ControlRequest r(ControlAction::volume);
    r.value = v;
    EXPECT_EQ(call(r).error, "Volume must be between 0 and 1");
  }
  EXPECT_EQ(player->volume(), 0.5f);

  // Sleep 0.5 gives 30 s, and 19 after 10.7 s; 0 removes it; 1440.5 fails.
  ControlRequest sleep(ControlAction::sleep);
  sleep.value = 0.5;
  EXPECT_EQ(call(sleep).state->sleepRemaining, 30);
  queue.advance(10.7);
  EXPECT_EQ(call("status").state->sleepRemaining, 19);
  sleep.value = 1440.5;
  EXPECT_EQ(call(sleep).error, "Sleep requires minutes from 0 (off) to 1440");
  sleep.value = 0;
  EXPECT_FALSE(call(sleep).state->sleepRemaining);

  // Seek: stopped fails; -1000 lands on 0, past the end on the end.
  ControlRequest seek(ControlAction::seek);
  EXPECT_EQ(call(seek).error, "Seek requires a finite offset in seconds");
  seek.value = 5;
  EXPECT_EQ(call(seek).error, "No active track");
  load({"long.wav"});
  testing::run(queue, playback.play(0));
  advance(2);
  seek.value = -1000;
  EXPECT_NEAR(call(seek).state->time, 0, 0.05);
  seek.value = 1000;
  ControlResponse atEnd = call(seek);
  EXPECT_NEAR(atEnd.state->time, 10, 0.05);

  // Shuffle toggles without `enabled`: twice leaves it as it was.
  bool before = playback.shuffle();
  EXPECT_EQ(call("shuffle").state->shuffle, !before);
  EXPECT_EQ(call("shuffle").state->shuffle, before);

  // Repeat words are exact.
  ControlRequest repeat(ControlAction::repeatMode);
  repeat.mode = "one";
  EXPECT_EQ(call(repeat).state->repeatMode, "one");
  for (std::optional<std::string> mode : {std::optional<std::string>("ALL"), std::optional<std::string>()}) {
    repeat.mode = mode;
    EXPECT_EQ(call(repeat).error, "Repeat mode must be off, all, or one");
  }
  EXPECT_EQ(playback.repeatMode(), Playlist::RepeatMode::one);
  EXPECT_EQ(call("stop-after-current").state->stopAfterCurrent, true);
}

TEST_F(ControlAPITest, ItemIdsAndUnknownWords) {
  load({"t0.wav", "t1.wav"});
  EXPECT_EQ(call("STATUS").error, "Unknown action: STATUS");
  ControlRequest r(ControlAction::playItem);
  EXPECT_EQ(call(r).error, "play-item requires a UUID itemID");
  r.itemID = "xyz";
  EXPECT_EQ(call(r).error, "play-item requires a UUID itemID");
  r.itemID = "00000000-0000-4000-8000-000000000000";
  EXPECT_EQ(call(r).error, "Playlist item not found");
  std::string lower = id(1);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  r.itemID = lower;
  ControlResponse played = call(r);
  ASSERT_TRUE(played.ok);
  EXPECT_EQ(played.state->currentItemID, id(1));
  EXPECT_EQ(played.state->state, "playing");
}

TEST_F(ControlAPITest, OpenAndAddCheckPathsThenExpand) {
  const std::string folder = testing::shellFiles().string();
  const std::string text = (testing::makeTempFolder("control-open") / "notes.txt").string();
  std::ofstream(text) << "not audio";
  const std::string empty = testing::makeTempFolder("control-empty").string();
  struct Row {
    std::vector<std::string> paths;
    std::string error;
  };
  const std::vector<Row> rows = {
      {{}, "Requires at least one path"},
      {{"a.wav"}, "Path must be absolute: a.wav"},
      {{"http://x/a.mp3"}, "Path must be absolute: http://x/a.mp3"},
      {{folder + "/missing.wav"}, "No such file or folder: " + folder + "/missing.wav"},
      {{text}, "Not audio, a playlist or a folder: " + text},
      {{empty}, "No playable files found"},
  };
  load({"t0.wav"});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.error);
    ControlRequest r(ControlAction::open);
    r.paths = row.paths;
    EXPECT_EQ(call(r).error, row.error);
    EXPECT_EQ(playback.playlist().items().size(), 1u) << "nothing changed";
  }
  // The paths are checked on a worker thread: a stat that hangs on a dead mount leaves the windows be.
  std::optional<std::thread::id> checkedOn;
  api->probes.whileCheckingPaths = [&] { checkedOn = std::this_thread::get_id(); };
  ControlRequest open(ControlAction::open);
  open.paths = {folder + "/t1.wav", "file://" + folder + "/t2.wav"};
  ControlResponse opened = call(open);
  ASSERT_TRUE(opened.ok) << opened.error.value_or("");
  EXPECT_EQ(opened.added, 2);
  ASSERT_TRUE(checkedOn);
  EXPECT_NE(*checkedOn, std::this_thread::get_id());
  api->probes.whileCheckingPaths = nullptr;
  EXPECT_EQ(opened.state->state, "playing");

  ControlRequest add(ControlAction::add);
  add.paths = {folder + "/t3.wav"};
  add.mode = "Next";
  EXPECT_EQ(call(add).error, "add mode must be end or next");
  add.mode = "next";
  ControlResponse added = call(add);
  EXPECT_EQ(added.added, 1);
  ASSERT_EQ(playback.playlist().items().size(), 3u);
  EXPECT_EQ(playback.playlist().queue(), std::vector<UUID>{playback.playlist().items()[2].id()});

  // An open whose file cannot be played answers with the player's failure, not with rows added.
  const std::string broken = (testing::makeTempFolder("control-broken") / "broken.mp3").string();
  std::ofstream(broken) << "no audio in here";
  open.paths = {broken};
  ControlResponse failed = call(open);
  EXPECT_FALSE(failed.ok);
  ASSERT_TRUE(failed.error);
  EXPECT_TRUE(failed.error->starts_with("Can't play broken.mp3: ")) << *failed.error;
  // The next open that plays answers as before.
  open.paths = {folder + "/t1.wav"};
  EXPECT_TRUE(call(open).ok);
}

// A task that sleeps on the virtual clock and then gives its value.
template <typename T>
Task<T> after(double seconds, T value, bool* ended) {
  co_await sleepFor(seconds);
  *ended = true;
  co_return value;
}

TEST_F(ControlAPITest, TheBoundedWaitGivesTheFirstOfValueAndTimeOut) {
  struct Row {
    double taskSeconds;
    bool valueWins;
  };
  for (Row row : {Row{3, true}, Row{5, false}}) {
    SCOPED_TRACE(row.taskSeconds);
    bool ended = false;
    std::optional<std::optional<int>> got;
    startDetached([](Task<int> t, std::optional<std::optional<int>>* out) -> Task<void> {
      out->emplace(co_await result(std::move(t), 4.0));
    }(after(row.taskSeconds, 7, &ended), &got));
    queue.advance(std::min(row.taskSeconds, 4.0) + 0.001);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->has_value(), row.valueWins);
    if (row.valueWins) {
      EXPECT_EQ(**got, 7);
    }
    queue.advance(2);
    EXPECT_TRUE(ended) << "the task runs to its end";
  }
  // An absent value is not a time-out.
  bool ended = false;
  std::optional<std::optional<std::optional<std::string>>> got;
  startDetached([](Task<std::optional<std::string>> t,
                   std::optional<std::optional<std::optional<std::string>>>* out) -> Task<void> {
    out->emplace(co_await result(std::move(t), 4.0));
  }(after(1.0, std::optional<std::string>(), &ended), &got));
  queue.advance(1.5);
  ASSERT_TRUE(got && got->has_value()) << "the task's own none arrived";
  EXPECT_FALSE(**got);
}

}  // namespace
}  // namespace ondrel

namespace ondrel {
namespace {

using HugeTagsTest = testing::ControlAPITest;

TEST_F(HugeTagsTest, AFileWithHugeTagsStillAnswersAndItsEventsFit) {
  const auto folder = testing::makeTempFolder("control-huge-tags");
  const std::string file = (folder / "huge.flac").string();
  std::string accents = "a";
  for (int i = 0; i < 30000; ++i) accents += "\xCC\x81";
  const std::string command = "ffmpeg -loglevel error -y -f lavfi -i sine=frequency=1000:duration=1 -metadata title='" +
                              std::string(70000, 't') + "' -metadata artist='" + accents + "' '" + file + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  ASSERT_TRUE(call("subscribe").ok);
  ControlRequest open(ControlAction::open);
  open.paths = {file};
  ControlResponse opened = call(open);
  ASSERT_TRUE(opened.ok) << opened.error.value_or("");
  EXPECT_LT(encodeJSON(opened).size(), 65536u);
  ASSERT_TRUE(opened.state->artist);
  EXPECT_LE(opened.state->artist->size(), 4096u);
  queue.advance(0.2);
  player->setVolume(0.5f);
  queue.advance(0.2);
  // Every event was checked to fit as it was published; the track's and the next one arrived.
  ASSERT_GE(publisher->events.size(), 2u);
  EXPECT_EQ(publisher->events.back().event.changes, std::vector<std::string>{"volume"});
  EXPECT_TRUE(call("status").ok);
}

}  // namespace
}  // namespace ondrel
