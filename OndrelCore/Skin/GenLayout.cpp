/*
 * Derives a window's rectangles from its step counts, so they all follow from size() and stay
 * consistent with the grid.
 */
#include "OndrelCore/Skin/GenLayout.h"

#include <cmath>

#include "Platform/Foundation/Numbers.h"

namespace ondrel {

GenLayout GenLayout::fitting(Size size) noexcept {
  // A width of 340 is 2.6 steps above 275, which rounds to 3 and gives a window 350 wide.
  return GenLayout(roundedInteger<int>((size.width - 275) / segment.width),
                   roundedInteger<int>((size.height - 116) / segment.height));
}

Size GenLayout::size() const noexcept {
  return {275 + segment.width * widthSteps, 116 + segment.height * heightSteps};
}

Rect GenLayout::titleBar() const noexcept { return {0, 0, size().width, 20}; }

Rect GenLayout::content() const noexcept {
  Size s = size();
  return {11, 20, s.width - 19, s.height - 34};
}

Rect GenLayout::closeButton() const noexcept { return {size().width - 11, 3, 9, 9}; }

Rect GenLayout::resizeHandle() const noexcept {
  Size s = size();
  return {s.width - 20, s.height - 20, 20, 20};
}

double GenLayout::titleX(double width) const noexcept {
  // Rounded down to a whole pixel: a 60-pixel title in a 275-pixel window starts at floor(57.5) +
  // 50 = 107.
  return std::floor((size().width - 100 - width) / 2) + 50;
}

}  // namespace ondrel
