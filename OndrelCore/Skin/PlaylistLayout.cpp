/*
 * Maps between window points and the playlist editor's steps, rows, scroll fractions and menu
 * entries, and formats its texts. Rectangles are derived on demand from the two step counts, so
 * nothing needs refreshing after a resize. Rows and the scroll handle each have a forward function
 * and an inverse built on the same rectangle; the two must change together.
 */
#include "OndrelCore/Skin/PlaylistLayout.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "OndrelCore/Skin/ClockText.h"
#include "Platform/Foundation/Numbers.h"
#include "Platform/Foundation/SkinText.h"

namespace ondrel {

PlaylistLayout PlaylistLayout::fitting(Size size) noexcept {
  // A width of 340 is 2.6 steps and becomes 3; the constructor raises negative counts to 0.
  return {roundedInteger<int>((size.width - 275) / segment.width),
          roundedInteger<int>((size.height - 116) / segment.height)};
}

// Keeps the sprite on a whole point: width 275 gives 87.5, so 87.
double PlaylistLayout::titleX() const noexcept { return std::floor((width() - 100) / 2); }

int PlaylistLayout::shadeTitleGlyphs() const noexcept {
  return saturatingInteger<int>(width() - 70) / 5;
}

int PlaylistLayout::visibleRows() const noexcept {
  // At height 116 the list is 58 high, and 58 / 13 = 4.46 gives 4 rows.
  return saturatingInteger<int>(list().height / rowHeight);
}

Rect PlaylistLayout::rowRect(int row) const noexcept {
  Rect l = list();
  return {l.minX(), l.minY() + 3 + rowHeight * row, l.width, rowHeight};
}

std::optional<int> PlaylistLayout::visibleRow(double y) const noexcept {
  double d = y - list().minY() - 3;
  // Tested before the division, because truncation towards zero would put a y just above the first
  // row into row 0.
  if (!(d >= 0)) return std::nullopt;  // also NaN
  return saturatingInteger<int>(d / rowHeight);
}

int PlaylistLayout::maxScrollOffset(int itemCount) const noexcept {
  return std::max(itemCount - visibleRows(), 0);
}

double PlaylistLayout::scrollHandleY(double fraction) const noexcept {
  double f = fraction > 0 ? std::min(fraction, 1.0) : 0.0;  // NaN counts as 0
  Rect track = scrollTrack();
  // At height 116 the track is 58 high and the travel 40, so fraction 0.5 puts the handle at y 40.
  return track.minY() + (track.height - scrollHandleHeight) * f;
}

double PlaylistLayout::scrollFraction(double handleY) const noexcept {
  Rect track = scrollTrack();
  double travel = track.height - scrollHandleHeight;
  if (!(travel > 0)) return 0;
  double f = (handleY - track.minY()) / travel;
  return f > 0 ? std::min(f, 1.0) : 0.0;  // NaN counts as 0
}

Rect PlaylistLayout::menuButton(PlaylistMenu menu) const noexcept {
  double x = 0;
  switch (menu) {
    case PlaylistMenu::add: x = 14; break;
    case PlaylistMenu::remove: x = 43; break;
    case PlaylistMenu::select: x = 72; break;
    case PlaylistMenu::misc: x = 101; break;
    // Only this button follows the right edge: x is 231 at width 275.
    case PlaylistMenu::list: x = width() - 44; break;
  }
  return {x, height() - 30, 22, 18};
}

Rect PlaylistLayout::menuItem(PlaylistMenu menu, int index) const noexcept {
  Rect button = menuButton(menu);
  auto n = static_cast<int>(menu.items().size());
  // In a menu of four, index 0 rises 54 points and index 3 stays on the button.
  button.y -= 18.0 * (n - 1 - index);
  return button;
}

std::optional<int> PlaylistLayout::menuItem(PlaylistMenu menu, Point point) const noexcept {
  auto n = static_cast<int>(menu.items().size());
  for (int i = 0; i < n; ++i) {
    if (menuItem(menu, i).contains(point)) return i;
  }
  return std::nullopt;
}

namespace PlaylistDisplay {

std::string shadeTitle(const std::optional<std::string_view>& title,
                       std::optional<std::int64_t> number, int glyphs) {
  if (!title) return "[No file]";
  std::string text = number ? fmt::format("{}. ", *number) : std::string();
  text += *title;
  // Must come before the casts below, which would turn a negative count into a huge one.
  if (glyphs <= 0) return {};
  if (skintext::characterCount(text) <= static_cast<std::size_t>(glyphs)) return text;
  // One character is left for the ellipsis, and the number prefix counts towards the limit: "12.
  // Song" in 6 keeps "12. S".
  std::string cut(skintext::characterPrefix(text, static_cast<std::size_t>(glyphs - 1)));
  cut += "\u2026";
  return cut;
}

std::string duration(std::optional<double> seconds) {
  if (!seconds) return {};
  return Clock::text(Clock::length(*seconds), false);
}

std::string runningTime(double selected, double total, bool complete) {
  return fmt::format("{}/{}{}", Clock::text(Clock::length(selected), true),
                     Clock::text(Clock::length(total), true), complete ? "" : "+");
}

std::string number(std::int64_t index, std::int64_t count) {
  std::string digits = fmt::format("{}", index + 1);
  std::size_t width = fmt::format("{}", std::max<std::int64_t>(count, 1)).size();
  std::string text;
  // Counts from the digits, not from text.size(), since a figure space takes three bytes in UTF-8.
  for (std::size_t i = digits.size(); i < width; ++i) text += "\u2007";  // FIGURE SPACE
  text += digits;
  text += ". ";
  return text;
}

}  // namespace PlaylistDisplay
}  // namespace ondrel
