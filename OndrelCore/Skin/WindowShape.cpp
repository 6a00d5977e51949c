// Scan conversion of window outlines. Every row is sampled on its centre line y + 0.5; an edge
// (a, b) crosses it when exactly one end lies below the line (sy > y), which makes a vertex on the
// line count for the edge that leaves it upwards only. A crossing at x covers columns from
// ceil(x - 0.5) on (the first column whose centre is at or right of x). That column is decided
// exactly: the floating-point crossing settles it unless it lies within 1e-6 of a column
// boundary, where an exact sign of the defining product sums (error-free transformations) does.
#include "OndrelCore/Skin/WindowShape.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace ondrel {
namespace {

struct Expansion2 {
  double hi;
  double lo;
};

// a - b exactly as hi + lo (round to nearest; no overflow at these magnitudes).
Expansion2 twoDiff(double a, double b) noexcept {
  double s = a - b;
  double bv = a - s;
  double av = s + bv;
  double br = bv - b;
  double ar = a - av;
  return {s, ar + br};
}

// a * b exactly as hi + lo (unless the product's low part underflows).
Expansion2 twoProduct(double a, double b) noexcept {
  double p = a * b;
  return {p, std::fma(a, b, -p)};
}

// The exact sign of a sum of doubles: grows a non-overlapping expansion, whose largest
// (last) component carries the sign of the whole.
template <std::size_t N>
int exactSign(const std::array<double, N>& terms) noexcept {
  std::array<double, N> e{};
  std::size_t n = 0;
  for (double t : terms) {
    double q = t;
    std::size_t m = 0;
    for (std::size_t i = 0; i < n; ++i) {
      double s = q + e[i];
      double bv = s - q;
      double av = s - bv;
      double h = (q - av) + (e[i] - bv);
      if (h != 0) e[m++] = h;
      q = s;
    }
    if (q != 0) e[m++] = q;
    n = m;
  }
  if (n == 0) return 0;
  return e[n - 1] > 0 ? 1 : -1;
}

// Whether the exact crossing of edge (a, b) with the line y = sy lies at or left of x = q.
// With dy = b.y - a.y: x - q = ((a.x - q) * dy + (b.x - a.x) * (sy - a.y)) / dy.
bool crossingAtOrLeftOf(Point a, Point b, double sy, double q) noexcept {
  Expansion2 p = twoDiff(a.x, q);
  Expansion2 d = twoDiff(b.y, a.y);
  Expansion2 r = twoDiff(b.x, a.x);
  Expansion2 s = twoDiff(sy, a.y);
  std::array<double, 16> terms{};
  std::size_t i = 0;
  for (double f : {p.hi, p.lo}) {
    for (double g : {d.hi, d.lo}) {
      Expansion2 t = twoProduct(f, g);
      terms[i++] = t.hi;
      terms[i++] = t.lo;
    }
  }
  for (double f : {r.hi, r.lo}) {
    for (double g : {s.hi, s.lo}) {
      Expansion2 t = twoProduct(f, g);
      terms[i++] = t.hi;
      terms[i++] = t.lo;
    }
  }
  int numerator = exactSign(terms);
  return b.y > a.y ? numerator <= 0 : numerator >= 0;
}

// ceil(x - 0.5) of the edge's crossing with y = sy, clamped into 0...width.
int crossingColumn(Point a, Point b, double sy, int width) noexcept {
  double x = a.x + (b.x - a.x) * ((sy - a.y) / (b.y - a.y));
  double f = x - 0.5;
  if (f < -2) return 0;
  if (f > width + 2.0) return width;
  double nearest = std::nearbyint(f);
  int column;
  if (std::fabs(f - nearest) > 1e-6) {
    column = static_cast<int>(std::ceil(f));
  } else {
    // The computed crossing is off by far less than 1e-6, so the exact one is on one side of
    // nearest + 0.5: the column is nearest when the crossing is at or left of that centre.
    column = static_cast<int>(nearest) + (crossingAtOrLeftOf(a, b, sy, nearest + 0.5) ? 0 : 1);
  }
  return std::clamp(column, 0, width);
}

struct Crossing {
  int column;
  int winding;
};

}  // namespace

std::optional<WindowShape> WindowShape::make(const std::vector<Polygon>& polygons, int width,
                                             int height) {
  if (width <= 0 || height <= 0) return std::nullopt;
  WindowShape shape;
  shape.width = width;
  shape.height = height;
  shape.rows.resize(static_cast<std::size_t>(height));

  std::vector<int> cover(static_cast<std::size_t>(width) + 1);
  std::vector<Crossing> crossings;
  bool anyCovered = false;
  bool allFull = true;
  for (int y = 0; y < height; ++y) {
    const double sy = y + 0.5;
    std::fill(cover.begin(), cover.end(), 0);
    for (const Polygon& polygon : polygons) {
      crossings.clear();
      const std::size_t n = polygon.size();
      for (std::size_t i = 0; i < n; ++i) {
        Point a = polygon[i];
        Point b = polygon[(i + 1) % n];
        if ((sy > a.y) == (sy > b.y)) continue;
        crossings.push_back({crossingColumn(a, b, sy, width), a.y < b.y ? 1 : -1});
      }
      if (crossings.size() < 2) continue;
      // Crossings in the same column bound no column between them, so ordering by column gives
      // the same spans as ordering by the exact crossing positions.
      std::stable_sort(crossings.begin(), crossings.end(),
                       [](const Crossing& l, const Crossing& r) { return l.column < r.column; });
      int winding = 0;
      for (std::size_t i = 0; i + 1 < crossings.size(); ++i) {
        winding += crossings[i].winding;
        int start = crossings[i].column;
        int end = crossings[i + 1].column;
        if (winding != 0 && start < end) {
          ++cover[static_cast<std::size_t>(start)];
          --cover[static_cast<std::size_t>(end)];
        }
      }
    }
    auto& row = shape.rows[static_cast<std::size_t>(y)];
    int sum = 0;
    int runStart = -1;
    for (int c = 0; c <= width; ++c) {
      bool inside = false;
      if (c < width) {
        sum += cover[static_cast<std::size_t>(c)];
        inside = sum > 0;
      }
      if (inside && runStart < 0) runStart = c;
      if (!inside && runStart >= 0) {
        row.push_back({runStart, c});
        runStart = -1;
      }
    }
    if (!row.empty()) anyCovered = true;
    if (!(row.size() == 1 && row[0].start == 0 && row[0].end == width)) allFull = false;
  }
  if (!anyCovered || allFull) return std::nullopt;
  return shape;
}

bool WindowShape::contains(int x, int y) const noexcept {
  if (y < 0 || static_cast<std::size_t>(y) >= rows.size()) return false;
  for (const Range& range : rows[static_cast<std::size_t>(y)]) {
    if (range.start <= x && x < range.end) return true;
  }
  return false;
}

std::vector<Rect> WindowShape::path() const {
  std::vector<Rect> rects;
  std::size_t y = 0;
  while (y < rows.size()) {
    std::size_t runEnd = y + 1;
    while (runEnd < rows.size() && rows[runEnd] == rows[y]) ++runEnd;
    for (const Range& range : rows[y]) {
      rects.push_back({static_cast<double>(range.start), static_cast<double>(y),
                       static_cast<double>(range.end - range.start),
                       static_cast<double>(runEnd - y)});
    }
    y = runEnd;
  }
  return rects;
}

}  // namespace ondrel
