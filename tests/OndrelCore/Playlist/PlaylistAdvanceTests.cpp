#include <gtest/gtest.h>

#include <string>

#include "OndrelCore/Playlist/Playlist.h"
#include "PlaylistTestAccess.h"

namespace ondrel {
namespace {

using namespace playlist_test;
using A = PlaylistTestAccess;
using Mode = Playlist::RepeatMode;

Playlist withCurrent(const std::string& letters, const std::string& current, Mode mode = Mode::off) {
  Playlist p = make(letters);
  p.setCurrent(at(p, current));
  p.setRepeatMode(mode);
  return p;
}

TEST(PlaylistAdvanceTest, EndOfListByRepeatModeAndAuto) {
  struct Case {
    Mode mode;
    bool autoAdvance;
    const char* next;
    const char* currentAfter;
  };
  const Case cases[] = {
      {Mode::off, true, "-", "C"}, {Mode::off, false, "A", "A"}, {Mode::all, true, "A", "A"},
      {Mode::all, false, "A", "A"}, {Mode::one, false, "A", "A"}, {Mode::one, true, "C", "C"},
  };
  for (const auto& c : cases) {
    Playlist p = withCurrent("ABC", "C", c.mode);
    EXPECT_EQ(name(p.peekNext(c.autoAdvance)), c.next);
    EXPECT_EQ(name(p.moveToNext(c.autoAdvance)), c.next);
    EXPECT_EQ(name(p.current()), c.currentAfter);
  }
  Playlist empty(0);
  EXPECT_FALSE(empty.moveToNext(false));
  EXPECT_FALSE(empty.peekNext(false));
  EXPECT_FALSE(empty.moveToPrevious());
}

TEST(PlaylistAdvanceTest, RepeatOneRepeatsOnlyAutomaticAdvances) {
  Playlist p = withCurrent("ABC", "B", Mode::one);
  EXPECT_EQ(name(p.peekNext(true)), "B");
  EXPECT_EQ(name(p.moveToNext(true)), "B");
  EXPECT_EQ(name(p.peekNext(false)), "C");
  EXPECT_EQ(name(p.moveToNext(false)), "C");
  // Without a current row repeat one stops at the end like off.
  Playlist q = withCurrent("ABC", "C", Mode::one);
  q.remove({2});
  EXPECT_FALSE(q.moveToNext(true));
}

TEST(PlaylistAdvanceTest, QueueBeatsRepeatOne) {
  Playlist p = withCurrent("ABC", "A", Mode::one);
  p.enqueue(idList(p, "C"));
  EXPECT_EQ(name(p.peekNext(true)), "C");
  EXPECT_EQ(name(p.moveToNext(true)), "C");
  EXPECT_EQ(name(p.moveToNext(true)), "C");
}

TEST(PlaylistAdvanceTest, QueueEpisodeResumesAfterTheRowThatWasCurrent) {
  for (bool shuffle : {false, true}) {
    Playlist p = withCurrent("ABCD", "A");
    if (shuffle) {
      p.setShuffle(true);
      A::setShuffleOrder(p, idList(p, "ABCD"));
    }
    p.enqueue(idList(p, "CB"));
    EXPECT_EQ(name(p.moveToNext(true)), "C");
    EXPECT_EQ(A::resumeID(p), id(p, "A"));
    EXPECT_EQ(name(p.peekNext(true)), "B");
    EXPECT_EQ(name(p.moveToNext(true)), "B");
    EXPECT_EQ(A::resumeID(p), id(p, "A"));
    EXPECT_EQ(name(p.peekNext(true)), "B");  // the row after A, although B just played
    EXPECT_EQ(name(p.moveToNext(true)), "B");
    EXPECT_FALSE(A::resumeID(p));
    EXPECT_EQ(name(p.moveToNext(true)), "C");
  }
  // Previous ends the episode.
  Playlist q = withCurrent("ABCD", "A");
  q.enqueue(idList(q, "D"));
  q.moveToNext(false);
  EXPECT_EQ(name(q.moveToPrevious()), "C");
  EXPECT_FALSE(A::resumeID(q));
}

TEST(PlaylistAdvanceTest, QueueTakenWithoutCurrentRow) {
  Playlist p = withCurrent("ABCDE", "B");
  p.remove({1});  // detached at C
  p.enqueue(idList(p, "D"));
  EXPECT_EQ(name(p.moveToNext(true)), "D");
  EXPECT_FALSE(A::resumeID(p));
  EXPECT_FALSE(A::detachedIndex(p));
  EXPECT_EQ(name(p.moveToNext(true)), "E");  // after the last queued row

  // With two entries the first queued row is current when the second is taken, so it becomes the
  // resume row and the regular order goes on after it.
  Playlist q = withCurrent("ABCDE", "B");
  q.setCurrent(std::nullopt);
  q.enqueue(idList(q, "CA"));
  EXPECT_EQ(name(q.moveToNext(true)), "C");
  EXPECT_FALSE(A::resumeID(q));
  EXPECT_EQ(name(q.moveToNext(true)), "A");
  EXPECT_EQ(A::resumeID(q), id(q, "C"));
  EXPECT_EQ(name(q.moveToNext(true)), "D");
}

TEST(PlaylistAdvanceTest, AfterTheCurrentRowWasRemoved) {
  Playlist p = withCurrent("ABCD", "B");
  p.remove({1});
  Playlist prev = p;
  EXPECT_EQ(name(p.peekNext(false)), "C");
  EXPECT_EQ(name(p.moveToNext(false)), "C");
  EXPECT_EQ(name(prev.moveToPrevious()), "A");

  for (Mode mode : {Mode::off, Mode::all}) {
    Playlist q = withCurrent("ABCD", "D", mode);
    q.remove({3});
    EXPECT_EQ(name(q.peekNext(true)), mode == Mode::off ? "-" : "A");
    EXPECT_EQ(name(q.moveToNext(true)), mode == Mode::off ? "-" : "A");
    if (mode == Mode::off) {
      EXPECT_EQ(A::detachedIndex(q), 3u);  // stays detached
    }
  }
  // Detached before the first row: Previous wraps to the last.
  Playlist r = withCurrent("ABC", "A");
  r.remove({0});
  EXPECT_EQ(name(r.moveToPrevious()), "C");
}

TEST(PlaylistAdvanceTest, PreviousWraps) {
  for (Mode mode : {Mode::off, Mode::all, Mode::one}) {
    Playlist p = withCurrent("ABC", "A", mode);
    EXPECT_EQ(name(p.moveToPrevious()), "C");
    EXPECT_EQ(name(p.moveToPrevious()), "B");
  }
  Playlist none = make("ABC");
  none.setCurrent(std::nullopt);
  EXPECT_EQ(name(none.moveToPrevious()), "C");
  // The queue plays no part.
  Playlist q = withCurrent("ABC", "B");
  q.enqueue(idList(q, "C"));
  EXPECT_EQ(name(q.moveToPrevious()), "A");
  EXPECT_EQ(names(q, q.queue()), "C");
}

TEST(PlaylistAdvanceTest, ShufflePassAndItsEnd) {
  for (std::uint64_t seed = 0; seed < 50; ++seed) {
    Playlist p = make("ABCD", seed);
    p.setShuffle(true);
    A::setShuffleOrder(p, idList(p, "BDAC"));
    p.setCurrent(at(p, "D"));
    A::setShuffleOrder(p, idList(p, "BDAC"));  // undo the move to the front
    EXPECT_EQ(name(p.moveToNext(true)), "A");
    EXPECT_EQ(name(p.moveToNext(true)), "C");

    Playlist off = p;  // repeat off, automatic: the pass ends
    EXPECT_FALSE(off.peekNext(true));
    EXPECT_FALSE(off.moveToNext(true));
    EXPECT_EQ(name(off.current()), "C");
    EXPECT_EQ(names(off, A::shuffleOrder(off)), "BDAC");

    for (bool autoAdvance : {true, false}) {
      Playlist again = p;
      again.setRepeatMode(autoAdvance ? Mode::all : Mode::off);
      // The last row of a pass has no successor to name yet, even with repeat all.
      EXPECT_FALSE(again.peekNext(autoAdvance));
      auto first = again.moveToNext(autoAdvance);
      ASSERT_TRUE(first);
      EXPECT_NE(first->displayTitle(), "C");
      EXPECT_EQ(A::shuffleOrder(again).front(), first->id());
      EXPECT_TRUE(A::invariants(again));
    }
  }
}

TEST(PlaylistAdvanceTest, ShufflePreviousAndSingleRow) {
  Playlist p = make("ABCD");
  p.setShuffle(true);
  A::setShuffleOrder(p, idList(p, "BDAC"));
  p.setCurrent(at(p, "B"));
  EXPECT_EQ(name(p.moveToPrevious()), "C");
  EXPECT_EQ(name(p.moveToPrevious()), "A");
  p.setCurrent(std::nullopt);
  EXPECT_EQ(name(p.moveToPrevious()), "C");
  // After the current row was removed the shuffle order starts over from its front.
  p.remove({*p.currentIndex()});
  EXPECT_EQ(name(p.moveToNext(false)), "B");

  Playlist one = make("A");
  one.setShuffle(true);
  one.setRepeatMode(Mode::all);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(name(one.moveToNext(true)), "A");
}

TEST(PlaylistAdvanceTest, PeekChangesNothing) {
  Playlist p = withCurrent("ABCDE", "B", Mode::all);
  p.setShuffle(true);
  p.enqueue(idList(p, "E"));
  p.moveToNext(true);
  const auto before = A::state(p);
  const auto first = p.peekNext(true);
  EXPECT_EQ(A::state(p), before);
  EXPECT_EQ(p.peekNext(true), first);
  EXPECT_EQ(p.moveToNext(true), first);
}

TEST(PlaylistUndoTest, MatchesComparesQueueAndIdsOnly) {
  Playlist p = make("ABC");
  const auto before = p.contents();
  p.updateMetadata(p.items()[1].url(), "B2", 3);
  p.setCurrent(2);
  EXPECT_TRUE(before.matches(p.contents()));
  Playlist q = p;
  q.enqueue(idList(q, "A"));
  EXPECT_FALSE(before.matches(q.contents()));
  Playlist r = p;
  r.reverse();
  EXPECT_FALSE(before.matches(r.contents()));
}

TEST(PlaylistUndoTest, UndoOfRemovingThePlayingRow) {
  // The player moved on: the row comes back, the row now playing stays current.
  Playlist p = withCurrent("ABCD", "B");
  auto snapshot = p.contents();
  p.remove({1});
  p.moveToNext(true);
  p.revert(snapshot, p.current()->url());
  EXPECT_EQ(names(p), "ABCD");
  EXPECT_EQ(name(p.current()), "C");
  EXPECT_TRUE(A::invariants(p));

  // The file still plays: the row comes back as current, and leaves the queue it came back to.
  Playlist q = withCurrent("ABCD", "B");
  const URL playing = q.current()->url();
  q.enqueue(idList(q, "BD"));
  snapshot = q.contents();
  q.remove({1});
  q.revert(snapshot, playing);
  EXPECT_EQ(name(q.current()), "B");
  EXPECT_FALSE(A::detachedIndex(q));
  EXPECT_EQ(names(q, q.queue()), "D");

  // Nothing plays: stays detached, at the row that was to play next.
  Playlist r = withCurrent("ABCD", "B");
  snapshot = r.contents();
  r.remove({1});
  r.revert(snapshot, std::nullopt);
  EXPECT_FALSE(r.current());
  EXPECT_EQ(A::detachedIndex(r), 2u);
  EXPECT_EQ(name(r.moveToNext(false)), "C");

  // No current row and not detached: the regular order resumes after the snapshot's current row.
  Playlist s = withCurrent("ABCD", "B");
  snapshot = s.contents();
  s.remove({1});
  s.setCurrent(std::nullopt);
  s.revert(snapshot, std::nullopt);
  EXPECT_EQ(A::detachedIndex(s), 2u);
}

TEST(PlaylistUndoTest, UndoMergesTheQueueAndKeepsTitles) {
  // Undo of inserting queued rows: their ids leave the queue and the shuffle order.
  Playlist p = withCurrent("ABC", "A");
  auto snapshot = p.contents();
  p.insert(rows("XY"), 1);
  p.enqueue(idList(p, "YX"));
  p.revert(snapshot, std::nullopt);
  EXPECT_EQ(names(p), "ABC");
  EXPECT_TRUE(p.queue().empty());
  EXPECT_TRUE(A::invariants(p));

  // Undo of removing queued rows queues them again, before the entries queued since.
  Playlist q = withCurrent("ABCDE", "A");
  q.enqueue(idList(q, "DB"));
  snapshot = q.contents();
  q.remove({1, 3});
  q.enqueue(idList(q, "E"));
  q.updateMetadata(q.items()[0].url(), "A2", 9);
  q.revert(snapshot, std::nullopt);
  EXPECT_EQ(names(q, q.queue()), "DBE");
  EXPECT_EQ(names(q), "A2BCDE");  // the title read since stays
  EXPECT_TRUE(A::invariants(q));

  // Restored rows are placed after the current row in the shuffle order.
  for (std::uint64_t seed = 0; seed < 30; ++seed) {
    Playlist s = make("ABCDEF", seed);
    s.setShuffle(true);
    A::setShuffleOrder(s, idList(s, "FEDCBA"));
    s.setCurrent(at(s, "C"));
    A::setShuffleOrder(s, idList(s, "FEDCBA"));
    snapshot = s.contents();
    s.remove({0, 5});  // A and F
    s.revert(snapshot, std::nullopt);
    const std::string order = names(s, A::shuffleOrder(s));
    EXPECT_EQ(order.substr(0, 3), "EDC") << order;
    EXPECT_TRUE(A::invariants(s));
  }
}

TEST(PlaylistUndoTest, RevertClearsAResumeRowThatIsGone) {
  Playlist p = withCurrent("ABCD", "A");
  auto snapshot = p.contents();
  p.insert(rows("X"), 1);
  p.setCurrent(1);
  p.enqueue(idList(p, "D"));
  p.moveToNext(true);  // resume row X
  EXPECT_EQ(A::resumeID(p), id(p, "X"));
  p.revert(snapshot, std::nullopt);
  EXPECT_FALSE(A::resumeID(p));
  EXPECT_EQ(name(p.current()), "D");
}

}  // namespace
}  // namespace ondrel
