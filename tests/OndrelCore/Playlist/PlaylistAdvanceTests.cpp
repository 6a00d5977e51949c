/*
 * Checks which row a playlist moves to, forwards and backwards, under repeat modes, shuffle, the
 * play queue and a removed current row. Rows are named by letters, and "-" stands for no row. The
 * tests mostly ask peekNext first and then moveToNext with the same argument, since the two must
 * agree and only the second changes the playlist. Internal state, such as the row to resume after
 * a queue episode, is read through the test access class, which also fixes the shuffle order where
 * a test needs a known one.
 */
#include <gtest/gtest.h>

#include <string>

#include "OndrelCore/Playlist/Playlist.h"
#include "PlaylistTestAccess.h"

namespace ondrel {
namespace playlist_advance_tests {

using namespace playlist_test;
using A = PlaylistTestAccess;
using Mode = Playlist::RepeatMode;

// Shuffle is not turned on here, so the regular order is the order of the letters.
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
  // At the last row only an automatic advance with repeat off stops, and C then stays current. A
  // manual one wraps to A in any mode, and repeat one holds C only for the automatic advance.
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
  // Repeat one needs a current row to repeat; with C removed there is none, and no row follows the
  // gap.
  EXPECT_FALSE(q.moveToNext(true));
}

TEST(PlaylistAdvanceTest, QueueBeatsRepeatOne) {
  Playlist p = withCurrent("ABC", "A", Mode::one);
  p.enqueue(idList(p, "C"));
  EXPECT_EQ(name(p.peekNext(true)), "C");
  EXPECT_EQ(name(p.moveToNext(true)), "C");
  // The queue is empty now, so repeat one applies again, to the queued row C that has become
  // current and not to A.
  EXPECT_EQ(name(p.moveToNext(true)), "C");
}

TEST(PlaylistAdvanceTest, QueueEpisodeResumesAfterTheRowThatWasCurrent) {
  for (bool shuffle : {false, true}) {
    Playlist p = withCurrent("ABCD", "A");
    if (shuffle) {
      p.setShuffle(true);
      // Fixing the shuffle order to ABCD lets both rounds of the loop share the same expectations.
      A::setShuffleOrder(p, idList(p, "ABCD"));
    }
    p.enqueue(idList(p, "CB"));
    EXPECT_EQ(name(p.moveToNext(true)), "C");
    EXPECT_EQ(A::resumeID(p), id(p, "A"));
    EXPECT_EQ(name(p.peekNext(true)), "B");
    EXPECT_EQ(name(p.moveToNext(true)), "B");
    // The second queued row must not replace the resume row. If B or C took A's place here, the
    // regular order would go on from there and skip rows.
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
  // Previous counts from D, the row now playing, and gives C. Counted from the resume row A it
  // would have wrapped to D.
  EXPECT_EQ(name(q.moveToPrevious()), "C");
  EXPECT_FALSE(A::resumeID(q));
}

TEST(PlaylistAdvanceTest, QueueTakenWithoutCurrentRow) {
  Playlist p = withCurrent("ABCDE", "B");
  p.remove({1});  // detached at C
  p.enqueue(idList(p, "D"));
  EXPECT_EQ(name(p.moveToNext(true)), "D");
  EXPECT_FALSE(A::resumeID(p));
  // Taking a queued row gives the playlist a current row again, so the remembered gap is dropped
  // as well.
  EXPECT_FALSE(A::detachedIndex(p));
  EXPECT_EQ(name(p.moveToNext(true)), "E");  // after the last queued row

  // With two entries the episode still records no resume row: the regular order goes on after the
  // last queued row, not after the first.
  Playlist q = withCurrent("ABCDE", "B");
  q.setCurrent(std::nullopt);
  q.enqueue(idList(q, "CA"));
  EXPECT_EQ(name(q.peekNext(true)), "C");
  EXPECT_EQ(name(q.moveToNext(true)), "C");
  EXPECT_FALSE(A::resumeID(q));
  EXPECT_EQ(name(q.moveToNext(true)), "A");
  // A was taken while C was current, yet C is not recorded. Had it been, the next row would be D
  // instead of B.
  EXPECT_FALSE(A::resumeID(q));
  EXPECT_EQ(name(q.peekNext(true)), "B");
  EXPECT_EQ(name(q.moveToNext(true)), "B");
}

TEST(PlaylistAdvanceTest, AfterTheCurrentRowWasRemoved) {
  Playlist p = withCurrent("ABCD", "B");
  p.remove({1});
  // The copy keeps the gap left by B, so that both directions can be tried from the same state: C
  // now fills the gap, and A lies before it.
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
      // Index 3 is one past the three rows left, so there is nothing to play until repeat all
      // wraps to the front.
      EXPECT_EQ(A::detachedIndex(q), 3u);  // stays detached
    }
  }
  // Detached before the first row: Previous wraps to the last.
  Playlist r = withCurrent("ABC", "A");
  r.remove({0});
  EXPECT_EQ(name(r.moveToPrevious()), "C");
}

TEST(PlaylistAdvanceTest, PreviousWraps) {
  // Unlike the automatic advance, Previous ignores the repeat mode: even repeat one leaves A and
  // wraps to C.
  for (Mode mode : {Mode::off, Mode::all, Mode::one}) {
    Playlist p = withCurrent("ABC", "A", mode);
    EXPECT_EQ(name(p.moveToPrevious()), "C");
    EXPECT_EQ(name(p.moveToPrevious()), "B");
  }
  Playlist none = make("ABC");
  none.setCurrent(std::nullopt);
  // Without a current row Previous starts from the end of the list.
  EXPECT_EQ(name(none.moveToPrevious()), "C");
  // The queue plays no part.
  Playlist q = withCurrent("ABC", "B");
  q.enqueue(idList(q, "C"));
  EXPECT_EQ(name(q.moveToPrevious()), "A");
  EXPECT_EQ(names(q, q.queue()), "C");
}

TEST(PlaylistAdvanceTest, ShufflePassAndItsEnd) {
  // A new pass draws a new random order, so the rules below are tried with 50 seeds and must hold
  // whatever order comes out.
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
    // Reaching the end with nothing to play must not draw a new order.
    EXPECT_EQ(names(off, A::shuffleOrder(off)), "BDAC");

    for (bool autoAdvance : {true, false}) {
      Playlist again = p;
      // Two ways to start a new pass: an automatic advance with repeat all, and a manual one even
      // with repeat off.
      again.setRepeatMode(autoAdvance ? Mode::all : Mode::off);
      // The last row of a pass has no successor to name yet, even with repeat all.
      EXPECT_FALSE(again.peekNext(autoAdvance));
      auto first = again.moveToNext(autoAdvance);
      ASSERT_TRUE(first);
      // A new pass must not open with C, which has just played; the row returned also has to stand
      // at the front of the new order.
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
  // Previous follows the shuffle order BDAC and wraps within it: from B at the front to C at the
  // back, then to A.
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
  // With a single row there is no other to open the new pass, so the rule against playing the same
  // row twice running gives way.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(name(one.moveToNext(true)), "A");
}

TEST(PlaylistAdvanceTest, PeekChangesNothing) {
  Playlist p = withCurrent("ABCDE", "B", Mode::all);
  p.setShuffle(true);
  p.enqueue(idList(p, "E"));
  // Takes E from the queue, so the peek below has to work with shuffle, repeat all and a queue
  // episode under way at once.
  p.moveToNext(true);
  const auto before = A::state(p);
  const auto first = p.peekNext(true);
  EXPECT_EQ(A::state(p), before);
  EXPECT_EQ(p.peekNext(true), first);
  // The move lands on the row that was peeked, even after two peeks.
  EXPECT_EQ(p.moveToNext(true), first);
}

}  // namespace playlist_advance_tests
}  // namespace ondrel
