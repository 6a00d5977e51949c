/*
 * Paints analyser or oscilloscope columns over a fresh copy of the background, so every cell left
 * unpainted keeps its background index. Analyser columns count rows from the bottom edge and are
 * flipped to grid rows here, while oscilloscope columns already count from the top. Both painters
 * clip to the area before computing an index, since the grid accesses themselves are unchecked.
 */
#include "OndrelCore/Visualizer/VisualizerRenderer.h"

#include <algorithm>

namespace ondrel {
namespace {

using Grid = VisualizerRenderer::Grid;

Grid makeFullBackground() {
  const int w = width(VisualizerSize::full);
  const int h = height(VisualizerSize::full);
  Grid grid(static_cast<std::size_t>(w * h), 0);
  // Dots fall on odd rows and even columns: the top row stays plain and the bottom row, 15, is
  // dotted.
  for (int y = 1; y < h; y += 2) {
    for (int x = 0; x < w; x += 2) grid[static_cast<std::size_t>(y * w + x)] = 1;
  }
  return grid;
}

// The colour of bar row `r` (from the top) of a bar whose tip is row `tip`.
std::int64_t barColor(VisualizerOptions::Coloring coloring, VisualizerSize size, std::int64_t r,
                      std::int64_t tip) {
  using Coloring = VisualizerOptions::Coloring;
  // For a bar of 13 rows the tip is row 3: normal runs from 3 down to 15, fire from 2 at the tip
  // to 14, and line is 3 throughout.
  if (size == VisualizerSize::full) {
    switch (coloring) {
      case Coloring::normal: return std::max<std::int64_t>(r, 2);
      case Coloring::fire: return std::min<std::int64_t>(r - tip + 2, 17);
      case Coloring::line: return std::max<std::int64_t>(tip, 2);
    }
  }
  // Rows and tips stay within 0 to 4 at this height, which keeps the index valid. With tip 2,
  // normal gives 11, 14, 17, fire gives 4, 8, 11, and line gives 11 throughout.
  static constexpr std::int64_t shadeColors[5] = {4, 8, 11, 14, 17};
  switch (coloring) {
    case Coloring::normal: return shadeColors[r];
    case Coloring::fire: return shadeColors[r - tip];
    case Coloring::line: return shadeColors[tip];
  }
  return 0;
}

}  // namespace

Grid VisualizerRenderer::background(VisualizerSize size) {
  static const Grid fullBackground = makeFullBackground();
  if (size == VisualizerSize::full) return fullBackground;
  return Grid(static_cast<std::size_t>(width(size) * height(size)), 0);
}

Grid VisualizerRenderer::analyzer(std::span<const SpectrumAnalyzer::Column> columns,
                                  const VisualizerOptions& options, VisualizerSize size) {
  Grid grid = background(size);
  const std::int64_t w = width(size);
  const std::int64_t h = height(size);
  const std::size_t count = std::min(columns.size(), static_cast<std::size_t>(w));
  for (std::size_t i = 0; i < count; ++i) {
    const SpectrumAnalyzer::Column& column = columns[i];
    if (column.isGap) continue;
    const auto x = static_cast<std::int64_t>(i);
    // A bar taller than the area is cut to its height, so the tip row is never negative.
    const std::int64_t b = std::min(column.bar, h);
    if (b > 0) {
      const std::int64_t tip = h - b;
      for (std::int64_t r = tip; r < h; ++r) {
        grid[static_cast<std::size_t>(r * w + x)] = barColor(options.coloring, size, r, tip);
      }
    }
    // Drawn after the bar, so the marker wins where they overlap. Peak 1 is the bottom row and
    // peak h the top; a 0 would land one row past the end.
    if (options.peaks && column.peak && *column.peak >= 1 && *column.peak <= h) {
      grid[static_cast<std::size_t>((h - *column.peak) * w + x)] = 23;
    }
  }
  return grid;
}

Grid VisualizerRenderer::oscilloscope(std::span<const Oscilloscope::Column> columns,
                                      VisualizerSize size) {
  Grid grid = background(size);
  const std::int64_t w = width(size);
  const std::int64_t h = height(size);
  const std::size_t count = std::min(columns.size(), static_cast<std::size_t>(w));
  for (std::size_t i = 0; i < count; ++i) {
    const Oscilloscope::Column& column = columns[i];
    const std::int64_t colour = 18 + column.colorIndex;
    // The bottom row is inclusive. A column wholly outside the area leaves an empty range and
    // paints nothing.
    const std::int64_t last = std::min(column.bottom, h - 1);
    for (std::int64_t r = std::max<std::int64_t>(column.top, 0); r <= last; ++r) {
      grid[static_cast<std::size_t>(r * w + static_cast<std::int64_t>(i))] = colour;
    }
  }
  return grid;
}

}  // namespace ondrel
