/*
 * Exercises Playlist as a whole: its rows, the current row, the queue, the shuffle order and the
 * random generator behind it. Most tests build a list with one letter per row, apply a few
 * operations and compare the result as a string of letters. PlaylistTestAccess reaches the inner
 * state, such as the shuffle order and the detached index, which is the place kept when the
 * current row is removed. Fixed seeds make the random draws repeatable, so two playlists given the
 * same seed and the same drawing operations can be compared directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_set>

#include "OndrelCore/Playlist/Playlist.h"
#include "Platform/Foundation/Collation.h"
#include "PlaylistTestAccess.h"

namespace ondrel {
namespace playlist_model_tests {

using namespace playlist_test;
using A = PlaylistTestAccess;

// Two items made from the same URL get different ids, while a copy keeps the id and so equals its
// original. An absent title falls back to the file name without extension; an empty one is shown
// as it is.
TEST(PlaylistItemTest, DisplayTitleEqualityAndHash) {
  PlaylistItem untitled(URL::fileURL("/m/01 Song.mp3"));
  EXPECT_EQ(untitled.displayTitle(), "01 Song");
  PlaylistItem emptyTitle(URL::fileURL("/m/01 Song.mp3"), "");
  EXPECT_EQ(emptyTitle.displayTitle(), "");
  EXPECT_NE(untitled.id(), emptyTitle.id());

  PlaylistItem copy = untitled;
  EXPECT_EQ(copy, untitled);
  EXPECT_EQ(std::hash<PlaylistItem>{}(copy), std::hash<PlaylistItem>{}(untitled));
  copy.duration = 0.0;
  EXPECT_NE(copy, untitled);
  // 0.0 and -0.0 compare equal although their bits differ, so the hash must treat them alike or
  // equal items could land in different buckets of a hash table.
  untitled.duration = -0.0;
  EXPECT_EQ(copy, untitled);
  EXPECT_EQ(std::hash<PlaylistItem>{}(copy), std::hash<PlaylistItem>{}(untitled));
  // NaN is unequal to itself, so an item with this duration does not even equal itself and could
  // not be found again in a set.
  copy.duration = std::nan("");
  EXPECT_NE(copy, copy);
}

TEST(PlaylistTest, RepeatModeRawValuesAndRepeatAll) {
  EXPECT_EQ(Playlist::repeatModeFromRawValue(0), Playlist::RepeatMode::off);
  EXPECT_EQ(Playlist::repeatModeFromRawValue(1), Playlist::RepeatMode::all);
  EXPECT_EQ(Playlist::repeatModeFromRawValue(2), Playlist::RepeatMode::one);
  EXPECT_FALSE(Playlist::repeatModeFromRawValue(3));
  EXPECT_FALSE(Playlist::repeatModeFromRawValue(-1));
  EXPECT_EQ(Playlist::rawValue(Playlist::allRepeatModes[2]), 2);

  Playlist p(0);
  p.setRepeatMode(Playlist::RepeatMode::one);
  EXPECT_FALSE(p.repeatAll());
  // Clearing repeat-all also ends single-row repeat: the mode goes from one to off and not back to
  // an earlier value.
  p.setRepeatAll(false);
  EXPECT_EQ(p.repeatMode(), Playlist::RepeatMode::off);
  p.setRepeatAll(true);
  EXPECT_EQ(p.repeatMode(), Playlist::RepeatMode::all);
}

TEST(PlaylistTest, ReplaceMakesFirstCurrentAndHeadOfShuffleOrder) {
  for (bool shuffle : {false, true}) {
    for (std::uint64_t seed = 0; seed < 20; ++seed) {
      Playlist p(seed);
      p.setShuffle(shuffle);
      // The first list and its queue are there to be thrown away: the second replace must clear
      // the queue and start again from its own first row.
      p.replace(rows("XYZ"));
      p.enqueue(idList(p, "YZ"));
      p.replace(rows("ABC"));
      EXPECT_EQ(name(p.current()), "A");
      EXPECT_TRUE(p.queue().empty());
      EXPECT_EQ(A::shuffleOrder(p).front(), id(p, "A"));
      EXPECT_TRUE(A::invariants(p));
    }
  }
  // Each draw advances the generator and so changes later random results. Setting shuffle to the
  // value it already has must therefore leave the state alone.
  Playlist p = make("ABC");
  const auto state = A::generatorState(p);
  p.setShuffle(false);  // unchanged: draws nothing
  EXPECT_EQ(A::generatorState(p), state);
  p.removeAll();
  EXPECT_TRUE(p.isEmpty());
  EXPECT_FALSE(p.current());
  // Unlike removing the current row by index, emptying the list keeps no place to resume from.
  EXPECT_FALSE(A::detachedIndex(p));
  EXPECT_TRUE(A::shuffleOrder(p).empty());
}

TEST(PlaylistTest, InsertClampsAndPlacesNewIdsAfterTheCurrentRow) {
  // The returned range is half-open and holds the indexes after clamping. -5 becomes 0 and gives
  // XABC; 99 then becomes 4, the end of those four rows, so YZ takes 4 and 5. Without a position,
  // W is appended at 6.
  Playlist p = make("ABC");
  EXPECT_EQ(p.insert(rows("X"), -5), (Playlist::IndexRange{0, 1}));
  EXPECT_EQ(p.insert(rows("YZ"), 99), (Playlist::IndexRange{4, 6}));
  EXPECT_EQ(p.insert(rows("W")), (Playlist::IndexRange{6, 7}));
  EXPECT_EQ(names(p), "XABCYZW");
  EXPECT_EQ(name(p.current()), "A");
  EXPECT_TRUE(A::invariants(p));

  // With a current row new ids land only after its place; without one, anywhere (also first).
  bool landedFirst = false;
  for (std::uint64_t seed = 0; seed < 200; ++seed) {
    Playlist q = make("ABCDEF", seed);
    q.setShuffle(true);
    q.setCurrent(at(q, "D"));
    // Set after setCurrent, which moves the chosen row to the head of the order while shuffle is
    // on. D is then at place 1 of BDAFCE, so N may land at 2 or later.
    A::setShuffleOrder(q, idList(q, "BDAFCE"));
    q.insert(rows("N"), 0);
    const auto& order = A::shuffleOrder(q);
    const auto n = std::find(order.begin(), order.end(), id(q, "N")) - order.begin();
    EXPECT_GE(n, 2);
    Playlist r(seed);
    r.insert(rows("ABC"));
    landedFirst = landedFirst || names(r, A::shuffleOrder(r)).front() != 'A';
  }
  EXPECT_TRUE(landedFirst);
}

// Removing C from ABCDE leaves ABDE with the detached index at 2, on D. Inserting XY exactly there
// gives ABXYDE and pushes the index to 4, so it stays with D; Z at 5 lies behind it and changes
// nothing. D is then the row that plays next.
TEST(PlaylistTest, InsertShiftsTheDetachedIndex) {
  Playlist p = make("ABCDE");
  p.setCurrent(2);
  p.remove({2});  // detached at 2 (D)
  p.insert(rows("XY"), 2);
  EXPECT_EQ(A::detachedIndex(p), 4u);
  p.insert(rows("Z"), 5);
  EXPECT_EQ(A::detachedIndex(p), 4u);
  EXPECT_EQ(name(p.moveToNext(false)), "D");
}

// A batch goes into the shuffle order exactly as the same rows inserted one at a time would.
TEST(PlaylistTest, BatchInsertEqualsSingleInserts) {
  for (std::size_t n : {1u, 5u, 16u, 17u, 40u, 300u}) {
    for (bool withCurrent : {true, false}) {
      Playlist batch = make("ABCDEFGHIJ", n);
      batch.setShuffle(true);
      batch.moveToNext(false);
      batch.moveToNext(false);
      // Cleared only after the moves, to cover the case where new ids may go anywhere in the
      // shuffle order.
      if (!withCurrent) batch.setCurrent(std::nullopt);
      // Copied once the setup is done, so both playlists start with the same rows, order and
      // generator state.
      Playlist single = batch;
      std::vector<PlaylistItem> added;
      for (std::size_t i = 0; i < n; ++i) added.emplace_back(URL::fileURL("/n/" + std::to_string(i)));
      // Plans drawn beforehand: one from this very state (taken), one from a state with a row more
      // and one from a generator that drew once more (both ignored); all give the same result.
      Playlist grown = batch;
      // The extra row makes this plan describe a different shuffle order from the one in batch.
      grown.insert({PlaylistItem(URL::fileURL("/other"))});
      Playlist advanced = batch;
      advanced.randomize();
      std::vector<Playlist::ShufflePlan> plans = {batch.shufflePlan(), grown.shufflePlan(), advanced.shufflePlan()};
      for (auto& plan : plans) {
        // The ids must be in the plan before draw is called, as the draw is made for them.
        for (const auto& item : added) plan.ids.push_back(item.id());
        Playlist::draw(plan);
      }
      // These checks need batch as it was when the plans were made, so they come before its own
      // insert.
      EXPECT_TRUE(batch.fits(plans[0]));
      EXPECT_FALSE(batch.fits(plans[1]));
      EXPECT_FALSE(batch.fits(plans[2]));
      std::vector<Playlist> planned;
      for (auto& plan : plans) {
        // Each plan is applied to a fresh copy, leaving batch untouched for the insert without a
        // plan.
        planned.push_back(batch);
        planned.back().insert(added, 3, &plan);
      }
      batch.insert(added, 3);
      // The position grows with i (3, 4, 5 and so on), otherwise the single inserts would leave
      // the new rows in reverse order.
      for (std::size_t i = 0; i < n; ++i) single.insert({added[i]}, static_cast<std::ptrdiff_t>(3 + i));
      EXPECT_EQ(A::state(batch), A::state(single)) << n;
      EXPECT_TRUE(A::invariants(batch));
      for (const auto& p : planned) EXPECT_EQ(A::state(p), A::state(single)) << n;
    }
  }
}

TEST(PlaylistTest, RemoveCurrentLeavesDetachedIndex) {
  Playlist p = make("ABCDE");
  p.setCurrent(2);
  p.enqueue(idList(p, "AE"));
  p.remove({0, 2});
  EXPECT_FALSE(p.current());
  // The index counts in the new list: C was at 2 and one row before it, A, went too, so 2 - 1 = 1.
  // A also leaves the queue.
  EXPECT_EQ(A::detachedIndex(p), 1u);  // D
  EXPECT_EQ(names(p), "BDE");
  EXPECT_EQ(names(p, p.queue()), "E");
  EXPECT_TRUE(A::invariants(p));
  p.remove({2});  // after the detached position: unchanged
  EXPECT_EQ(A::detachedIndex(p), 1u);
  p.remove({0});  // before it: moves down
  EXPECT_EQ(A::detachedIndex(p), 0u);

  Playlist q = make("ABC");
  q.setCurrent(2);
  q.remove({2});
  // With AB left, 2 is one past the last row, so a detached index may equal the row count and must
  // not be used to read a row unchecked.
  EXPECT_EQ(A::detachedIndex(q), 2u);  // the removed current row was last
  EXPECT_TRUE(A::invariants(q));
  // Indexes outside the list are ignored.
  q.remove({7});
  EXPECT_EQ(names(q), "AB");
}

// The destination is an index in the list before the move, so selected rows above it are
// subtracted. For {0, 2, 4} to 2, one selected row lies above, so ACE goes into the remaining BD
// at 2 - 1 = 1, giving BACED. Destinations outside the list are clamped and the unknown index 9 is
// ignored.
TEST(PlaylistTest, MoveCountsSelectedRowsAboveTheDestination) {
  struct Case {
    Playlist::IndexSet from;
    std::ptrdiff_t to;
    const char* expected;
  };
  const Case cases[] = {
      {{0, 1}, 4, "CDABE"}, {{3}, 0, "DABCE"},   {{1}, 99, "ACDEB"},   {{0, 2, 4}, 2, "BACED"},
      {{1, 3}, -3, "BDACE"}, {{4}, 4, "ABCDE"},  {{2}, 3, "ABCDE"},    {{0, 4}, 5, "BCDAE"},
      {{1, 9}, 0, "BACDE"},
  };
  for (const auto& c : cases) {
    Playlist p = make("ABCDE");
    p.setCurrent(3);
    const auto order = A::shuffleOrder(p);
    p.move(c.from, c.to);
    EXPECT_EQ(names(p), c.expected) << c.to;
    EXPECT_EQ(name(p.current()), "D");
    // The shuffle order holds ids and not positions, so moving rows leaves it as it was.
    EXPECT_EQ(A::shuffleOrder(p), order);
  }
}

// Every selection of six rows to every destination, against the steps of a move written out on
// the rows' letters: take the selected rows in order, count those below the destination, remove
// them, insert them at the destination less that count, at most at the new end.
TEST(PlaylistTest, MoveOfEverySelectionToEveryPlaceMatchesTheWrittenOutSteps) {
  const std::string letters = "ABCDEF";
  for (unsigned mask = 1; mask < 64; ++mask) {
    for (std::ptrdiff_t to = -2; to <= 8; ++to) {
      Playlist::IndexSet from;
      std::string taken, rest;
      for (std::size_t i = 0; i < letters.size(); ++i) {
        // Bit i of the mask selects row i. Mask 5 takes A and C; moved to 4, both lie below it, so
        // they enter BDEF at 4 - 2 = 2, giving BDACEF.
        if (mask & (1u << i)) {
          from.insert(i);
          taken += letters[i];
        } else {
          rest += letters[i];
        }
      }
      const std::size_t clamped = static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(to, 0, 6));
      const std::size_t below = static_cast<std::size_t>(std::count_if(from.begin(), from.end(), [&](std::size_t i) { return i < clamped; }));
      const std::size_t start = static_cast<std::size_t>(std::max<std::ptrdiff_t>(to, 0));
      // start is not limited to the row count, so the cut is capped at the size of rest. Moving A
      // alone to 8 gives 8 - 1 = 7 against five remaining rows; substr would throw for a start of
      // 7.
      const std::string expected = rest.substr(0, std::min(start - std::min(start, below), rest.size())) + taken +
                                   rest.substr(std::min(start - std::min(start, below), rest.size()));
      for (std::size_t current = 0; current < letters.size(); ++current) {
        Playlist p = make(letters);
        p.setCurrent(static_cast<std::ptrdiff_t>(current));
        p.move(from, to);
        // A fatal assertion stops at the first mismatch instead of reporting up to 4158
        // combinations.
        ASSERT_EQ(names(p), expected) << "selection " << mask << " to " << to;
        ASSERT_EQ(name(p.current()), std::string(1, letters[current]));
        ASSERT_TRUE(A::invariants(p));
      }
    }
  }
}

// Every selected row moves by the same step, so gaps between them stay: AC by 2 puts A at 2 and C
// at 4, giving BDAEC. The step is cut to what the outermost selected row can still do, so BD by 5
// moves only 1, and the applied step is returned.
TEST(PlaylistTest, MoveItemsMovesTheBlockAndStopsAtTheEnds) {
  struct Case {
    const char* ids;
    std::ptrdiff_t by;
    std::ptrdiff_t applied;
    const char* expected;
  };
  const Case cases[] = {
      {"BD", 5, 1, "ACBED"}, {"BD", -5, -1, "BADCE"}, {"A", -1, 0, "ABCDE"},
      {"E", 1, 0, "ABCDE"},  {"AC", 2, 2, "BDAEC"},   {"", 1, 0, "ABCDE"},
      {"C", 0, 0, "ABCDE"},  {"BC", -1, -1, "BCADE"},
  };
  for (const auto& c : cases) {
    Playlist p = make("ABCDE");
    EXPECT_EQ(p.moveItems(ids(p, c.ids), c.by), c.applied) << c.ids << c.by;
    EXPECT_EQ(names(p), c.expected) << c.ids << c.by;
  }
  Playlist p = make("ABC");
  // An id that is not in the list selects nothing, so the applied step is 0.
  EXPECT_EQ(p.moveItems({UUID::random()}, 1), 0);
}

// Locations count as equal once "." and ".." are resolved, so rows 2 and 3 repeat rows 1 and 0.
// Row 2 is removed although it is current. No row before it went, so the detached index stays 2,
// now the end of the list.
TEST(PlaylistTest, RemoveDuplicatesKeepsTheFirst) {
  Playlist p(3);
  p.replace({PlaylistItem(URL::fileURL("/m/b.mp3")), PlaylistItem(URL::fileURL("/m/a.mp3")),
             PlaylistItem(URL::fileURL("/m/x/../a.mp3")), PlaylistItem(URL::fileURL("/m/./b.mp3"))});
  const auto first = p.items()[1].id();
  p.setCurrent(2);
  p.removeDuplicates();
  ASSERT_EQ(p.items().size(), 2u);
  EXPECT_EQ(p.items()[1].id(), first);
  EXPECT_EQ(A::detachedIndex(p), 2u);
  EXPECT_TRUE(A::invariants(p));
}

TEST(PlaylistTest, SortByEachKey) {
  // The expected orders depend on the collation locale, so it is set before sorting.
  setCollationLocale("en_US");
  Playlist p(1);
  p.replace({PlaylistItem(URL::fileURL("/z/track 10.mp3")), PlaylistItem(URL::fileURL("/a/x.mp3"), "Track 2"),
             PlaylistItem(URL::fileURL("/b/one.flac"), "beta"), PlaylistItem(URL::fileURL("/c/two.mp3"), "Alpha"),
             PlaylistItem(URL::fileURL("/d/dup.mp3"), "same"), PlaylistItem(URL::fileURL("/e/dup.mp3"), "same")});
  const auto firstSame = p.items()[4].id();
  p.setCurrent(2);
  const auto order = A::shuffleOrder(p);
  p.sort(Playlist::SortKey::title);
  std::string titles;
  for (const auto& item : p.items()) titles += item.displayTitle() + "|";
  // Digits compare as numbers and case does not separate the words, so "Track 2" comes before
  // "track 10". The latter is the untitled row, sorted by the title it displays.
  EXPECT_EQ(titles, "Alpha|beta|same|same|Track 2|track 10|");
  EXPECT_EQ(p.items()[2].id(), firstSame);  // equal keys keep their order
  EXPECT_EQ(name(p.current()), "beta");
  EXPECT_EQ(A::shuffleOrder(p), order);

  // Each sort starts from the result of the one before. The two dup.mp3 rows are still in their
  // first order after the title sort, and a stable sort keeps them so.
  p.sort(Playlist::SortKey::fileName);
  std::string files;
  for (const auto& item : p.items()) files += item.url().lastPathComponent() + "|";
  EXPECT_EQ(files, "dup.mp3|dup.mp3|one.flac|track 10.mp3|two.mp3|x.mp3|");
  EXPECT_EQ(p.items()[0].id(), firstSame);

  p.sort(Playlist::SortKey::path);
  std::string paths;
  for (const auto& item : p.items()) paths += item.url().path() + "|";
  EXPECT_EQ(paths, "/a/x.mp3|/b/one.flac|/c/two.mp3|/d/dup.mp3|/e/dup.mp3|/z/track 10.mp3|");
}

// The collation keys give the same order as comparing texts pairwise.
TEST(PlaylistTest, SortAgreesWithPairwiseComparison) {
  setCollationLocale("en_US");
  const std::vector<std::string> titles = {
      "a10", "A2", "a2", "a 2", "a-2", "a_2", "Ä1", "a1", "10", "9", "09", "b", "B", "ß", "ss", "", " ", "é",
      "e", "E", "zebra", "Zebra 1", "zebra 01", "track 2.5", "track 2.10", "x9y10", "x9y9", "日本", "にほん", "!"};
  std::vector<PlaylistItem> items;
  // All rows share one URL, so only the titles can decide the order.
  for (const auto& t : titles) items.emplace_back(URL::fileURL("/m/f.mp3"), t);
  Playlist p(1);
  p.replace(items);
  p.sort(Playlist::SortKey::title);
  std::vector<std::string> expected = titles;
  // The reference sort must be stable as well, or titles that compare equal could end up in a
  // different order from the playlist's.
  std::stable_sort(expected.begin(), expected.end(),
                   [](const std::string& a, const std::string& b) { return localizedStandardCompare(a, b) < 0; });
  std::vector<std::string> got;
  for (const auto& item : p.items()) got.push_back(*item.title);
  EXPECT_EQ(got, expected);
}

// Current row, queue and shuffle order follow the rows and not their positions: after the reverse,
// C is still current although it moved from index 2 to 3.
TEST(PlaylistTest, ReverseAndRandomizeLeaveEverythingElse) {
  Playlist p = make("ABCDEF");
  p.setCurrent(2);
  p.enqueue(idList(p, "EA"));
  const auto order = A::shuffleOrder(p);
  p.reverse();
  EXPECT_EQ(names(p), "FEDCBA");
  p.randomize();
  EXPECT_EQ(name(p.current()), "C");
  EXPECT_EQ(names(p, p.queue()), "EA");
  EXPECT_EQ(A::shuffleOrder(p), order);
  EXPECT_TRUE(A::invariants(p));

  Playlist q = make("ABCDEF");
  q.setCurrent(2);
  q.enqueue(idList(q, "EA"));
  // Equal seeds and operations randomize alike, whatever the rows' ids.
  Playlist r = make("ABCDEF");
  Playlist copy = q;  // a copy carries the generator's state and draws the same numbers
  q.randomize();
  // r skipped setCurrent and enqueue, yet matches q: with shuffle off neither of them draws from
  // the generator.
  r.randomize();
  copy.randomize();
  EXPECT_EQ(names(q), names(r));
  EXPECT_EQ(names(q), names(copy));
}

// toggleQueued removes the set only if all its ids are queued; otherwise it adds the ones that are
// not. With A queued, toggling B and A adds B behind it; toggling them again later, when both are
// queued, removes both.
TEST(PlaylistTest, QueueOperations) {
  Playlist p = make("ABCD");
  p.enqueue({id(p, "C"), UUID::random(), id(p, "A"), id(p, "C")});
  EXPECT_EQ(names(p, p.queue()), "CA");  // strangers and repeats left out; the current row may be queued
  // Positions count from 1, so the second entry is at 2.
  EXPECT_EQ(p.queuePosition(id(p, "A")), 2u);
  EXPECT_FALSE(p.queuePosition(id(p, "B")));

  Playlist q = make("ABCD");
  q.enqueue(idList(q, "A"));
  q.toggleQueued(ids(q, "BA"));
  EXPECT_EQ(names(q, q.queue()), "AB");
  q.toggleQueued(ids(q, "DC"));
  EXPECT_EQ(names(q, q.queue()), "ABCD");  // new ones in playlist order
  q.toggleQueued(ids(q, "BA"));
  EXPECT_EQ(names(q, q.queue()), "CD");
  // An empty set changes nothing.
  q.toggleQueued({});
  EXPECT_EQ(names(q, q.queue()), "CD");
  q.dequeue(ids(q, "D"));
  EXPECT_EQ(names(q, q.queue()), "C");
  // A stranger in the set is not queued, so the set is enqueued rather than dequeued.
  Playlist::IDSet withStranger = ids(q, "C");
  withStranger.insert(UUID::random());
  q.toggleQueued(withStranger);
  EXPECT_EQ(names(q, q.queue()), "C");
  q.clearQueue();
  EXPECT_TRUE(q.queue().empty());
}

TEST(PlaylistTest, SetCurrent) {
  Playlist p = make("ABCDE");
  p.setShuffle(true);
  const auto order = A::shuffleOrder(p);
  p.setCurrent(std::nullopt);
  EXPECT_FALSE(p.current());
  EXPECT_EQ(A::shuffleOrder(p), order);
  p.setCurrent(3);
  EXPECT_EQ(A::shuffleOrder(p).front(), id(p, "D"));
  // The size shows that D was moved to the front and not added a second time.
  EXPECT_EQ(A::shuffleOrder(p).size(), 5u);
  p.enqueue(idList(p, "BC"));
  p.setCurrent(1);
  // Making B current takes it out of the queue, so it will not be played again from there.
  EXPECT_EQ(names(p, p.queue()), "C");
  p.setCurrent(5);
  EXPECT_FALSE(p.current());
  p.setCurrent(-1);
  EXPECT_FALSE(p.current());
  // Clearing the current row through setCurrent, with nullopt or an index out of range, leaves no
  // detached index.
  EXPECT_FALSE(A::detachedIndex(p));

  Playlist q = make("ABCDE");
  const auto offOrder = A::shuffleOrder(q);
  q.setCurrent(3);
  EXPECT_EQ(A::shuffleOrder(q), offOrder);  // shuffle off: the order stays
}

// updateMetadata writes to every row with the given URL and returns whether one of them changed.
// In the first successful call row 0 already holds T and 100, but row 2 goes from 50 to 100, so
// the result is true; repeating the call finds nothing to change.
TEST(PlaylistTest, MetadataAndDurations) {
  Playlist p(1);
  const URL shared = URL::fileURL("/m/s.mp3");
  p.replace({PlaylistItem(shared, "T", 100), PlaylistItem(URL::fileURL("/m/x.mp3")), PlaylistItem(shared, "T", 50)});
  EXPECT_FALSE(p.updateMetadata(URL::fileURL("/m/none.mp3"), "x", 1));
  EXPECT_TRUE(p.updateMetadata(shared, "T", 100));  // the third row differs
  EXPECT_FALSE(p.updateMetadata(shared, "T", 100));
  EXPECT_TRUE(p.updateMetadata(shared, "New", 100));
  EXPECT_EQ(*p.items()[0].title, "New");
  EXPECT_EQ(*p.items()[2].title, "New");
  EXPECT_TRUE(p.updateMetadata(shared, "New", std::nan("")));
  EXPECT_TRUE(p.updateMetadata(shared, "New", std::nan("")));  // NaN differs from everything
  // The map form updates several URLs in one call.
  p.updateMetadata({{shared, {"S", 100}}, {URL::fileURL("/m/x.mp3"), {"X", 20}}});
  EXPECT_EQ(*p.items()[1].title, "X");

  Playlist d(1);
  d.replace({PlaylistItem(URL::fileURL("/a"), std::nullopt, 100), PlaylistItem(URL::fileURL("/b")),
             PlaylistItem(URL::fileURL("/c"), std::nullopt, 50)});
  EXPECT_EQ(d.totalDuration().seconds, 150);
  // A row without duration adds nothing to the sum but marks it as incomplete.
  EXPECT_FALSE(d.totalDuration().complete);
  // The sum over chosen ids also counts an unknown duration as nothing: 100 + 0.
  EXPECT_EQ(d.duration({d.items()[0].id(), d.items()[1].id()}), 100);
  EXPECT_EQ(d.duration({}), 0);
  Playlist empty(1);
  EXPECT_EQ(empty.totalDuration().seconds, 0);
  // With no rows no duration is missing, so an empty list counts as complete.
  EXPECT_TRUE(empty.totalDuration().complete);
}

}  // namespace playlist_model_tests
}  // namespace ondrel
