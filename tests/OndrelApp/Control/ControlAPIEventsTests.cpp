// Events on the virtual clock through a recording publisher: what is sent, when, and in which
// order of change words.
#include "tests/OndrelApp/Control/ControlAPITestSupport.h"

namespace ondrel {
namespace {

using testing::ControlAPITest;
using Words = std::vector<std::string>;

class ControlEventsTest : public ControlAPITest {
 protected:
  void SetUp() override {
    load({"t0.wav", "t1.wav", "t2.wav"});
    queue.advance(1);
  }
  // Subscribes (the baseline) and forgets what was sent so far.
  void subscribe() {
    publisher->listening = true;
    ASSERT_TRUE(call("subscribe").ok);
    publisher->events.clear();
  }
};

TEST_F(ControlEventsTest, NothingIsTrackedWhileNobodyListens) {
  publisher->listening = false;
  publisher->events.clear();
  std::int64_t revision = api->playlistRevision();
  testing::run(queue, playback.play(0));
  testing::run(queue, playback.next());
  playback.setShuffle(true);
  queue.advance(1);
  EXPECT_TRUE(publisher->events.empty());
  EXPECT_FALSE(api->hasBaseline());
  EXPECT_EQ(api->playlistRevision(), revision + 1) << "the revision still counts";
}

TEST_F(ControlEventsTest, ChangesComeAsOneEventWithTheirWordsInOrder) {
  struct Row {
    const char* name;
    std::function<void()> act;
    std::vector<Words> expected;
  };
  const std::vector<Row> rows = {
      {"volume", [this] { player->setVolume(0.25f); }, {{"volume"}}},
      {"next while paused",
       [this] {
         testing::run(queue, playback.play(0));
         playback.pause();
         queue.runUntilIdle();
         subscribe();
         testing::run(queue, playback.next());
       },
       {{"track", "state"}}},
      {"seek",
       [this] {
         testing::run(queue, playback.play(0));
         queue.advance(0.2);
         subscribe();
         player->seek(0.5);
       },
       {{"seek"}}},
      {"time moving alone",
       [this] {
         testing::run(queue, playback.play(0));
         queue.advance(0.2);
         subscribe();
         output->advance(0.5);
       },
       {}},
      {"two edits within 50 ms", [this] {
         playback.move({0}, 3);
         playback.move({0}, 3);
       }, {{"playlist"}}},
      {"shuffle", [this] { playback.setShuffle(true); }, {{"playlist"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    playback.stop();
    playback.setShuffle(false);
    queue.advance(1);
    subscribe();
    std::int64_t revision = api->playlistRevision();
    double start = Clock::monotonicSeconds();
    row.act();
    queue.advance(0.5);
    EXPECT_EQ(publisher->changes(), row.expected);
    if (!publisher->events.empty() && std::string(row.name) == "volume") {
      EXPECT_NEAR(publisher->events[0].at - start, 0.05, 1e-6);
    }
    if (std::string(row.name) == "two edits within 50 ms" && !publisher->events.empty()) {
      EXPECT_EQ(publisher->events[0].event.state.playlistRevision, revision + 2) << "one step per edit";
    }
  }
}

// A flush that comes due while a track change is under way is put off in 50 ms steps; the change's
// words go out together once it is over. The test holds the change open by letting virtual time
// pass from inside it (at the new track's event, while the load's coroutine is still running).
TEST_F(ControlEventsTest, TheFlushWaitsWhileATrackChangeIsUnderWay) {
  testing::run(queue, playback.play(0));
  playback.pause();
  queue.runUntilIdle();
  subscribe();
  bool inside = false;
  std::size_t sentInside = 99;
  std::optional<double> dueInside;
  player->addObserver([&](const PlayerEvent& event) {
    if (event.kind != PlayerEvent::Kind::trackChanged || inside) return;
    inside = true;
    EXPECT_TRUE(playback.isChangingTrack());
    queue.advance(0.3);  // the flush comes due six times
    sentInside = publisher->events.size();
    dueInside = queue.nextTimerDelay();
  });
  const double start = Clock::monotonicSeconds();
  testing::run(queue, playback.next());
  ASSERT_TRUE(inside);
  EXPECT_EQ(sentInside, 0u) << "nothing goes out while the track changes";
  ASSERT_TRUE(dueInside);
  EXPECT_NEAR(*dueInside, 0.05, 1e-6) << "put off by one more step";
  EXPECT_FALSE(playback.isChangingTrack());
  queue.advance(0.5);
  ASSERT_EQ(publisher->changes(), (std::vector<Words>{{"track", "state"}}));
  EXPECT_NEAR(publisher->events[0].at - start, 0.35, 1e-6) << "the first step after the change";
  EXPECT_EQ(publisher->events[0].event.state.currentItemID, id(1));
}

TEST_F(ControlEventsTest, ACoverWrittenAfterTheTracksEventGivesAnArtworkEvent) {
  subscribe();
  testing::run(queue, playback.play(0));
  queue.advance(0.2);
  ASSERT_FALSE(publisher->events.empty());
  EXPECT_FALSE(publisher->events.back().event.state.artwork);
  publisher->events.clear();
  std::string path = covers->write(player->track()->url());
  queue.advance(0.2);
  ASSERT_EQ(publisher->changes(), std::vector<Words>{{"artwork"}});
  EXPECT_EQ(publisher->events[0].event.state.artwork, path);

  // The phone sees the file name; the socket the whole path; the cover file follows the track.
  ControlResponse phone = testing::run(queue, api->remote(ControlRequest(ControlAction::status)));
  EXPECT_EQ(phone.state->artwork, std::filesystem::path(path).filename().string());
  EXPECT_EQ(call("status").state->artwork, path);
  EXPECT_EQ(api->coverFile(), URL::fileURL(path));
  testing::run(queue, playback.next());
  EXPECT_FALSE(api->coverFile()) << "the cover of another track";
  EXPECT_FALSE(call("status").state->artwork);
}

TEST_F(ControlEventsTest, TheBaselineGoesWithTheLastSubscriberAndComesBackFresh) {
  subscribe();
  player->setVolume(0.5f);
  queue.advance(0.2);
  EXPECT_EQ(publisher->changes(), std::vector<Words>{{"volume"}});
  EXPECT_TRUE(api->hasBaseline());
  publisher->listening = false;
  player->setVolume(0.4f);
  EXPECT_FALSE(api->hasBaseline());
  // A later subscriber compares with the state at its subscription.
  subscribe();
  queue.advance(0.2);
  EXPECT_TRUE(publisher->events.empty());
  player->setVolume(0.4f);
  queue.advance(0.2);
  EXPECT_TRUE(publisher->events.empty()) << "the same volume as at the subscription";
}

}  // namespace
}  // namespace ondrel
