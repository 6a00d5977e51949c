/*
 * Builds one long string from all records and notes, for each, where it starts, where its first
 * text ends and where its path begins. A query cuts each record back out with these offsets,
 * searches it for the first term to settle a grade, then checks that the other terms occur. Hits
 * gather in one list per grade, and joining the lists gives the ranking without a sort. The offset
 * lists must stay in step, as one index reads them all.
 */
#include "OndrelCore/Library/SearchBlob.h"

#include <string.h>

#include <array>
#include <limits>
#include <stdexcept>

namespace ondrel {

namespace {

constexpr char separator = '\x01';

// The position returned counts from the start of the haystack, not from `from`. The first test
// keeps the subtraction from wrapping below zero and ends a search that has run off the record.
std::size_t find(std::string_view haystack, std::size_t from, std::string_view needle) noexcept {
  if (from >= haystack.size() || needle.size() > haystack.size() - from) return std::string_view::npos;
  const void* hit = ::memmem(haystack.data() + from, haystack.size() - from, needle.data(), needle.size());
  if (hit == nullptr) return std::string_view::npos;
  return static_cast<std::size_t>(static_cast<const char*>(hit) - haystack.data());
}

}  // namespace

const std::string& cachedFold(FoldCache& cache, std::string_view text) {
  if (const auto found = cache.find(text); found != cache.end()) return found->second;
  std::string folded;
  SearchText::append(text, folded);
  return cache.emplace(std::string(text), std::move(folded)).first->second;
}

// Even with no records starts_ holds its end entry, so its size stays count() + 1.
SearchBlob::SearchBlob() : starts_{0} {}

SearchBlob::SearchBlob(const std::vector<std::vector<std::string_view>>& records,
                       const std::optional<std::vector<std::string_view>>& paths, FoldCache& folded) {
  starts_.reserve(records.size() + 1);
  firstEnds_.reserve(records.size());
  pathStarts_.reserve(records.size());
  // Runs whenever a position is noted, so a blob that outgrows 32 bits throws before a cut-off
  // offset is stored.
  const auto offset = [this] {
    if (bytes_.size() > std::numeric_limits<std::uint32_t>::max())
      throw std::length_error("search texts exceed 4 GiB");
    return static_cast<std::uint32_t>(bytes_.size());
  };
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::vector<std::string_view>& texts = records[i];
    starts_.push_back(offset());
    if (!texts.empty()) SearchText::append(texts[0], bytes_);
    firstEnds_.push_back(offset());
    for (std::size_t k = 1; k < texts.size(); ++k) {
      bytes_ += separator;
      bytes_ += cachedFold(folded, texts[k]);
    }
    if (paths) {
      bytes_ += separator;
      pathStarts_.push_back(offset());
      SearchText::append((*paths)[i], bytes_);
    } else {
      pathStarts_.push_back(offset());
    }
  }
  starts_.push_back(offset());
}

std::vector<std::size_t> SearchBlob::matches(const std::vector<SearchText>& terms, IndexRange range) const {
  std::vector<std::size_t> result;
  if (terms.empty()) {
    result.reserve(range.size());
    for (std::size_t i = range.lower; i < range.upper; ++i) result.push_back(i);
    return result;
  }
  const std::string_view first = terms[0].bytes;
  std::array<std::vector<std::size_t>, 5> grades;
  const std::string_view all = bytes_;
  for (std::size_t i = range.lower; i < range.upper; ++i) {
    const std::string_view record = all.substr(starts_[i], starts_[i + 1] - starts_[i]);
    const std::size_t f = firstEnds_[i] - starts_[i];
    // Without paths q equals the record's length, which no hit position reaches, so grade 4 cannot
    // arise.
    const std::size_t q = pathStarts_[i] - starts_[i];
    int grade;
    if (first.empty()) {
      grade = 0;
    } else {
      grade = 5;
      for (std::size_t o = find(record, 0, first); o != std::string_view::npos; o = find(record, o + 1, first)) {
        if (o == 0) {
          grade = 0;
          break;
        }
        if (o >= q) {
          grade = std::min(grade, 4);
          break;  // every later occurrence lies in the path as well
        }
        // With "blue moon", 0x01, "red" packed, f is 9: "oon" at 6 lies inside a word (3), "moon"
        // at 5 starts one before f (1), "red" at 10 starts one after it (2). A hit inside a word
        // does not end the scan, since a later one may grade better.
        if (SearchText::isWordCharacter(o, record)) {
          grade = std::min(grade, 3);
        } else if (o < f) {
          grade = 1;
          break;
        } else {
          grade = std::min(grade, 2);
        }
      }
      if (grade == 5) continue;
    }
    bool allFound = true;
    for (std::size_t t = 1; t < terms.size() && allFound; ++t) {
      const std::string_view term = terms[t].bytes;
      if (!term.empty() && find(record, 0, term) == std::string_view::npos) allFound = false;
    }
    if (allFound) grades[static_cast<std::size_t>(grade)].push_back(i);
  }
  std::size_t total = 0;
  for (const auto& list : grades) total += list.size();
  result.reserve(total);
  for (const auto& list : grades) result.insert(result.end(), list.begin(), list.end());
  return result;
}

}  // namespace ondrel
