// The search texts of every record of one kind (all tracks, all albums or all artists of a
// catalogue), normalised once and packed end to end into one byte list, so that a query is a
// linear pass of byte searches with no allocation per record. Matches come back ranked by where
// the query's first term occurs.
//
// Layout of one record with texts t0, t1, ..., tk and path p, each in search form: t0, then for
// each later text the byte 0x01 and that text, then (when the blob has paths) 0x01 and p. An empty
// text still brings its 0x01. 0x01 is never a word character, so every later text starts a word.
//
// Immutable after construction: any number of threads may match against one blob at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Platform/Foundation/SearchText.h"

namespace ondrel {

// A half-open range of indices into one of a catalogue's lists.
struct IndexRange {
  std::size_t lower = 0;
  std::size_t upper = 0;

  std::size_t size() const noexcept { return upper - lower; }
  bool empty() const noexcept { return lower == upper; }
  bool contains(std::size_t i) const noexcept { return i >= lower && i < upper; }
  friend bool operator==(const IndexRange&, const IndexRange&) = default;
};

// Exact text -> its search form. One per catalogue build, so that a text repeated on many records
// (an artist name, an album title) is folded once; never shared between builds or threads.
struct FoldCacheHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};
using FoldCache = std::unordered_map<std::string, std::string, FoldCacheHash, std::equal_to<>>;

// The search form of a text through the cache (filled on a miss). The reference stays valid while
// the cache lives (node-based map).
const std::string& cachedFold(FoldCache& cache, std::string_view text);

class SearchBlob {
 public:
  SearchBlob();
  // Packs the records (each at least one text) and, when given, one path per record. First texts
  // and paths are normalised directly, every later text through `folded`. Throws
  // std::length_error when the packed bytes would reach 2^32 (offsets are 32-bit).
  SearchBlob(const std::vector<std::vector<std::string_view>>& records,
             const std::optional<std::vector<std::string_view>>& paths, FoldCache& folded);

  // The matching record indices of `range` (which lies within 0 ..< count()), best grade first,
  // ascending within a grade. The first term decides the grade: 0 where the record starts with it,
  // 1 where it starts a word of the first text, 2 where it starts a word of a later text, 3 inside
  // a word, 4 only in the path. Every further term must occur anywhere in the record. No terms:
  // every index of the range in order. Any thread; never throws except std::bad_alloc.
  std::vector<std::size_t> matches(const std::vector<SearchText>& terms, IndexRange range) const;

  std::size_t count() const noexcept { return firstEnds_.size(); }
  const std::string& bytes() const noexcept { return bytes_; }
  const std::vector<std::uint32_t>& starts() const noexcept { return starts_; }
  const std::vector<std::uint32_t>& firstEnds() const noexcept { return firstEnds_; }
  const std::vector<std::uint32_t>& pathStarts() const noexcept { return pathStarts_; }

 private:
  std::string bytes_;
  std::vector<std::uint32_t> starts_;      // one per record plus the end
  std::vector<std::uint32_t> firstEnds_;   // where each record's first text ends
  std::vector<std::uint32_t> pathStarts_;  // where each record's path begins (its end without paths)
};

}  // namespace ondrel
