// The classic oscilloscope: the waveform of the latest samples as one row range per column of
// the visualizer area. Stateless; knows no colours beyond an index into the skin's five
// oscilloscope colours. Callable from any thread; nothing throws but std::bad_alloc. Samples
// that are not finite count as silence.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "OndrelCore/Visualizer/VisualizerSize.h"

namespace ondrel {

class Oscilloscope {
 public:
  Oscilloscope() = delete;

  // Stored as the raw integer; values outside 0...2 make no case.
  enum class Style : std::int64_t { dots = 0, lines = 1, solid = 2 };
  static constexpr Style allStyles[] = {Style::dots, Style::lines, Style::solid};
  static std::optional<Style> styleFromRawValue(std::int64_t rawValue) noexcept;
  static constexpr std::int64_t rawValue(Style style) noexcept {
    return static_cast<std::int64_t>(style);
  }

  // Rows counted from the top edge, top <= bottom; they may lie below the last row (the renderer
  // clips). colorIndex is 0...4.
  struct Column {
    std::int64_t top = 0;
    std::int64_t bottom = 0;
    std::int64_t colorIndex = 0;
    friend bool operator==(const Column&, const Column&) = default;
  };

  // 75 columns at full size, 38 at shade size, from every seventh of the first 576 of the last
  // 1024 samples; an empty list for fewer than 576 samples.
  static std::vector<Column> columns(std::span<const float> samples, Style style, VisualizerSize size);
};

}  // namespace ondrel
