// The equalizer's settings (`Equalizer`) and named gain sets (`EqualizerPreset`): clamping, the
// slider mapping, band labels, the level scale of the built-in presets and EQF files, the built-in
// presets and the search for the preset that a setting equals.
//
// Plain values: copy freely; every member is pure and thread-safe. The static preset lists are built
// once, on first use, in a thread-safe way. Nothing here throws except where stated.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace ondrel {

struct EqualizerPreset;

struct Equalizer {
  // Gain of each band in dB, band 0 (60 Hz) first. Ten entries whenever the value was made by the
  // constructor or setAllBands(); a value read from JSON keeps whatever it held.
  std::vector<double> bands = std::vector<double>(10, 0.0);
  double preamp = 0;  // dB
  bool isEnabled = true;
  bool isAuto = false;  // the window's auto toggle; stored and reported, not applied to the sound

  // Centre frequencies of the ten bands in Hz, band order.
  static constexpr std::array<double, 10> frequencies = {60,   170,  310,   600,   1000,
                                                         3000, 6000, 12000, 14000, 16000};
  // The closed gain range in dB.
  static constexpr double minimumGain = -12;
  static constexpr double maximumGain = 12;

  // Ten bands at 0 dB, preamp 0 dB, enabled, not automatic: what the settings use when they hold
  // no readable value.
  Equalizer() = default;
  // Exactly ten bands: entry i of `bands` clamped when it exists, else 0 dB; later entries are
  // ignored. The preamp is clamped; the flags are kept.
  Equalizer(const std::vector<double>& bands, double preamp, bool isEnabled, bool isAuto);

  // Below -12 becomes -12, above 12 becomes 12, anything else (NaN included) stays.
  static double clamp(double gain) noexcept;

  // Sets band `index` to the clamped gain when 0 <= index < bands.size(); otherwise nothing.
  void setBand(int index, double gain);
  void setPreamp(double gain) noexcept;
  // The band array becomes ten copies of the clamped gain.
  void setAllBands(double gain);
  // Takes the preset's bands (each clamped, as many as the preset has) and clamped preamp; the
  // flags stay.
  void apply(const EqualizerPreset& preset);
  // A preset with this name and the current bands and preamp, copied unchanged.
  EqualizerPreset preset(std::string_view name) const;

  // Slider position of a gain: 0 at -12 dB (and below), 1 at +12 dB (and above).
  static double fraction(double gain) noexcept;
  // The inverse: 0 and below give -12 dB; otherwise min(fraction, 1) * 24 - 12, clamped.
  static double gain(double fraction) noexcept;
  // The gain of an integer level of the shared level scale: levels 1...64 span -12...+12 dB in
  // steps of 24/63; levels outside 1...64 count as the nearer end.
  static double gainForLevel(int level) noexcept;

  // "60HZ" ... "1KHZ" ... "16KHZ" for indices 0...9; the empty text for any other index.
  static std::string label(int band);

  // JSON: one object with exactly "bands", "preamp", "isEnabled", "isAuto", in that order.
  nlohmann::ordered_json toJSON() const;
  std::string jsonText() const;
  // Reading needs all four keys with the right types (numbers, numbers, booleans); other keys are
  // ignored. Values are kept as read: no clamping, any number of bands. None when unreadable.
  static std::optional<Equalizer> fromJSON(const nlohmann::ordered_json& object);
  static std::optional<Equalizer> fromJSONText(std::string_view text);

  friend bool operator==(const Equalizer&, const Equalizer&) = default;
};

struct EqualizerPreset {
  std::string name;
  std::vector<double> bands;  // dB, not clamped until applied
  double preamp = 0;          // dB

  EqualizerPreset() = default;
  EqualizerPreset(std::string presetName, std::vector<double> gains, double preampGain)
      : name(std::move(presetName)), bands(std::move(gains)), preamp(preampGain) {}
  // Each level becomes a gain by the level scale (Equalizer::gainForLevel), in order.
  static EqualizerPreset fromLevels(std::string name, const std::vector<int>& levels,
                                    int preampLevel);

  // "Flat": ten bands at 0 dB, preamp 0 dB.
  static const EqualizerPreset& flat();
  // The seventeen built-in presets, in menu order.
  static const std::vector<EqualizerPreset>& builtIn();
  // The first of flat() and builtIn() whose preamp and every band present in both arrays differ
  // from the settings by less than 0.01 dB; none when no candidate does. The flags play no part.
  static std::optional<EqualizerPreset> matching(const Equalizer& settings);

  friend bool operator==(const EqualizerPreset&, const EqualizerPreset&) = default;
};

}  // namespace ondrel
