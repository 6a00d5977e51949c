#include "OndrelCore/Playlist/JumpFilter.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace ondrel::JumpFilter {

namespace {

// The first occurrence of a non-empty term at or after `from`, or npos. Terms are short and
// searched many times per keystroke, so a scan for the first byte beats a general substring
// search with its set-up per call.
std::size_t find(std::string_view bytes, std::size_t from, std::string_view term) noexcept {
  const std::size_t m = term.size();
  while (from + m <= bytes.size()) {
    const void* hit = std::memchr(bytes.data() + from, term[0], bytes.size() - from - m + 1);
    if (hit == nullptr) break;
    const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - bytes.data());
    if (std::memcmp(bytes.data() + at + 1, term.data() + 1, m - 1) == 0) return at;
    from = at + 1;
  }
  return std::string_view::npos;
}

// Calls visit(row, offsetInRow) for the occurrences of a term in the packed rows, in order, each
// search starting one byte after the previous occurrence (occurrences may overlap). visit returns
// true to see the row's further occurrences, false to go on with the next row.
template <class Visit>
void forEachOccurrence(std::string_view bytes, const std::vector<std::size_t>& starts, std::string_view term,
                       Visit&& visit) {
  std::size_t from = 0;
  std::size_t row = 0;
  while (from < bytes.size()) {
    const std::size_t at = find(bytes, from, term);
    if (at == std::string_view::npos) return;
    while (starts[row + 1] <= at) ++row;  // ends with the row that holds `at`
    if (visit(row, at - starts[row]))
      from = at + 1;
    else
      from = starts[row + 1];
  }
}

}  // namespace

void Index::Packed::add(const SearchText& text) {
  if (starts.empty()) starts.push_back(0);
  bytes += text.bytes;
  bytes += '\n';
  starts.push_back(bytes.size());
}

Index::Index(const std::vector<PlaylistItem>& items) {
  titles_.reserve(items.size());
  files_.reserve(items.size());
  packedTitles_.starts.reserve(items.size() + 1);
  packedFiles_.starts.reserve(items.size() + 1);
  for (const PlaylistItem& item : items) {
    // The display title: the title when there is one (even empty), else the file name without
    // its extension.
    titles_.emplace_back(item.title ? *item.title : item.url().deletingPathExtensionName());
    files_.emplace_back(item.url().lastPathComponent());
    packedTitles_.add(titles_.back());
    packedFiles_.add(files_.back());
  }
}

std::vector<Match> Index::matches(std::string_view query) const {
  const std::vector<SearchText> terms = SearchText::terms(query);
  const std::size_t count = titles_.size();
  std::vector<Match> result;
  if (terms.empty()) {
    result.reserve(count);
    for (std::size_t i = 0; i < count; ++i) result.push_back({static_cast<std::ptrdiff_t>(i), 0});
    return result;
  }
  if (count == 0) return result;

  // The first term ranks each row: by how it occurs in the title, else by whether the file name
  // begins with it (1) or holds it elsewhere (2); -1 marks no match.
  std::vector<std::int8_t> tier(count, -1);
  const std::string_view first = terms.front().bytes;
  forEachOccurrence(packedTitles_.bytes, packedTitles_.starts, first, [&](std::size_t row, std::size_t at) {
    if (at == 0) {
      tier[row] = 0;
      return false;
    }
    if (!SearchText::isWordCharacter(at, packedTitles_.row(row))) {
      tier[row] = 1;
      return false;
    }
    tier[row] = 2;  // a later occurrence may still begin a word
    return true;
  });
  std::vector<bool> inTitle(count);
  for (std::size_t i = 0; i < count; ++i) inTitle[i] = tier[i] >= 0;
  forEachOccurrence(packedFiles_.bytes, packedFiles_.starts, first, [&](std::size_t row, std::size_t at) {
    // The file name counts only when the title has no match; a word start inside it counts as 2.
    if (!inTitle[row]) tier[row] = at == 0 ? 1 : 2;
    return false;
  });

  // Every further term must occur in the title or the file name of a ranked row.
  for (std::size_t k = 1; k < terms.size(); ++k) {
    std::vector<bool> found(count);
    auto mark = [&](std::size_t row, std::size_t) {
      found[row] = true;
      return false;
    };
    forEachOccurrence(packedTitles_.bytes, packedTitles_.starts, terms[k].bytes, mark);
    forEachOccurrence(packedFiles_.bytes, packedFiles_.starts, terms[k].bytes, mark);
    for (std::size_t i = 0; i < count; ++i)
      if (!found[i]) tier[i] = -1;
  }

  // Tier ascending, playlist order within a tier.
  std::array<std::size_t, 3> sizes{};
  for (std::int8_t t : tier)
    if (t >= 0) ++sizes[static_cast<std::size_t>(t)];
  result.resize(sizes[0] + sizes[1] + sizes[2]);
  std::array<std::size_t, 3> next{0, sizes[0], sizes[0] + sizes[1]};
  for (std::size_t i = 0; i < count; ++i)
    if (tier[i] >= 0) result[next[static_cast<std::size_t>(tier[i])]++] = {static_cast<std::ptrdiff_t>(i), tier[i]};
  return result;
}

std::vector<Match> matches(std::string_view query, const std::vector<PlaylistItem>& items) {
  return Index(items).matches(query);
}

}  // namespace ondrel::JumpFilter
