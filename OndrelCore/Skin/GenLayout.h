// The size grid and fixed rectangles of a general skinned window (album art, lyrics, library,
// visualizer frames), in skin pixels at single size, y downward from the window's top-left corner.
// Plain value; pure and noexcept.
#pragma once

#include "OndrelCore/Skin/Geometry.h"

namespace ondrel {

struct GenLayout {
  static constexpr Size segment{25, 29};  // one width step, one height step
  static constexpr int titleY = 4;        // top of the title letters

  int widthSteps = 0;   // 25-pixel steps added to the width 275
  int heightSteps = 0;  // 29-pixel steps added to the height 116

  constexpr GenLayout() noexcept = default;
  // Negative steps become 0.
  constexpr GenLayout(int widthSteps_, int heightSteps_) noexcept
      : widthSteps(widthSteps_ < 0 ? 0 : widthSteps_), heightSteps(heightSteps_ < 0 ? 0 : heightSteps_) {}

  // The layout nearest to a window size (steps rounded half away from zero, never negative).
  // The size must be finite.
  static GenLayout fitting(Size size) noexcept;

  Size size() const noexcept;
  Rect titleBar() const noexcept;
  Rect content() const noexcept;
  Rect closeButton() const noexcept;
  Rect resizeHandle() const noexcept;
  // Left edge of a title `width` pixels wide, centred between the frame's title ends.
  double titleX(double width) const noexcept;

  friend constexpr bool operator==(const GenLayout&, const GenLayout&) = default;
};

}  // namespace ondrel
