// Geometry of the playlist editor window, which resizes in whole steps of 25 points across and
// 29 points down from 275 by 116, and the texts the window shows.
//
// Window points at single size, origin at the window's top-left corner, y growing downwards.
// Everything is pure, thread-safe and noexcept unless stated; the texts allocate.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "OndrelCore/Skin/Geometry.h"
#include "OndrelCore/Skin/PlaylistMenu.h"

namespace ondrel {

// Plain value: the two step counts, never negative. Equal when both counts are equal.
// Below, W = 275 + 25 widthSteps and H = 116 + 29 heightSteps.
class PlaylistLayout {
 public:
  static constexpr Size segment{25, 29};  // one step
  static constexpr double rowHeight = 13;
  static constexpr double scrollHandleHeight = 18;

  // The smallest window, 275 by 116.
  constexpr PlaylistLayout() noexcept = default;
  // Negative counts become 0.
  constexpr PlaylistLayout(int widthSteps, int heightSteps) noexcept
      : widthSteps_(widthSteps < 0 ? 0 : widthSteps),
        heightSteps_(heightSteps < 0 ? 0 : heightSteps) {}

  // The layout nearest to a window size: each step count rounded half away from zero, negative
  // counts raised to 0. The size must be finite (non-finite sizes give the nearest representable
  // count, NaN 0).
  static PlaylistLayout fitting(Size size) noexcept;

  constexpr int widthSteps() const noexcept { return widthSteps_; }
  constexpr int heightSteps() const noexcept { return heightSteps_; }

  Size size() const noexcept { return {width(), height()}; }
  Rect titleBar() const noexcept { return {0, 0, width(), 20}; }
  // x of the 100-point title sprite.
  double titleX() const noexcept;
  // The band between the top and the bottom frame.
  Rect middle() const noexcept { return {0, 20, width(), height() - 58}; }
  // Top of the bottom frame.
  double bottomY() const noexcept { return height() - 38; }
  bool showsVisualizer() const noexcept { return widthSteps_ > 2; }
  Rect closeButton() const noexcept { return {width() - 11, 3, 9, 9}; }
  Rect shadeButton() const noexcept { return {width() - 21, 3, 9, 9}; }
  Rect resizeHandle() const noexcept { return {width() - 20, height() - 20, 20, 20}; }

  // The shaded window: where its title starts, how many 5-point glyphs the title may use, where
  // its time text ends and its resize handle.
  Point shadeTitle() const noexcept { return {5, 4}; }
  int shadeTitleGlyphs() const noexcept;
  double shadeTimeRight() const noexcept { return width() - 30; }
  Rect shadeResizeHandle() const noexcept { return {width() - 29, 3, 9, 9}; }

  Rect list() const noexcept { return {12, 20, width() - 32, height() - 58}; }
  // The list height / 13, truncated. The first row starts 3 points below the list's top, so the
  // last counted row may end up to 3 points below the list.
  int visibleRows() const noexcept;
  Rect rowRect(int row) const noexcept;
  // The visible row (0 = first visible) under a y, or none above the first row. Not limited to
  // visibleRows(): the caller adds its scroll offset and checks the item count.
  std::optional<int> visibleRow(double y) const noexcept;
  int maxScrollOffset(int itemCount) const noexcept;

  Rect scrollTrack() const noexcept { return {width() - 15, 20, 8, height() - 58}; }
  // Top of the 18-point scroll handle for a fraction (clamped into 0...1); not rounded.
  double scrollHandleY(double fraction) const noexcept;
  // The inverse, clamped into 0...1; 0 when the track leaves the handle no travel.
  double scrollFraction(double handleY) const noexcept;
  Rect scrollUpButton() const noexcept { return {width() - 15, height() - 36, 8, 5}; }
  Rect scrollDownButton() const noexcept { return {width() - 15, height() - 30, 8, 5}; }

  Rect menuButton(PlaylistMenu menu) const noexcept;
  // Entry `index` of a menu's pop-up: the last entry covers the button, the others stack upwards
  // 18 points apart. The index is not checked.
  Rect menuItem(PlaylistMenu menu, int index) const noexcept;
  // The first entry (from the top) whose rectangle contains the point, or none.
  std::optional<int> menuItem(PlaylistMenu menu, Point point) const noexcept;

  // Start of the running-time text.
  Point runningTime() const noexcept { return {width() - 143, height() - 28}; }
  // Small button `index` of the bottom bar, counted from the left.
  Rect miniButton(int index) const noexcept {
    return {width() - 147 + 10.0 * index, height() - 16, 10, 10};
  }
  // Start of the small time text of the bottom bar.
  Point miniTime() const noexcept { return {width() - 84, height() - 15}; }

  friend constexpr bool operator==(const PlaylistLayout&, const PlaylistLayout&) = default;

 private:
  double width() const noexcept { return 275 + 25.0 * widthSteps_; }
  double height() const noexcept { return 116 + 29.0 * heightSteps_; }

  int widthSteps_ = 0;
  int heightSteps_ = 0;
};

// The playlist editor's texts.
namespace PlaylistDisplay {

// The shaded window's title: "[No file]" without a title; else "12. " (when a number is given)
// and the title, cut to `glyphs` characters with a trailing ellipsis when longer.
std::string shadeTitle(const std::optional<std::string_view>& title,
                       std::optional<std::int64_t> number, int glyphs);

// A row's duration, "m:ss" (minutes not wrapped); empty without a value; non-finite counts as 0.
std::string duration(std::optional<double> seconds);

// The running time "selected/total", with hours, and "+" at the end while the total is not
// complete.
std::string runningTime(double selected, double total, bool complete);

// A row's number, right-aligned with figure spaces to the width of the count: "  5. " of 120.
std::string number(std::int64_t index, std::int64_t count);

}  // namespace PlaylistDisplay
}  // namespace ondrel
