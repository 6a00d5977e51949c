// Test helpers: reading a playlist's private fields, checking its invariants, and building rows
// named by letters.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "OndrelCore/Playlist/Playlist.h"

namespace ondrel {

// Gives tests access to Playlist's private fields. Most accessors return references into the
// playlist, so a test that compares before and after an operation must copy the value first.
struct PlaylistTestAccess {
  static const std::optional<UUID>& currentID(const Playlist& p) { return p.currentID_; }
  static const std::optional<UUID>& resumeID(const Playlist& p) { return p.resumeID_; }
  static const std::optional<std::size_t>& detachedIndex(const Playlist& p) { return p.detachedIndex_; }
  static const std::vector<UUID>& shuffleOrder(const Playlist& p) { return p.shuffleOrder_; }
  static std::uint64_t generatorState(const Playlist& p) { return p.generator_.state; }
  // Stores the order unchecked. It must name each row exactly once, or invariants fails
  // afterwards.
  static void setShuffleOrder(Playlist& p, std::vector<UUID> order) { p.shuffleOrder_ = std::move(order); }

  // Every invariant of the value; the first broken one is reported.
  static ::testing::AssertionResult invariants(const Playlist& p) {
    // The row ids collected here are what the queue, shuffle order, current and resume checks
    // below are measured against.
    std::unordered_set<UUID> ids;
    for (const auto& item : p.items_) {
      if (!ids.insert(item.id()).second) return ::testing::AssertionFailure() << "repeated row id";
    }
    // The queue may hold any part of the rows, or none, but each at most once.
    std::unordered_set<UUID> queued;
    for (const auto& id : p.queue_) {
      if (!ids.count(id)) return ::testing::AssertionFailure() << "queue entry without a row";
      if (!queued.insert(id).second) return ::testing::AssertionFailure() << "queue entry repeated";
    }
    // Equal size, known ids and no repeats together make the order a permutation of the rows. For
    // rows A, B, C the order A, B fails here, and A, B, B fails in the loop below. This is checked
    // whether shuffle is on or off.
    if (p.shuffleOrder_.size() != p.items_.size()) {
      return ::testing::AssertionFailure() << "shuffle order has " << p.shuffleOrder_.size() << " ids for "
                                           << p.items_.size() << " rows";
    }
    std::unordered_set<UUID> ordered;
    for (const auto& id : p.shuffleOrder_) {
      if (!ids.count(id) || !ordered.insert(id).second) {
        return ::testing::AssertionFailure() << "shuffle order is not the set of row ids";
      }
    }
    if (p.currentID_ && !ids.count(*p.currentID_)) return ::testing::AssertionFailure() << "current id without a row";
    if (p.detachedIndex_ && p.currentID_) return ::testing::AssertionFailure() << "detached while current";
    // An index equal to the number of rows is allowed and means the place after the last one: with
    // 3 rows 3 passes, 4 fails.
    if (p.detachedIndex_ && *p.detachedIndex_ > p.items_.size()) {
      return ::testing::AssertionFailure() << "detached index " << *p.detachedIndex_ << " past " << p.items_.size();
    }
    if (p.resumeID_ && !ids.count(*p.resumeID_)) return ::testing::AssertionFailure() << "resume id without a row";
    std::optional<std::size_t> currentAt;
    // Finds the current row afresh to test the stored index against. Without a current id nothing
    // is searched, so an index left over from an earlier current row fails too.
    for (std::size_t i = 0; p.currentID_ && !currentAt && i < p.items_.size(); ++i) {
      if (p.items_[i].id() == *p.currentID_) currentAt = i;
    }
    if (p.currentIndex_ != currentAt) {
      auto text = [](const std::optional<std::size_t>& i) { return i ? std::to_string(*i) : std::string("none"); };
      return ::testing::AssertionFailure() << "kept current index " << text(p.currentIndex_) << ", current row at "
                                           << text(currentAt);
    }
    return ::testing::AssertionSuccess();
  }

  // Everything but the rows' listing data, for comparing two playlists.
  static std::string state(const Playlist& p) {
    // Rows are written by id, so only copies of one playlist can match; two playlists built
    // separately differ even with equal titles. The bars keep an id that moves from one list to
    // the next from giving the same text.
    std::ostringstream out;
    auto put = [&](const std::optional<UUID>& id) { out << (id ? id->uuidString() : "-") << ' '; };
    for (const auto& item : p.items_) out << item.id().uuidString() << ' ';
    out << "| ";
    for (const auto& id : p.queue_) out << id.uuidString() << ' ';
    out << "| ";
    for (const auto& id : p.shuffleOrder_) out << id.uuidString() << ' ';
    out << "| ";
    put(p.currentID_);
    put(p.resumeID_);
    out << (p.detachedIndex_ ? std::to_string(*p.detachedIndex_) : "-") << ' ' << p.generator_.state << ' '
        << static_cast<int>(p.repeatMode_) << p.shuffle_;
    return out.str();
  }
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// PlaylistItem. It makes failed comparisons of rows readable.
inline void PrintTo(const PlaylistItem& item, std::ostream* out) {
  *out << "row " << item.displayTitle() << " (" << item.url().path() << ")";
}

namespace playlist_test {

// Rows titled by the given names, files /music/<name>.mp3.
inline std::vector<PlaylistItem> rows(const std::vector<std::string>& names) {
  std::vector<PlaylistItem> out;
  for (const auto& name : names) out.emplace_back(URL::fileURL("/music/" + name + ".mp3"), name);
  return out;
}

// One row per character; a repeated letter gives two rows with the same title and file.
inline std::vector<PlaylistItem> rows(const std::string& letters) {
  std::vector<std::string> names;
  for (char c : letters) names.emplace_back(1, c);
  return rows(names);
}

// The display titles of a list of rows or ids, joined without separator ("ABC").
inline std::string names(const std::vector<PlaylistItem>& items) {
  std::string out;
  for (const auto& item : items) out += item.displayTitle();
  return out;
}

inline std::string names(const Playlist& p) { return names(p.items()); }

// An id without a row becomes "?", so a stale id fails the comparison with the expected letters
// instead of vanishing.
inline std::string names(const Playlist& p, const std::vector<UUID>& ids) {
  std::string out;
  for (const auto& id : ids) {
    auto i = p.index(id);
    out += i ? p.items()[*i].displayTitle() : "?";
  }
  return out;
}

inline std::string name(const std::optional<PlaylistItem>& item) { return item ? item->displayTitle() : "-"; }

// Takes the first row with that title, so titles should be unique where this is used.
inline UUID id(const Playlist& p, const std::string& title) {
  for (const auto& item : p.items()) {
    if (item.displayTitle() == title) return item.id();
  }
  // Records a failure without stopping the test, because the fatal macros cannot be used in a
  // function that returns a value.
  ADD_FAILURE() << "no row " << title;
  return UUID{};
}

// The signed optional is the form setCurrent and insert take for a position.
inline std::optional<std::ptrdiff_t> at(const Playlist& p, const std::string& title) {
  return static_cast<std::ptrdiff_t>(*p.index(id(p, title)));
}

// For calls where order does not matter; idList keeps the order of the letters and their repeats.
inline Playlist::IDSet ids(const Playlist& p, const std::string& letters) {
  Playlist::IDSet out;
  for (char c : letters) out.insert(id(p, std::string(1, c)));
  return out;
}

// The order counts for enqueue: "YX" queues Y before X.
inline std::vector<UUID> idList(const Playlist& p, const std::string& letters) {
  std::vector<UUID> out;
  for (char c : letters) out.push_back(id(p, std::string(1, c)));
  return out;
}

// A playlist holding the lettered rows, the first current.
inline Playlist make(const std::string& letters, std::uint64_t seed = 1) {
  // The fixed default seed makes shuffle orders repeat from run to run.
  Playlist p(seed);
  p.replace(rows(letters));
  return p;
}

}  // namespace playlist_test
}  // namespace ondrel
