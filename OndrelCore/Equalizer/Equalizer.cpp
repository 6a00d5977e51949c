/*
 * Holds the arithmetic and JSON form of the equalizer settings. Setters, the constructor and
 * apply() pass gains through clamp(), while fromJSON() stores numbers as read, so code using a
 * loaded value can't assume the gain range or ten bands. fraction() and gain() translate between
 * decibels and slider positions, and gainForLevel() serves the coarser level scale.
 */
#include "OndrelCore/Equalizer/Equalizer.h"

#include <nlohmann/json.hpp>

namespace ondrel {

namespace {

// min/max written as comparisons so that a NaN operand behaves the same on every path:
// (12 < NaN) is false, so the NaN is kept.
double atMost(double value, double limit) noexcept { return limit < value ? limit : value; }

}  // namespace

Equalizer::Equalizer(const std::vector<double>& bandGains, double preampGain, bool enabled,
                     bool automatic)
    : bands(10, 0.0), preamp(clamp(preampGain)), isEnabled(enabled), isAuto(automatic) {
  for (std::size_t i = 0; i < bands.size() && i < bandGains.size(); ++i) {
    bands[i] = clamp(bandGains[i]);
  }
}

// NaN fails both comparisons and is returned unchanged, so a clamped gain isn't necessarily a
// number.
double Equalizer::clamp(double gain) noexcept {
  if (gain < minimumGain) return minimumGain;
  if (gain > maximumGain) return maximumGain;
  return gain;
}

void Equalizer::setBand(int index, double gain) {
  // Tests the current size rather than ten, because apply() and fromJSON() can leave another
  // number of bands.
  if (index < 0 || static_cast<std::size_t>(index) >= bands.size()) return;
  bands[static_cast<std::size_t>(index)] = clamp(gain);
}

void Equalizer::setPreamp(double gain) noexcept { preamp = clamp(gain); }

void Equalizer::setAllBands(double gain) { bands.assign(10, clamp(gain)); }

void Equalizer::apply(const EqualizerPreset& preset) {
  bands.clear();
  bands.reserve(preset.bands.size());
  for (double gain : preset.bands) bands.push_back(clamp(gain));
  preamp = clamp(preset.preamp);
}

EqualizerPreset Equalizer::preset(std::string_view name) const {
  return EqualizerPreset(std::string(name), bands, preamp);
}

double Equalizer::fraction(double gain) noexcept {
  if (gain <= minimumGain) return 0;
  // A gain of 6 dB gives 18 / 24 = 0.75, and gain(0.75) leads back to 6. NaN passes through as
  // NaN.
  return (atMost(gain, maximumGain) + 12) / 24;
}

double Equalizer::gain(double fraction) noexcept {
  if (fraction <= 0) return minimumGain;
  return clamp(atMost(fraction, 1) * 24 - 12);
}

double Equalizer::gainForLevel(int level) noexcept {
  const int clamped = level < 1 ? 1 : (level > 64 ? 64 : level);
  // 64 levels make 63 steps, so none falls on exactly 0 dB: level 32 gives about -0.19 and level
  // 33 about +0.19.
  return static_cast<double>(clamped - 1) / 63 * 24 - 12;
}

std::string Equalizer::label(int band) {
  if (band < 0 || static_cast<std::size_t>(band) >= frequencies.size()) return {};
  const double f = frequencies[static_cast<std::size_t>(band)];
  // Frequencies from 1000 Hz are shown in whole thousands: 14000 becomes "14KHZ", while 310 stays
  // "310HZ".
  if (f >= 1000) return std::to_string(static_cast<long>(f / 1000)) + "KHZ";
  return std::to_string(static_cast<long>(f)) + "HZ";
}

nlohmann::ordered_json Equalizer::toJSON() const {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["bands"] = bands;
  object["preamp"] = preamp;
  object["isEnabled"] = isEnabled;
  object["isAuto"] = isAuto;
  return object;
}

// The library writes NaN and infinities as null, which fromJSON() then refuses as a non-number.
std::string Equalizer::jsonText() const { return toJSON().dump(); }

std::optional<Equalizer> Equalizer::fromJSON(const nlohmann::ordered_json& object) {
  if (!object.is_object()) return std::nullopt;
  const auto bandsIt = object.find("bands");
  const auto preampIt = object.find("preamp");
  const auto enabledIt = object.find("isEnabled");
  const auto autoIt = object.find("isAuto");
  if (bandsIt == object.end() || preampIt == object.end() || enabledIt == object.end() ||
      autoIt == object.end()) {
    return std::nullopt;
  }
  if (!bandsIt->is_array() || !preampIt->is_number() || !enabledIt->is_boolean() ||
      !autoIt->is_boolean()) {
    return std::nullopt;
  }
  Equalizer value;
  // A default value already holds ten zeros, so without this the bands read would be appended
  // after them.
  value.bands.clear();
  value.bands.reserve(bandsIt->size());
  for (const auto& entry : *bandsIt) {
    // One bad entry rejects the whole object, and the partly filled value is dropped. Integers
    // count as numbers, so 3 reads as 3.0.
    if (!entry.is_number()) return std::nullopt;
    value.bands.push_back(entry.get<double>());
  }
  value.preamp = preampIt->get<double>();
  value.isEnabled = enabledIt->get<bool>();
  value.isAuto = autoIt->get<bool>();
  return value;
}

std::optional<Equalizer> Equalizer::fromJSONText(std::string_view text) {
  // With exceptions off, a syntax error yields a discarded value, which must be tested before use.
  auto object = nlohmann::ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (object.is_discarded()) return std::nullopt;
  return fromJSON(object);
}

}  // namespace ondrel
