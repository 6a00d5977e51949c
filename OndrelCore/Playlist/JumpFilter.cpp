#include "OndrelCore/Playlist/JumpFilter.h"

#include <array>

namespace ondrel::JumpFilter {

Index::Index(const std::vector<PlaylistItem>& items) {
  titles_.reserve(items.size());
  files_.reserve(items.size());
  for (const PlaylistItem& item : items) {
    // The display title: the title when there is one (even empty), else the file name without
    // its extension.
    titles_.emplace_back(item.title ? *item.title : item.url().deletingPathExtensionName());
    files_.emplace_back(item.url().lastPathComponent());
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

  // One pass per row; the rows of each tier are collected apart, so the result is already in
  // (tier, index) order without a sort.
  std::array<std::vector<std::ptrdiff_t>, 3> byTier;
  const SearchText& first = terms.front();
  for (std::size_t i = 0; i < count; ++i) {
    const SearchText& title = titles_[i];
    const SearchText& file = files_[i];
    int tier;
    if (auto inTitle = title.tier(first)) {
      tier = static_cast<int>(*inTitle);
    } else if (file.contains(first)) {
      // A file name only helps when the title has no match; a word start inside it counts as 2.
      tier = file.bytes.starts_with(first.bytes) ? 1 : 2;
    } else {
      continue;
    }
    bool all = true;
    for (std::size_t k = 1; k < terms.size() && all; ++k)
      all = title.contains(terms[k]) || file.contains(terms[k]);
    if (all) byTier[static_cast<std::size_t>(tier)].push_back(static_cast<std::ptrdiff_t>(i));
  }
  result.reserve(byTier[0].size() + byTier[1].size() + byTier[2].size());
  for (int tier = 0; tier < 3; ++tier)
    for (std::ptrdiff_t index : byTier[static_cast<std::size_t>(tier)]) result.push_back({index, tier});
  return result;
}

std::vector<Match> matches(std::string_view query, const std::vector<PlaylistItem>& items) {
  return Index(items).matches(query);
}

}  // namespace ondrel::JumpFilter
