// The classic spectrum analyser: 1024 samples in, one column per band out, on a logarithmic
// frequency scale, with bars that jump up and fall at a chosen speed and peak markers that fall
// faster and faster. Works in whole rows of the visualizer area (VisualizerSize) and knows no
// colours; VisualizerRenderer paints the columns.
//
// A value, used from one thread at a time (the main thread); nothing blocks or throws but
// std::bad_alloc. Samples that are not finite count as silence, and no input, however large,
// leads to an undefined conversion: bars and peaks stay within their caps.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "OndrelCore/Visualizer/ClassicFFT.h"
#include "OndrelCore/Visualizer/VisualizerSize.h"

namespace ondrel {

class SpectrumAnalyzer {
 public:
  // How fast bars and peaks fall. Stored as the raw integer; values outside 0...4 make no case.
  enum class Falloff : std::int64_t { slower = 0, slow = 1, moderate = 2, fast = 3, faster = 4 };
  static constexpr Falloff allFalloffs[] = {Falloff::slower, Falloff::slow, Falloff::moderate,
                                            Falloff::fast, Falloff::faster};
  static std::optional<Falloff> falloffFromRawValue(std::int64_t rawValue) noexcept;
  static constexpr std::int64_t rawValue(Falloff falloff) noexcept {
    return static_cast<std::int64_t>(falloff);
  }

  struct Column {
    std::int64_t bar = 0;               // lit rows from the bottom edge, 0 ... maxBar
    std::optional<std::int64_t> peak;  // the marker's row from the bottom edge (1 = bottom row)
    bool isGap = false;                 // the spacing column of a wide band: left empty
    friend bool operator==(const Column&, const Column&) = default;
  };

  // One band of the frequency scale: the spectrum bins it reads and the weight of the upper one.
  struct Band {
    std::int64_t low = 0;
    std::int64_t high = 0;
    float t = 0;
  };

  explicit SpectrumAnalyzer(VisualizerSize size);

  // One animation step from the latest samples (the last 1024 are used; fewer count as padded
  // with silence). Returns 75 columns at full size, 37 at shade size.
  std::vector<Column> update(std::span<const float> samples);

  VisualizerSize size() const noexcept { return size_; }
  // The highest bar: 13 at full size, 5 at shade size.
  std::int64_t maxBar() const noexcept;

  // May change between updates; the falling bars and peaks stay where they are.
  bool wideBands = true;
  Falloff barFalloff = Falloff::moderate;
  Falloff peakFalloff = Falloff::slow;

  // The band table of a size (75 bands at full size, 40 at shade size), built once per process.
  static const std::vector<Band>& bins(VisualizerSize size);

  // Read-only views of the falling state, for tests: bar heights in rows (before the size's row
  // offset) and peak heights in 1/256 row.
  const std::array<float, 76>& falloffForTesting() const noexcept { return falloff_; }
  const std::array<std::int64_t, 76>& peaksForTesting() const noexcept { return peaks_; }

 private:
  void step(std::span<const float> levels, std::vector<Column>& columns);

  VisualizerSize size_;
  ClassicFFT fft_;
  std::array<float, 76> falloff_{};
  std::array<std::int64_t, 76> peaks_{};
  std::array<float, 76> peakSpeed_{};
};

}  // namespace ondrel
