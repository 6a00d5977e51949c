// The small response curve of the equalizer window: a natural cubic spline through the band gains,
// one pixel row per pixel column, and the row of the preamp line. Pure arithmetic; draws nothing.
//
// All members are pure and thread-safe; nothing throws except std::bad_alloc.
#pragma once

#include <vector>

namespace ondrel {

class EqualizerGraph {
 public:
  static constexpr int height = 19;       // rows 0...18
  static constexpr int bandSpacing = 12;  // columns between neighbouring band centres
  static constexpr int paddingLeft = 2;   // graph-area column where curve value 0 is drawn

  // One row (0...18; 0 is +12 dB, 18 is -12 dB) per column from 0 to (bands - 1) * 12: 109 rows
  // for ten bands. A single band gives its own row alone; no bands give the flat 0 dB curve of
  // ten bands (109 rows of 9). Gains beyond +-12 dB draw as +-12 dB.
  static std::vector<int> rows(const std::vector<double>& gains);

  // The preamp line's row: 0 for -12 dB and below, 9 for 0 dB, 18 for +12 dB and above (the
  // opposite sense from the curve rows).
  static int preampRow(double gain) noexcept;
};

}  // namespace ondrel
