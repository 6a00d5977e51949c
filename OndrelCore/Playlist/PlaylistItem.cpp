/*
 * Builds a row with its own identity, picks its display text and hashes it over the same four
 * fields that equality compares, so equal rows hash alike.
 */
#include "OndrelCore/Playlist/PlaylistItem.h"

#include <utility>

namespace ondrel {

PlaylistItem::PlaylistItem(URL url, std::optional<std::string> itemTitle, std::optional<double> itemDuration)
    : title(std::move(itemTitle)), duration(itemDuration), id_(UUID::random()), url_(std::move(url)) {}

std::string PlaylistItem::displayTitle() const {
  if (title) return *title;
  return url_.deletingPathExtensionName();
}

}  // namespace ondrel

namespace {
// The shifted seed makes the result depend on call order, so fields must be combined in one fixed
// order.
void combine(std::size_t& seed, std::size_t value) noexcept {
  seed ^= value + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2);
}
}  // namespace

std::size_t std::hash<ondrel::PlaylistItem>::operator()(const ondrel::PlaylistItem& item) const noexcept {
  std::size_t seed = std::hash<ondrel::UUID>{}(item.id());
  combine(seed, item.url().hash());
  // Absent gives 0 and present gives the hash plus 1, so a title hashing to 0 still differs from
  // none.
  combine(seed, item.title ? std::hash<std::string>{}(*item.title) + 1 : 0);
  // +0.0 and -0.0 compare equal, so they must hash alike; NaN equals nothing, any hash will do.
  if (item.duration) {
    const double d = *item.duration == 0 ? 0.0 : *item.duration;
    combine(seed, std::hash<double>{}(d) + 1);
  } else {
    combine(seed, 0);
  }
  return seed;
}
