#include "tests/OndrelCore/Playback/PlaybackTestSupport.h"

#include <filesystem>

#include "Platform/Foundation/Log.h"

namespace ondrel::testing {
namespace {

using E = PlaybackEvent;
constexpr auto kPlaying = PlaybackState::playing;
constexpr auto kStopped = PlaybackState::stopped;

TEST_F(PlaybackTest, PlayOnAnEmptyListFailsAndWithoutACurrentRowStartsTheFirst) {
  EXPECT_FALSE(run(playback->play()));
  EXPECT_TRUE(take().empty());
  EXPECT_EQ(player->state(), kStopped);

  run(playback->restore(tones(2), std::nullopt, 0));
  EXPECT_EQ(take(), (std::vector<E>{E::playlistChanged, E::currentChanged}));
  EXPECT_FALSE(player->track());  // nothing current: nothing loaded
  EXPECT_TRUE(run(playback->play()));
  EXPECT_EQ(currentIndex(), 0u);
  EXPECT_EQ(playback->currentNumber(), 1u);
  EXPECT_EQ(player->state(), kPlaying);
  EXPECT_EQ(playing(), file("t0.wav"));
  // Out-of-range rows do nothing.
  take();
  run(playback->play(-1));
  run(playback->play(2));
  EXPECT_TRUE(take().empty());
  EXPECT_TRUE(edits.empty());
}

// Unreadable files are skipped in the direction of travel; one report names the last failure.
TEST_F(PlaybackTest, MissingFilesAreSkippedInTheDirectionOfTravel) {
  struct Case {
    const char* name;
    std::vector<URL> files;
    int start;             // the row started with play(itemAt:), or -1: previous() from the last row
    std::size_t endsAt;    // the row current afterwards
    std::optional<URL> plays;
    std::vector<URL> reported;
    std::size_t currentChanges;  // after the command's own
  };
  const std::vector<Case> cases = {
      {"all missing", {missing("1"), missing("2"), missing("3")}, 0, 0, std::nullopt, {missing("3")}, 3},
      {"missing then good", {missing("1"), file("t1.wav")}, 0, 1, file("t1.wav"), {}, 1},
      {"previous over a missing row", {file("t0.wav"), missing("2"), file("t2.wav")}, -1, 0, file("t0.wav"), {}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    run(playback->replace(rows(c.files), false));
    if (c.start < 0) {
      run(playback->play(std::ptrdiff_t(c.files.size() - 1)));
      errors.clear();
      take();
      run(playback->previous());
    } else {
      take();
      run(playback->play(c.start));
    }
    const auto got = take();
    EXPECT_EQ(std::count(got.begin(), got.end(), E::currentChanged), std::ptrdiff_t(c.currentChanges + 1));
    EXPECT_EQ(currentIndex(), c.endsAt);
    EXPECT_EQ(errors, c.reported);
    // Every skipped file leaves a line that names it.
    for (const auto& f : c.files)
      if (!std::filesystem::exists(f.path())) EXPECT_TRUE(log.contains(f.displayText())) << f.displayText();
    if (c.plays) {
      EXPECT_EQ(playing(), c.plays);
      EXPECT_EQ(player->state(), kPlaying);
    }
    errors.clear();
    player->stop();
  }
}

// A start overtaken by another one while its file failed to open is dropped without a report: it
// must not skip on from the row the newer start made current.
TEST_F(PlaybackTest, AFailedLoadOvertakenByAnotherStartIsDropped) {
  run(playback->replace(rows({missing("0"), file("t1.wav"), file("t2.wav"), file("t3.wav")}), false));
  startDetached(playback->play(0));
  startDetached(playback->play(2));
  queue.runUntilIdle();
  EXPECT_EQ(currentIndex(), 2u);
  EXPECT_EQ(playing(), file("t2.wav"));
  EXPECT_EQ(player->state(), kPlaying);
  EXPECT_TRUE(errors.empty());
}

// The automatic advance onto a missing last row ends the list (repeat off): the skip must not wrap
// to the first row, or the list would play again and again.
TEST_F(PlaybackTest, AnAdvanceOntoAMissingLastRowEndsTheList) {
  run(playback->replace(rows({file("t0.wav"), missing("last")}), false));
  run(playback->play(0));
  take();
  advance(1.5);
  EXPECT_EQ(player->state(), kStopped);
  EXPECT_EQ(errors, std::vector<URL>{missing("last")});
  EXPECT_EQ(currentIndex(), 1u);
  EXPECT_EQ(take(), (std::vector<E>{E::currentChanged}));
  EXPECT_FALSE(playback->isChangingTrack());

  // With repeat all the skip goes on to the first row.
  errors.clear();
  playback->setRepeatAll(true);
  run(playback->play(0));
  advance(1.5);
  EXPECT_EQ(player->state(), kPlaying);
  EXPECT_EQ(currentIndex(), 0u);
  EXPECT_TRUE(errors.empty());
  player->stop();
}

TEST_F(PlaybackTest, GaplessHandOverFollowsTheListAndTheEndStops) {
  run(playback->replace(tones(3), false));
  run(playback->play(0));
  EXPECT_TRUE(player->nextIsQueued());  // one-second files: the next one goes on the node at once
  EXPECT_EQ(playback->upNext()->url(), file("t1.wav"));
  take();
  advance(1.1);
  EXPECT_EQ(take(), (std::vector<E>{E::currentChanged}));
  EXPECT_EQ(currentIndex(), 1u);
  EXPECT_EQ(playing(), file("t1.wav"));
  EXPECT_TRUE(player->nextIsQueued()) << "the following file is prepared again";
  advance(2.0);
  EXPECT_EQ(take(), (std::vector<E>{E::currentChanged}));  // the hand-over to t2; the end sends nothing
  EXPECT_EQ(currentIndex(), 2u);
  EXPECT_EQ(player->state(), kStopped);
  EXPECT_FALSE(playback->isChangingTrack());
  // What was heard is the three files back to back, with no gap.
  EXPECT_GE(output->captured().size(), std::size_t(3 * kPlaybackRate * 2));
}

TEST_F(PlaybackTest, RepeatOneHandsTheSameFileOverAgain) {
  run(playback->replace(tones(2), false));
  playback->setRepeatMode(Playlist::RepeatMode::one);
  run(playback->play(0));
  EXPECT_FALSE(playback->upNext());
  take();
  advance(2.0);
  EXPECT_EQ(take(), (std::vector<E>{E::currentChanged, E::currentChanged}));
  EXPECT_EQ(currentIndex(), 0u);
  EXPECT_EQ(player->state(), kPlaying);
}

TEST_F(PlaybackTest, StopAfterCurrentWithdrawsTheNextFileAndLoadsTheNextRowWithoutStarting) {
  run(playback->replace(tones(3), false));
  run(playback->play(0));
  ASSERT_TRUE(player->nextIsQueued());
  playback->setStopAfterCurrent(true);
  EXPECT_FALSE(playback->upNext());
  queue.runUntilIdle();
  EXPECT_FALSE(player->nextIsQueued()) << "the prepared file is withdrawn";
  take();
  advance(1.5);
  EXPECT_EQ(take(), (std::vector<E>{E::currentChanged}));
  EXPECT_EQ(currentIndex(), 1u);
  EXPECT_EQ(playing(), file("t1.wav"));
  EXPECT_EQ(player->state(), kStopped);
  EXPECT_FALSE(playback->stopAfterCurrent());
  // play() starts the loaded row where it stands.
  EXPECT_TRUE(run(playback->play()));
  EXPECT_EQ(player->state(), kPlaying);
  EXPECT_EQ(playing(), file("t1.wav"));
}

TEST_F(PlaybackTest, ARowWithAResumePositionIsNotPreparedAndStartsThere) {
  PreferencesStore store(makeTempFolder("playback-resume") / "preferences.json");
  playback->resumePositions = std::make_shared<ResumePositions>(store);
  playback->resumePositions->minimumDuration = 0.5;
  playback->resumePositions->margin = 0.1;
  playback->resumePositions->record(file("t1.wav"), 0.6, 1.0);
  run(playback->replace(tones(3), false));
  run(playback->play(0));
  EXPECT_FALSE(player->nextIsQueued());
  for (int step = 0; step < 40 && playing() != file("t1.wav"); ++step) advance(0.05);
  EXPECT_EQ(currentIndex(), 1u);
  EXPECT_EQ(player->state(), kPlaying);
  EXPECT_EQ(playing(), file("t1.wav"));
  EXPECT_NEAR(player->currentTime(), 0.6, 0.06);  // at most one step of virtual time after the start
  // Stopping forgets it; playing the row again starts at the beginning.
  playback->stop();
  EXPECT_FALSE(playback->resumePositions->position(file("t1.wav")));
}

// The launch restore loads the current row stopped at the given position (a resume position is
// not consulted), prepares nothing to play, reports no edit, and ignores a file that is gone.
TEST_F(PlaybackTest, RestoreLoadsTheCurrentRowAtItsPositionWithoutPlaying) {
  PreferencesStore store(makeTempFolder("playback-restore") / "preferences.json");
  playback->resumePositions = std::make_shared<ResumePositions>(store);
  playback->resumePositions->minimumDuration = 0.5;
  playback->resumePositions->margin = 0.1;
  playback->resumePositions->record(file("t1.wav"), 0.7, 1.0);
  run(playback->restore(tones(3), 1, 0.4));
  EXPECT_EQ(take(), (std::vector<E>{E::playlistChanged, E::currentChanged}));
  EXPECT_EQ(currentIndex(), 1u);
  EXPECT_EQ(playing(), file("t1.wav"));
  EXPECT_EQ(player->state(), kStopped);
  EXPECT_NEAR(player->currentTime(), 0.4, 0.01);
  // play() starts the held file where it stands.
  EXPECT_TRUE(run(playback->play()));
  EXPECT_EQ(player->state(), kPlaying);
  EXPECT_NEAR(player->currentTime(), 0.4, 0.01);
  player->stop();

  run(playback->restore(rows({missing("gone")}), 0, 0.4));
  EXPECT_EQ(currentIndex(), 0u);
  EXPECT_EQ(playing(), file("t1.wav")) << "nothing else was loaded";
  EXPECT_TRUE(errors.empty());
  EXPECT_TRUE(edits.empty());
}

// The player hands over to the file it was given; when the list changed meanwhile, that row wins
// while it is still in the list, else the row the advance picked stays current.
TEST_F(PlaybackTest, AHandOverWhosePreparedRowMovedOrWasRemoved) {
  struct Case {
    const char* name;
    bool removeIt;
    std::size_t endsAt;
    const char* current;
  };
  for (const Case& c : {Case{"removed", true, 1, "t2.wav"}, Case{"moved to the end", false, 2, "t1.wav"}}) {
    SCOPED_TRACE(c.name);
    run(playback->replace(tones(3), false));
    run(playback->play(0));
    ASSERT_TRUE(player->nextIsQueued());
    advance(0.9);
    output->advance(0.2);  // t0 ends on the node: the hand-over to t1 is posted, not yet handled
    if (c.removeIt)
      playback->remove({1});
    else
      playback->move({1}, 3);
    queue.runUntilIdle();
    EXPECT_EQ(currentIndex(), c.endsAt);
    EXPECT_EQ(playback->playlist().current()->url(), file(c.current));
    EXPECT_EQ(playing(), file("t1.wav"));
    player->stop();
  }
}

// Opening a new list without playing it must not leave the old list's next file prepared: the
// hand-over then plays the new list's next row, the one shown as current.
TEST_F(PlaybackTest, OpeningANewListNeverLeavesTheOldListsNextFilePrepared) {
  run(playback->replace(tones(2), false));
  run(playback->play(0));
  ASSERT_TRUE(player->nextIsQueued());
  auto fresh = tones(5);
  fresh.erase(fresh.begin(), fresh.begin() + 2);  // t2, t3, t4
  take();
  EXPECT_EQ(run(playback->replace(fresh, false)), 3u);
  EXPECT_EQ(take(), (std::vector<E>{E::playlistChanged, E::currentChanged}));
  EXPECT_EQ(playing(), file("t0.wav")) << "the track plays on";
  advance(1.1);
  EXPECT_EQ(playing(), file("t3.wav"));
  EXPECT_EQ(playback->playlist().current()->url(), file("t3.wav"));

  // Opening files of which none plays leaves the old track playing, without the old next file.
  ASSERT_TRUE(player->nextIsQueued());
  EXPECT_EQ(run(playback->replace(rows({missing("1"), missing("2")}), true)), 2u);
  EXPECT_EQ(errors, std::vector<URL>{missing("2")});
  EXPECT_EQ(playing(), file("t3.wav"));
  EXPECT_FALSE(player->nextIsQueued());
}

TEST_F(PlaybackTest, TransportFollowsThePlayerState) {
  run(playback->replace(tones(3), false));
  run(playback->next());  // stopped: only loads
  EXPECT_EQ(currentIndex(), 1u);
  EXPECT_EQ(playing(), file("t1.wav"));
  EXPECT_EQ(player->state(), kStopped);
  run(playback->togglePlayPause());
  EXPECT_EQ(player->state(), kPlaying);
  advance(0.3);
  run(playback->togglePlayPause());
  EXPECT_EQ(player->state(), PlaybackState::paused);
  run(playback->next());  // paused: the next row plays
  EXPECT_EQ(currentIndex(), 2u);
  EXPECT_EQ(player->state(), kPlaying);
  advance(0.3);
  playback->restart();
  EXPECT_NEAR(player->currentTime(), 0, 0.01);
  run(playback->previous());
  EXPECT_EQ(currentIndex(), 1u);
  EXPECT_EQ(player->state(), kPlaying);
  playback->pause();
  run(playback->resume());
  EXPECT_EQ(player->state(), kPlaying);
  EXPECT_TRUE(errors.empty());
}

}  // namespace
}  // namespace ondrel::testing
