// A long seeded random sequence of edits, queue operations and advances on two playlists with the
// same seed: their rows carry the same titles and files but different ids. After every step each
// keeps every invariant, and both agree on every order (so nothing depends on the ids' values).
#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <string>

#include "OndrelCore/Playlist/Playlist.h"
#include "Platform/Foundation/Collation.h"
#include "PlaylistTestAccess.h"

namespace ondrel {
namespace {

using A = PlaylistTestAccess;

// Everything that decides what plays, by row titles (unique in this test).
std::string byTitles(const Playlist& p) {
  // Gives "-" for no id and "?" for an id that has no row, so a stale id in the queue or the
  // shuffle order shows up in the text.
  auto title = [&](const std::optional<UUID>& id) -> std::string {
    if (!id) return "-";
    auto i = p.index(*id);
    return i ? *p.items()[*i].title : "?";
  };
  std::string out;
  for (const auto& item : p.items()) out += *item.title + ",";
  out += "|";
  for (const auto& id : p.queue()) out += title(id) + ",";
  out += "|";
  for (const auto& id : A::shuffleOrder(p)) out += title(id) + ",";
  // The generator state is part of the text, so a side that draws even one number more than the
  // other is caught at that step, before any order differs.
  out += "|" + title(A::currentID(p)) + "|" + title(A::resumeID(p)) + "|" +
         (A::detachedIndex(p) ? std::to_string(*A::detachedIndex(p)) : "-") + "|" +
         std::to_string(A::generatorState(p)) + "|" + std::to_string(static_cast<int>(p.repeatMode())) +
         (p.shuffle() ? "s" : "");
  return out;
}

// One of the two playlists with its own snapshots. A snapshot names rows by id, and the ids differ
// between the sides, so it can only be reverted to on its own side.
struct Side {
  explicit Side(std::uint64_t seed) : playlist(seed) {}
  Playlist playlist;
  std::deque<Playlist::Contents> snapshots;
};

// Draws one operation per step and applies it to both sides. Every pick must happen outside the
// lambdas given to both, edit and keeping: these run once per side, so a pick inside would give
// the two sides different operations.
class RandomSequence {
 public:
  explicit RandomSequence(std::uint64_t seed) : rng_(seed), a_(seed), b_(seed) {}

  void step() {
    const std::size_t count = a_.playlist.items().size();
    // With more than 40 rows the numbers 0 to 3 are not drawn, so there are no inserts while 4 and
    // 5 still remove rows, which holds the list's size down.
    const int op = pick(count > 40 ? 4 : 0, 22);
    switch (op) {
      case 0: case 1: case 2: {  // insert
        // One insert in five brings 17 to 30 rows; the others bring 0 to 3, so an empty insert is
        // covered too.
        const std::size_t n = pick(0, 4) == 0 ? pick(17, 30) : pick(0, 3);
        std::optional<std::ptrdiff_t> at;
        // Positions run past both ends: with 3 rows the pick is 0 to 7 and the position -2 to 5.
        // One insert in four gives no position.
        if (pick(0, 3)) at = static_cast<std::ptrdiff_t>(pick(0, count + 4)) - 2;
        std::vector<std::string> urls, titles;
        for (std::size_t i = 0; i < n; ++i) {
          // Only 61 numbered files exist, so several rows often share one, which gives
          // removeDuplicates work. One path in six is a roundabout spelling of /m/f3.mp3.
          urls.push_back(pick(0, 5) ? "/m/f" + std::to_string(pick(0, 60)) + ".mp3" : "/m/x/../f3.mp3");
          titles.push_back("r" + std::to_string(serial_++));
        }
        edit([&](Playlist& p) {
          std::vector<PlaylistItem> items;
          for (std::size_t i = 0; i < n; ++i) items.emplace_back(URL::fileURL(urls[i]), titles[i]);
          const auto range = p.insert(std::move(items), at);
          EXPECT_EQ(range.upper - range.lower, n);
          // Without the guard, an empty insert would call back() on an empty vector.
          if (n > 0) { EXPECT_EQ(*p.items()[range.upper - 1].title, titles.back()); }
        }, true);
        break;
      }
      case 3: case 4: case 5: {  // remove, often the current row
        if (count == 0) break;
        auto indexes = someIndexes(count);
        // Half of the removals include the current row when there is one; a few random indexes
        // would seldom hit it in a long list.
        if (pick(0, 1) && a_.playlist.currentIndex()) indexes.insert(*a_.playlist.currentIndex());
        edit([&](Playlist& p) { p.remove(indexes); }, false);
        break;
      }
      case 6: {  // move a block
        if (count == 0) break;
        const auto indexes = someIndexes(count);
        const auto to = static_cast<std::ptrdiff_t>(pick(0, count + 4)) - 2;
        keeping([&](Playlist& p) { p.move(indexes, to); });
        break;
      }
      case 7: {
        if (count == 0) break;
        const auto indexes = someIndexes(count);
        const auto by = static_cast<std::ptrdiff_t>(pick(0, 12)) - 6;
        // Filled by position: keeping calls the lambda once for each side, first for a_, then for
        // b_, so the two results land in slots 0 and 1.
        std::ptrdiff_t applied[2];
        int side = 0;
        keeping([&](Playlist& p) { applied[side++] = p.moveItems(idsAt(p, indexes), by); });
        EXPECT_EQ(applied[0], applied[1]);
        break;
      }
      case 8: {
        const auto key = static_cast<Playlist::SortKey>(pick(0, 2));
        keeping([&](Playlist& p) { p.sort(key); });
        break;
      }
      case 9: keeping([](Playlist& p) { p.reverse(); }); break;
      // Reorders the rows only; keeping still demands that the shuffle order is untouched.
      case 10: keeping([](Playlist& p) { p.randomize(); }); break;
      case 11: case 12: {  // enqueue, also strangers and repeats
        auto list = listOfIndexes(count);
        const bool stranger = pick(0, 3) == 0;
        keeping([&](Playlist& p) {
          std::vector<UUID> ids;
          for (auto i : list) ids.push_back(p.items()[i].id());
          // An id without a row, different on each side. If it were stored, the invariant check on
          // the queue would fail.
          if (stranger) ids.push_back(UUID::random());
          p.enqueue(ids);
        });
        break;
      }
      case 13: {
        // No check for an empty list is needed here: someIndexes then returns an empty set, and
        // the call with no ids is itself a case to cover.
        const auto indexes = someIndexes(count);
        const bool toggle = pick(0, 1);
        keeping([&](Playlist& p) {
          if (toggle) {
            p.toggleQueued(idsAt(p, indexes));
          } else {
            p.dequeue(idsAt(p, indexes));
          }
        });
        break;
      }
      case 14: {
        // One below the first row to one past the end position: with 3 rows, -1 to 4. One call in
        // ten passes no index at all.
        const auto index = static_cast<std::ptrdiff_t>(pick(0, count + 2)) - 1;
        const bool none = pick(0, 9) == 0;
        both([&](Side& s) { s.playlist.setCurrent(none ? std::nullopt : std::optional(index)); });
        break;
      }
      case 15: {
        const bool on = pick(0, 1);
        const auto mode = static_cast<Playlist::RepeatMode>(pick(0, 2));
        both([&](Side& s) {
          s.playlist.setShuffle(on);
          s.playlist.setRepeatMode(mode);
        });
        break;
      }
      case 16: case 17: case 18: case 19: advance(pick(0, 1)); break;
      case 20: {
        both([](Side& s) {
          auto row = s.playlist.moveToPrevious();
          EXPECT_EQ(row.has_value(), !s.playlist.isEmpty());
          if (row) { EXPECT_EQ(s.playlist.current(), row); }
        });
        break;
      }
      case 21: {  // undo to an earlier snapshot
        if (a_.snapshots.empty()) break;
        // Counts back from the newest snapshot, 0 being the last one. Both sides push and drop
        // together, so the size on side a_ holds for b_ as well.
        const std::size_t back = pick(0, a_.snapshots.size() - 1);
        // 0 passes the file of the current row, 1 the file of the snapshot's current row, 2 none.
        // A case whose row is missing also passes none.
        const int playing = static_cast<int>(pick(0, 2));
        both([&](Side& s) {
          const auto& snapshot = s.snapshots[s.snapshots.size() - 1 - back];
          std::optional<URL> url;
          if (playing == 0 && s.playlist.current()) url = s.playlist.current()->url();
          if (playing == 1 && snapshot.current) {
            for (const auto& item : snapshot.rows) {
              if (item.id() == *snapshot.current) url = item.url();
            }
          }
          s.playlist.revert(snapshot, url);
          // Each snapshot row must be back, and the matching size then shows that rows added since
          // are gone.
          for (const auto& item : snapshot.rows) EXPECT_TRUE(s.playlist.index(item.id()));
          EXPECT_EQ(s.playlist.items().size(), snapshot.ids.size());
        });
        break;
      }
      case 22: {
        // Of ten draws, one replaces the whole list, four remove duplicates and five update
        // metadata. Replacing is kept rare because it throws away the state built up so far.
        const int which = static_cast<int>(pick(0, 9));
        if (which == 0) {
          std::vector<std::string> titles;
          for (std::size_t i = 0, n = pick(0, 12); i < n; ++i) titles.push_back("r" + std::to_string(serial_++));
          edit([&](Playlist& p) {
            std::vector<PlaylistItem> items;
            for (const auto& t : titles) items.emplace_back(URL::fileURL("/m/" + t + ".mp3"), t);
            p.replace(std::move(items));
          }, false);
        } else if (which < 5) {
          edit([](Playlist& p) { p.removeDuplicates(); }, false);
        } else if (count > 0) {
          const auto i = pick(0, count - 1);
          const double seconds = static_cast<double>(pick(1, 500));
          both([&](Side& s) {
            // The row's own title is passed back, so for that row only the seconds are new.
            s.playlist.updateMetadata(s.playlist.items()[i].url(), *s.playlist.items()[i].title, seconds);
          });
        }
        break;
      }
    }
    // A failed ASSERT leaves only this function; the test body has to look for it after each step.
    ASSERT_TRUE(A::invariants(a_.playlist)) << "after op " << op;
    ASSERT_TRUE(A::invariants(b_.playlist)) << "after op " << op;
    ASSERT_EQ(byTitles(a_.playlist), byTitles(b_.playlist)) << "after op " << op;
  }

  // advances counts once per call, the other two once per side, so together they come to twice
  // advances.
  std::size_t advances = 0, peekAgreements = 0, newPasses = 0;

 private:
  // Both bounds are included and lo must not exceed hi. Callers that pass count - 1 rule out zero
  // first, since it would wrap to a huge number.
  std::size_t pick(std::size_t lo, std::size_t hi) { return std::uniform_int_distribution<std::size_t>(lo, hi)(rng_); }

  // One time in four up to the whole list, otherwise 1 to 3 draws. Repeated draws merge in the
  // set, so fewer indexes than n may come back.
  Playlist::IndexSet someIndexes(std::size_t count) {
    Playlist::IndexSet out;
    if (count == 0) return out;
    const std::size_t n = pick(0, 3) == 0 ? pick(0, count) : pick(1, 3);
    for (std::size_t i = 0; i < n; ++i) out.insert(pick(0, count - 1));
    return out;
  }
  // A vector, unlike someIndexes, so order and repeats survive for enqueue.
  std::vector<std::size_t> listOfIndexes(std::size_t count) {
    std::vector<std::size_t> out;
    if (count == 0) return out;
    for (std::size_t i = 0, n = pick(1, 4); i < n; ++i) out.push_back(pick(0, count - 1));
    return out;
  }
  static Playlist::IDSet idsAt(const Playlist& p, const Playlist::IndexSet& indexes) {
    Playlist::IDSet out;
    for (auto i : indexes) out.insert(p.items()[i].id());
    return out;
  }

  template <typename F>
  void both(F&& f) {
    f(a_);
    f(b_);
  }

  // An undoable edit: the snapshot from before it is kept for later reverts.
  template <typename F>
  void edit(F&& f, bool keepsCurrent) {
    both([&](Side& s) {
      // Taken before f runs, and on each side separately, as the ids belong to that side.
      const auto before = s.playlist.contents();
      const auto current = A::currentID(s.playlist);
      f(s.playlist);
      if (keepsCurrent) { EXPECT_EQ(A::currentID(s.playlist), current); }
      s.snapshots.push_back(before);
      if (s.snapshots.size() > 24) s.snapshots.pop_front();
    });
  }
  // An operation that changes neither the shuffle order nor the current row.
  template <typename F>
  void keeping(F&& f) {
    both([&](Side& s) {
      // These are copies, although the accessors return references; a reference would compare the
      // new value with itself.
      const auto order = A::shuffleOrder(s.playlist);
      const auto current = A::currentID(s.playlist);
      const auto detached = A::detachedIndex(s.playlist);
      f(s.playlist);
      EXPECT_EQ(A::shuffleOrder(s.playlist), order);
      EXPECT_EQ(A::currentID(s.playlist), current);
      EXPECT_EQ(A::detachedIndex(s.playlist), detached);
    });
  }

  // peekNext names what moveToNext then gives, except where the advance draws a new shuffle pass:
  // there peekNext gives nothing.
  void advance(bool autoAdvance) {
    ++advances;
    both([&](Side& s) {
      Playlist& p = s.playlist;
      const auto before = byTitles(p);
      const auto peeked = p.peekNext(autoAdvance);
      // A peek may change nothing, the generator state included.
      EXPECT_EQ(byTitles(p), before);
      const auto state = A::generatorState(p);
      // The advance runs on a copy that is then moved back, so copying and moving must carry the
      // whole state or later steps diverge.
      Playlist copy = p;
      const auto moved = copy.moveToNext(autoAdvance);
      p = std::move(copy);
      // A new pass draws numbers, except over a single row, whose pass is that row again.
      const bool newPass = A::generatorState(p) != state ||
                           (p.shuffle() && p.items().size() == 1 && !peeked && moved && p.queue().empty());
      if (newPass) {
        // Only shuffle draws a new pass, and the peek before it must have been empty.
        EXPECT_TRUE(p.shuffle());
        EXPECT_FALSE(peeked);
        ++newPasses;
      } else {
        EXPECT_EQ(peeked, moved);
        ++peekAgreements;
      }
      if (moved) { EXPECT_EQ(p.current(), moved); }
    });
  }

  std::mt19937_64 rng_;
  Side a_, b_;
  std::size_t serial_ = 0;
};

TEST(PlaylistRandomTest, InvariantsHoldAndEqualSeedsGiveEqualOrders) {
  setCollationLocale("en_US");
  for (std::uint64_t seed : {1u, 2u, 3u, 4u}) {
    RandomSequence sequence(seed);
    // About 4 in 23 steps advance, roughly 1000 of 6000, and each counts on both sides; the limits
    // below leave room for chance.
    for (int i = 0; i < 6000; ++i) {
      sequence.step();
      if (::testing::Test::HasFatalFailure()) {
        ADD_FAILURE() << "seed " << seed << ", step " << i;
        return;
      }
    }
    // The sequence must actually reach the interesting paths.
    EXPECT_GT(sequence.peekAgreements, 1000u);
    EXPECT_GT(sequence.newPasses, 10u);
  }
}

}  // namespace
}  // namespace ondrel
