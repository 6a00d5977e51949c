/*
 * Turns the visualizer settings into JSON and back, with reading done as all or nothing. Text is
 * parsed first, then the reader looks up each key through helpers that answer none for a missing
 * key or a wrong type, and each enumeration's own range check has the last word on its integer.
 * The result is assembled only once every key has passed, so a damaged object never yields a mix
 * of stored and default settings.
 */
#include "OndrelCore/Visualizer/VisualizerOptions.h"

#include <nlohmann/json.hpp>

#include "Platform/Foundation/Numbers.h"

namespace ondrel {
namespace {

using Json = nlohmann::ordered_json;

// An enumeration's raw value. A number with no fraction, such as 2.0, counts as that integer, as
// control messages read integers; a fraction, a text or a boolean does not.
std::optional<std::int64_t> integerMember(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  switch (it->type()) {
    case Json::value_t::number_integer: return it->get<std::int64_t>();
    // The parser stores integers without a minus sign as unsigned, so ordinary stored values
    // arrive here. One above INT64_MAX would turn negative in the cast and is turned away first.
    case Json::value_t::number_unsigned: {
      const auto u = it->get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
      return static_cast<std::int64_t>(u);
    }
    case Json::value_t::number_float: return exactInteger<std::int64_t>(it->get<double>());
    default: return std::nullopt;
  }
}

std::optional<bool> booleanMember(const Json& object, const char* key) {
  const auto it = object.find(key);
  // The type test comes first because get<bool>() throws on any other type; a stored 0 or 1 gives
  // none.
  if (it == object.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

template <typename Enum>
std::optional<Enum> enumMember(const Json& object, const char* key,
                               std::optional<Enum> (*fromRaw)(std::int64_t) noexcept) {
  const auto raw = integerMember(object, key);
  if (!raw) return std::nullopt;
  return fromRaw(*raw);
}

}  // namespace

std::optional<VisualizerOptions::Mode> VisualizerOptions::modeFromRawValue(std::int64_t rawValue) noexcept {
  // The cast accepts any integer, so without this check a stored 3 would become a Mode with no
  // named case.
  if (rawValue < 0 || rawValue > 2) return std::nullopt;
  return static_cast<Mode>(rawValue);
}

std::optional<VisualizerOptions::Coloring> VisualizerOptions::coloringFromRawValue(
    std::int64_t rawValue) noexcept {
  if (rawValue < 0 || rawValue > 2) return std::nullopt;
  return static_cast<Coloring>(rawValue);
}

Json VisualizerOptions::toJSON() const {
  // ordered_json keeps insertion order, so the order of these assignments is the key order in the
  // text.
  Json object = Json::object();
  object["mode"] = rawValue(mode);
  object["coloring"] = rawValue(coloring);
  object["wideBands"] = wideBands;
  object["peaks"] = peaks;
  object["barFalloff"] = SpectrumAnalyzer::rawValue(barFalloff);
  object["peakFalloff"] = SpectrumAnalyzer::rawValue(peakFalloff);
  object["scopeStyle"] = Oscilloscope::rawValue(scopeStyle);
  return object;
}

std::string VisualizerOptions::jsonText() const { return toJSON().dump(); }

std::optional<VisualizerOptions> VisualizerOptions::fromJSON(const Json& object) {
  if (!object.is_object()) return std::nullopt;
  const auto mode = enumMember(object, "mode", &modeFromRawValue);
  const auto coloring = enumMember(object, "coloring", &coloringFromRawValue);
  const auto wideBands = booleanMember(object, "wideBands");
  const auto peaks = booleanMember(object, "peaks");
  const auto barFalloff = enumMember(object, "barFalloff", &SpectrumAnalyzer::falloffFromRawValue);
  const auto peakFalloff = enumMember(object, "peakFalloff", &SpectrumAnalyzer::falloffFromRawValue);
  const auto scopeStyle = enumMember(object, "scopeStyle", &Oscilloscope::styleFromRawValue);
  // These test presence, not value: a flag stored as false passes.
  if (!mode || !coloring || !wideBands || !peaks || !barFalloff || !peakFalloff || !scopeStyle) {
    return std::nullopt;
  }
  VisualizerOptions options;
  options.mode = *mode;
  options.coloring = *coloring;
  options.wideBands = *wideBands;
  options.peaks = *peaks;
  options.barFalloff = *barFalloff;
  options.peakFalloff = *peakFalloff;
  options.scopeStyle = *scopeStyle;
  return options;
}

std::optional<VisualizerOptions> VisualizerOptions::fromJSONText(std::string_view text) {
  // With exceptions off, malformed text comes back as a discarded value. Valid text that is no
  // object, such as [], passes here and fails in fromJSON.
  const Json object = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (object.is_discarded()) return std::nullopt;
  return fromJSON(object);
}

}  // namespace ondrel
