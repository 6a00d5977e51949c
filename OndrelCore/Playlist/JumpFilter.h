// The jump-to-file filter: finds the playlist rows that match what the user types and ranks them
// (title begins with the first word; the word begins a word of the title or the file name; the
// rest), each group in playlist order.
//
// An Index is built once per playlist state; matches() runs on the main thread on every change of
// the typed text and only does byte searches over the stored search forms.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "OndrelCore/Playlist/PlaylistItem.h"
#include "Platform/Foundation/SearchText.h"

namespace ondrel::JumpFilter {

struct Match {
  // The row's position in the item list the index was built from.
  std::ptrdiff_t index = 0;
  // 0, 1 or 2; lower is better.
  int tier = 0;

  friend bool operator==(const Match&, const Match&) = default;
};

// Search forms of every row's display title and file name. Immutable once built; holds no
// reference to the items. Safe to read from any thread.
class Index {
 public:
  Index() = default;
  // Builds the search forms of the items, in playlist order. Throws only std::bad_alloc.
  explicit Index(const std::vector<PlaylistItem>& items);

  // The ranked matches of a query: tier ascending, playlist order within a tier. A query without
  // terms gives every row at tier 0. Never throws (except std::bad_alloc).
  std::vector<Match> matches(std::string_view query) const;

  const std::vector<SearchText>& titles() const noexcept { return titles_; }
  const std::vector<SearchText>& files() const noexcept { return files_; }

 private:
  // All rows' search forms in one byte run each, rows separated by "\n" (a query's terms never
  // hold one), with the offset of every row and one past the last: a term is searched once
  // over all rows rather than once per row.
  struct Packed {
    std::string bytes;
    std::vector<std::size_t> starts;
    void add(const SearchText& text);
    std::string_view row(std::size_t i) const noexcept {
      return std::string_view(bytes).substr(starts[i], starts[i + 1] - 1 - starts[i]);
    }
  };

  std::vector<SearchText> titles_;
  std::vector<SearchText> files_;
  Packed packedTitles_;
  Packed packedFiles_;
};

// The same as building an index over the items and asking it.
std::vector<Match> matches(std::string_view query, const std::vector<PlaylistItem>& items);

}  // namespace ondrel::JumpFilter
