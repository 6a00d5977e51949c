/*
 * Reduces evenly spaced samples to rows, first as a byte and then as a row for the chosen size,
 * and turns them into row ranges according to the style. The previous column's row is carried
 * along the loop so that lines can connect. Row numbers grow downwards, so a higher sample lands
 * lower.
 */
#include "OndrelCore/Visualizer/Oscilloscope.h"

#include <algorithm>
#include <cmath>

#include "Platform/Foundation/Numbers.h"

namespace ondrel {
namespace {

constexpr std::size_t usedSamples = 576;
// The last full-size column reads index 74 * 7 = 518, inside the 576 required samples.
constexpr std::size_t sampleStep = 7;

// The sample as a byte, 0 ... 255, with silence at 128; clamped before it becomes an integer so
// that no sample, however large, converts out of range.
std::int64_t byteValue(float sample) {
  if (!std::isfinite(sample)) sample = 0.0f;
  const float v = std::floor((sample + 1.0f) * 128.0f);
  return saturatingInteger<std::int64_t>(std::clamp(v, 0.0f, 255.0f));
}

// The row of a byte value: 0 ... 15 at full size (silence 7), 0 ... 4 at shade size (silence 2).
std::int64_t rowOf(std::int64_t v, VisualizerSize size) {
  // Silence, 128, gives r = 16 and row 7. A sample of 0.5 gives 192, r = 24 and already the last
  // row, 15.
  const std::int64_t r = roundedInteger<std::int64_t>(static_cast<double>(v) * 0.0625 * 2);
  if (size == VisualizerSize::full) return std::clamp<std::int64_t>(r - 9, 0, 15);
  const std::int64_t shaded = roundedInteger<std::int64_t>(static_cast<double>(r - 3) * 0.0625 * 5);
  return std::clamp<std::int64_t>(shaded - 2, 0, 4);
}

// Full size: the colour follows the distance from the centre line.
constexpr std::int64_t fullColors[8] = {3, 2, 1, 0, 1, 2, 3, 4};

}  // namespace

std::optional<Oscilloscope::Style> Oscilloscope::styleFromRawValue(std::int64_t rawValue) noexcept {
  if (rawValue < 0 || rawValue > 2) return std::nullopt;
  return static_cast<Style>(rawValue);
}

std::vector<Oscilloscope::Column> Oscilloscope::columns(std::span<const float> samples, Style style,
                                                        VisualizerSize size) {
  const std::span<const float> latest = samples.size() > 1024 ? samples.last(1024) : samples;
  if (latest.size() < usedSamples) return {};
  const bool full = size == VisualizerSize::full;
  const std::size_t count = full ? 75 : 38;
  const std::int64_t offset = full ? 2 : 0;

  std::vector<Column> result;
  result.reserve(count);
  std::int64_t previous = 0;
  for (std::size_t c = 0; c < count; ++c) {
    const std::int64_t y = rowOf(byteValue(latest[sampleStep * c]), size);
    // The first column has no predecessor, so it connects to itself.
    const std::int64_t p = c == 0 ? y : previous;
    previous = y;
    Column column;
    switch (style) {
      case Style::dots:
        column.top = column.bottom = y + offset;
        break;
      case Style::lines:
        column.bottom = std::max(p, y) + offset;
        // A descending line starts one row past the previous one: p = 4 and y = 7 cover rows 5 to
        // 7 before the offset, while the reverse covers 4 to 7.
        column.top = full ? (p < y ? p + 1 : y) + offset : std::min(p, y);
        break;
      case Style::solid:
        if (full) {
          // Fills from the sample's row to the centre, which lies between rows 9 and 10; silence
          // fills row 9 alone.
          column.top = y <= 7 ? y + 2 : 10;
          column.bottom = y <= 7 ? 9 : y + 2;
        } else if (c == 0) {
          column.top = column.bottom = y;
        } else {
          column.top = std::min<std::int64_t>(y, 2);
          column.bottom = std::max<std::int64_t>(y, 2);
        }
        break;
    }
    // Uses the row before the offset, so y / 2 stays within 0 to 7.
    column.colorIndex = full ? fullColors[y / 2] : 0;
    result.push_back(column);
  }
  return result;
}

}  // namespace ondrel
