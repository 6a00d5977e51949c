#include <gtest/gtest.h>

#include <random>
#include <string>

#include "OndrelCore/Playlist/Playlist.h"
#include "PlaylistTestAccess.h"

namespace ondrel {
namespace playlist_undo_tests {

using namespace playlist_test;
using A = PlaylistTestAccess;

Playlist withCurrent(const std::string& letters, const std::string& current) {
  Playlist p = make(letters);
  p.setCurrent(at(p, current));
  return p;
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

// Undo and redo of inserts and removals (the list's rows keep their order) and of reorders put rows
// back in place without building a new list. The result must be what the general revert gives; a
// snapshot with one id that has no row anywhere takes the general way and, that id being left out,
// must give the very same playlist: the rows and their data, current row, detached place, queue,
// resume row, shuffle order and generator, and the rows given back.
TEST(PlaylistUndoTest, RevertInPlaceGivesWhatTheGeneralRevertGives) {
  std::mt19937_64 rng(20261217);
  auto pick = [&](std::size_t lo, std::size_t hi) { return std::uniform_int_distribution<std::size_t>(lo, hi)(rng); };
  int serial = 0;
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string letters;
    for (std::size_t i = 0, n = pick(0, 10); i < n; ++i) letters += static_cast<char>('A' + i);
    Playlist p = make(letters, static_cast<std::uint64_t>(round));
    if (pick(0, 1)) p.setShuffle(true);
    if (!letters.empty() && pick(0, 3)) p.setCurrent(static_cast<std::ptrdiff_t>(pick(0, letters.size() - 1)));
    auto someIDs = [&] {
      std::vector<UUID> out;
      for (std::size_t i = 0, n = pick(0, 3); i < n && !p.isEmpty(); ++i)
        out.push_back(p.items()[pick(0, p.items().size() - 1)].id());
      return out;
    };
    p.enqueue(someIDs());
    // The edit, recorded as the undo history records it.
    Playlist::Contents step = p.outline();
    const std::size_t edits = pick(1, 3);
    for (std::size_t e = 0; e < edits; ++e) {
      const std::size_t count = p.items().size();
      const std::size_t kind = pick(0, 5);
      if (kind >= 4) {  // the same rows in another order
        switch (pick(0, 3)) {
          case 0: p.reverse(); break;
          case 1: p.randomize(); break;
          case 2: p.sort(Playlist::SortKey::title); break;
          default: p.move({0, count / 2}, static_cast<std::ptrdiff_t>(count)); break;
        }
      } else if (kind >= 2 && count > 0) {
        Playlist::IndexSet indexes;
        for (std::size_t i = 0, n = pick(1, 3); i < n; ++i) indexes.insert(pick(0, count - 1));
        auto taken = p.remove(indexes);
        step.rows.insert(step.rows.end(), taken.begin(), taken.end());
      } else {
        std::vector<std::string> names;
        for (std::size_t i = 0, n = pick(1, 3); i < n; ++i) names.push_back("n" + std::to_string(serial++));
        p.insert(rows(names), static_cast<std::ptrdiff_t>(pick(0, count)));
      }
    }
    // What may happen before the undo: the player moves on, rows are queued, titles read.
    if (pick(0, 2) == 0) p.moveToNext(true);
    p.enqueue(someIDs());
    if (!p.isEmpty() && pick(0, 1)) p.updateMetadata(p.items()[0].url(), "read since", 7);
    std::optional<URL> playing;
    if (pick(0, 1) && p.current()) playing = p.current()->url();
    if (pick(0, 3) == 0 && !step.rows.empty()) playing = step.rows.front().url();
    // Undo, then redo with the step the undo gives back.
    for (const char* direction : {"undo", "redo"}) {
      SCOPED_TRACE(direction);
      Playlist inPlace = p;
      Playlist general = p;
      Playlist::Contents opposite = p.outline();
      Playlist::Contents stray = step;
      stray.ids.push_back(UUID::random());
      const auto givenInPlace = inPlace.revert(step, playing);
      const auto givenGeneral = general.revert(stray, playing);
      ASSERT_EQ(A::state(inPlace), A::state(general));
      ASSERT_EQ(inPlace.items(), general.items());
      ASSERT_EQ(inPlace.currentIndex(), general.currentIndex());
      ASSERT_EQ(givenInPlace, givenGeneral);
      ASSERT_TRUE(A::invariants(inPlace));
      opposite.rows = givenInPlace;
      step = std::move(opposite);
      p = std::move(inPlace);
    }
  }
}

}  // namespace playlist_undo_tests
}  // namespace ondrel
