// A window outline as a per-row pixel mask, rasterised from polygons with the non-zero winding
// rule sampled at pixel centres. Plain value; every member is pure and thread-safe.
#pragma once

#include <optional>
#include <vector>

#include "OndrelCore/Skin/Geometry.h"

namespace ondrel {

struct WindowShape {
  // Covered columns start ..< end.
  struct Range {
    int start = 0;
    int end = 0;
    friend constexpr bool operator==(const Range&, const Range&) = default;
  };
  using Polygon = std::vector<Point>;

  int width = 0;
  int height = 0;
  // One entry per pixel row from the top; ranges in increasing order, never touching.
  std::vector<std::vector<Range>> rows;

  // Rasterises the union of the polygons (each closed, each filled by itself under the non-zero
  // rule) into a width x height mask: pixel (c, r) is inside when its centre (c + 0.5, r + 0.5)
  // lies inside. Edge crossings are decided exactly for any coordinates of magnitude up to 1e5
  // (beyond about 1e-290 in size: smaller non-zero differences could round). None when the mask
  // would be empty or full. Throws only std::bad_alloc.
  static std::optional<WindowShape> make(const std::vector<Polygon>& polygons, int width, int height);

  // Whether the pixel at column x, row y is inside; false outside the mask.
  bool contains(int x, int y) const noexcept;

  // The mask as rectangles: each run of consecutive rows with equal ranges gives one rectangle per
  // range, in the mask's own coordinates (y downward from row 0).
  std::vector<Rect> path() const;

  friend bool operator==(const WindowShape&, const WindowShape&) = default;
};

}  // namespace ondrel
