#include "OndrelCore/Visualizer/SpectrumAnalyzer.h"

#include <algorithm>
#include <cmath>

#include "Platform/Foundation/Numbers.h"

namespace ondrel {
namespace {

// What each size uses: columns produced, frequency bands, the bar's row cap before the row
// offset, the offset that keeps the lowest rows dark, the peak cap in 1/256 row, and where the
// marker sits relative to the bar that set it.
struct SizeRules {
  std::size_t columns;
  std::size_t bands;
  std::int64_t rowCap;
  std::int64_t rowOffset;
  std::int64_t peakCap;
  std::int64_t peakAdjustment;
};

constexpr SizeRules rulesFor(VisualizerSize size) {
  return size == VisualizerSize::full ? SizeRules{75, 75, 15, 2, 3840, -1}
                                      : SizeRules{37, 40, 5, 0, 1280, 1};
}

// Bar fall per update in sixteenths of a row, and the factor by which a peak's fall grows.
float barFall(SpectrumAnalyzer::Falloff falloff) {
  static constexpr int sixteenths[] = {3, 6, 12, 16, 32};
  return static_cast<float>(sixteenths[SpectrumAnalyzer::rawValue(falloff)]) * 0.0625f;
}

float peakFactor(SpectrumAnalyzer::Falloff falloff) {
  static constexpr double factors[] = {1.05, 1.1, 1.2, 1.4, 1.6};
  return static_cast<float>(factors[SpectrumAnalyzer::rawValue(falloff)]);
}

// A column position between 0.91 and 511.91: about 91 % on an exponential scale over the 512
// bins and 9 % linear, so that the low columns are not all the same bin.
std::vector<SpectrumAnalyzer::Band> makeBins(std::size_t count) {
  constexpr double log10Of512 = 2.709269960975831;
  std::vector<SpectrumAnalyzer::Band> bands;
  bands.reserve(count);
  const auto last = static_cast<double>(count - 1);
  for (std::size_t i = 0; i < count; ++i) {
    const auto x = static_cast<double>(i);
    const double pos = 0.91 * std::pow(10.0, x * log10Of512 / last) + 0.09 * (511.0 * x / last);
    SpectrumAnalyzer::Band band;
    band.low = std::min<std::int64_t>(saturatingInteger<std::int64_t>(pos), 511);
    band.high = std::min<std::int64_t>(saturatingInteger<std::int64_t>(std::ceil(pos)), 511);
    band.t = static_cast<float>(pos - static_cast<double>(band.low));
    bands.push_back(band);
  }
  return bands;
}

}  // namespace

std::optional<SpectrumAnalyzer::Falloff> SpectrumAnalyzer::falloffFromRawValue(
    std::int64_t rawValue) noexcept {
  if (rawValue < 0 || rawValue > 4) return std::nullopt;
  return static_cast<Falloff>(rawValue);
}

SpectrumAnalyzer::SpectrumAnalyzer(VisualizerSize size) : size_(size) {}

std::int64_t SpectrumAnalyzer::maxBar() const noexcept {
  const SizeRules rules = rulesFor(size_);
  return rules.rowCap - rules.rowOffset;
}

const std::vector<SpectrumAnalyzer::Band>& SpectrumAnalyzer::bins(VisualizerSize size) {
  static const std::vector<Band> fullBins = makeBins(rulesFor(VisualizerSize::full).bands);
  static const std::vector<Band> shadeBins = makeBins(rulesFor(VisualizerSize::shade).bands);
  return size == VisualizerSize::full ? fullBins : shadeBins;
}

std::vector<SpectrumAnalyzer::Column> SpectrumAnalyzer::update(std::span<const float> samples) {
  // The last 1024 samples, scaled into the range the bar heights are tuned for.
  const std::span<const float> latest =
      samples.size() > ClassicFFT::inputCount ? samples.last(ClassicFFT::inputCount) : samples;
  std::array<float, ClassicFFT::inputCount> block{};
  for (std::size_t i = 0; i < latest.size(); ++i) {
    const float x = latest[i];
    block[i] = std::isfinite(x) ? x * 128.0f / 24.0f : 0.0f;
  }
  std::array<float, ClassicFFT::outputCount> spectrum;
  fft_.spectrum(std::span<const float>(block.data(), latest.size()), spectrum);

  // One level per band, then a silent one so that the last wide band reads four levels.
  const std::vector<Band>& table = bins(size_);
  std::array<float, 77> levels{};
  for (std::size_t i = 0; i < table.size(); ++i) {
    const Band& band = table[i];
    const float low = spectrum[static_cast<std::size_t>(band.low)];
    levels[i] = band.low == band.high
                    ? low
                    : band.t * spectrum[static_cast<std::size_t>(band.high)] + (1.0f - band.t) * low;
  }
  std::vector<Column> columns;
  step(std::span<const float>(levels.data(), table.size() + 1), columns);
  return columns;
}

void SpectrumAnalyzer::step(std::span<const float> levels, std::vector<Column>& columns) {
  const SizeRules rules = rulesFor(size_);
  const float fall = barFall(barFalloff);
  const float factor = peakFactor(peakFalloff);
  columns.resize(rules.columns);
  for (std::size_t i = 0; i < rules.columns; ++i) {
    float value;
    if (wideBands) {
      const std::size_t g = i / 4 * 4;
      value = (levels[g] + levels[g + 1] + levels[g + 2] + levels[g + 3]) * 0.25f;
    } else {
      value = levels[i];
    }
    // A level that overflowed to infinity reaches the cap; one that is not a number lights nothing.
    const std::int64_t target = std::min(rules.rowCap, saturatingInteger<std::int64_t>(value));
    peaks_[i] = std::min(peaks_[i], rules.peakCap);

    // Bars jump up at once and fall by `fall` rows per update.
    falloff_[i] -= fall;
    if (static_cast<float>(target) >= falloff_[i]) falloff_[i] = static_cast<float>(target);

    // A bar that reaches its peak lifts the peak and restarts its fall slowly.
    const float scaled = falloff_[i] * 256.0f;
    if (peaks_[i] <= roundedInteger<std::int64_t>(scaled)) {
      peaks_[i] = saturatingInteger<std::int64_t>(scaled);
      peakSpeed_[i] = 3.0f;
    }
    const std::int64_t marker = peaks_[i];
    peaks_[i] = std::max<std::int64_t>(0, marker - roundedInteger<std::int64_t>(peakSpeed_[i]));
    peakSpeed_[i] = peakSpeed_[i] * factor;

    Column& column = columns[i];
    column.bar = std::max<std::int64_t>(0, roundedInteger<std::int64_t>(falloff_[i]) - rules.rowOffset);
    column.peak = marker < 256 ? std::nullopt
                               : std::optional<std::int64_t>(marker / 256 + rules.peakAdjustment);
    column.isGap = wideBands && i % 4 == 3;
  }
}

}  // namespace ondrel
