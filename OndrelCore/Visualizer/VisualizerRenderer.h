// Turns analyser or oscilloscope columns into the pixel grid of the visualizer area: `width` x
// `height` colour indexes into the skin's 24 visualizer colours, row by row from the top, each
// row from left to right (entry = row * width + column). Every entry is filled:
//   0 background, 1 grid dots, 2-17 analyser bars, 18-22 oscilloscope, 23 peak markers.
// Pure functions, callable from any thread; nothing throws but std::bad_alloc.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "OndrelCore/Visualizer/Oscilloscope.h"
#include "OndrelCore/Visualizer/SpectrumAnalyzer.h"
#include "OndrelCore/Visualizer/VisualizerOptions.h"
#include "OndrelCore/Visualizer/VisualizerSize.h"

namespace ondrel {

class VisualizerRenderer {
 public:
  VisualizerRenderer() = delete;

  using Grid = std::vector<std::optional<std::int64_t>>;

  // The empty area: a dotted grid on every second row at full size, plain background when shaded.
  static Grid background(VisualizerSize size);
  // Bars coloured by `options.coloring`, peak markers when `options.peaks`; gap columns and
  // columns beyond the width stay background.
  static Grid analyzer(std::span<const SpectrumAnalyzer::Column> columns,
                       const VisualizerOptions& options, VisualizerSize size);
  // Each column's rows, clipped to the area, in oscilloscope colour 18 + colorIndex.
  static Grid oscilloscope(std::span<const Oscilloscope::Column> columns, VisualizerSize size);
};

}  // namespace ondrel
