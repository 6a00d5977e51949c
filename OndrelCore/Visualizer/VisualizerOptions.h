// The settings of the main window's visualizer, edited through its context menu and kept by the
// application settings as JSON under "visualizer". A plain value; nothing here blocks, and
// reading fails by returning none, never by throwing (but std::bad_alloc).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "OndrelCore/Visualizer/Oscilloscope.h"
#include "OndrelCore/Visualizer/SpectrumAnalyzer.h"

namespace ondrel {

struct VisualizerOptions {
  enum class Mode : std::int64_t { analyzer = 0, oscilloscope = 1, off = 2 };
  enum class Coloring : std::int64_t { normal = 0, fire = 1, line = 2 };
  static constexpr Mode allModes[] = {Mode::analyzer, Mode::oscilloscope, Mode::off};
  static constexpr Coloring allColorings[] = {Coloring::normal, Coloring::fire, Coloring::line};
  // Raw values outside 0...2 make no case.
  static std::optional<Mode> modeFromRawValue(std::int64_t rawValue) noexcept;
  static std::optional<Coloring> coloringFromRawValue(std::int64_t rawValue) noexcept;
  static constexpr std::int64_t rawValue(Mode mode) noexcept { return static_cast<std::int64_t>(mode); }
  static constexpr std::int64_t rawValue(Coloring coloring) noexcept {
    return static_cast<std::int64_t>(coloring);
  }
  // The mode a click switches to: analyzer, oscilloscope, off, analyzer, ...
  static constexpr Mode next(Mode mode) noexcept {
    return static_cast<Mode>((rawValue(mode) + 1) % 3);
  }

  Mode mode = Mode::analyzer;
  Coloring coloring = Coloring::normal;
  bool wideBands = true;
  bool peaks = true;
  SpectrumAnalyzer::Falloff barFalloff = SpectrumAnalyzer::Falloff::moderate;
  SpectrumAnalyzer::Falloff peakFalloff = SpectrumAnalyzer::Falloff::slow;
  Oscilloscope::Style scopeStyle = Oscilloscope::Style::lines;

  friend bool operator==(const VisualizerOptions&, const VisualizerOptions&) = default;

  // JSON: one object with "mode", "coloring", "wideBands", "peaks", "barFalloff", "peakFalloff"
  // and "scopeStyle" in that order; the enumerations as their raw integers, the flags as booleans.
  nlohmann::ordered_json toJSON() const;
  std::string jsonText() const;
  // Needs all seven keys (others are ignored). A missing key, a value of the wrong type or an
  // integer outside its range gives none; callers then use VisualizerOptions().
  static std::optional<VisualizerOptions> fromJSON(const nlohmann::ordered_json& object);
  static std::optional<VisualizerOptions> fromJSONText(std::string_view text);
};

}  // namespace ondrel
