// Points, sizes and rectangles of the classic-window geometry, in double-precision points.
// Plain values; every function is pure, thread-safe and noexcept.
//
// The skinned-window layouts use them with y growing downwards (window coordinates); window
// snapping uses them with y growing upwards (screen coordinates). The functions below make no
// assumption about the direction of y.
#pragma once

#include <algorithm>

namespace ondrel {

struct Point {
  double x = 0;
  double y = 0;
  friend constexpr bool operator==(const Point&, const Point&) = default;
};

struct Size {
  double width = 0;
  double height = 0;
  friend constexpr bool operator==(const Size&, const Size&) = default;
};

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  constexpr double minX() const noexcept { return x; }
  constexpr double minY() const noexcept { return y; }
  constexpr double maxX() const noexcept { return x + width; }
  constexpr double maxY() const noexcept { return y + height; }
  constexpr Point origin() const noexcept { return {x, y}; }
  constexpr Size size() const noexcept { return {width, height}; }

  // Half-open on both axes: the left and lower edges belong to the rectangle, the right and upper
  // edges do not, so adjacent rectangles never both contain a point.
  constexpr bool contains(Point p) const noexcept {
    return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY();
  }
  // True when the two rectangles share an area; rectangles that only touch along an edge or at a
  // corner do not intersect.
  constexpr bool intersects(const Rect& other) const noexcept {
    return std::max(minX(), other.minX()) < std::min(maxX(), other.maxX()) &&
           std::max(minY(), other.minY()) < std::min(maxY(), other.maxY());
  }

  friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace ondrel
