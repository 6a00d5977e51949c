/*
 * Checks that VisualizerOptions survives the trip through its JSON text, that the modes form a
 * cycle, and which texts are refused. Encoding goes through toJSON and jsonText, decoding through
 * fromJSONText, which gives either a complete set of options or nullopt.
 */
#include "OndrelCore/Visualizer/VisualizerOptions.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace ondrel {
namespace {

using Mode = VisualizerOptions::Mode;

TEST(VisualizerOptionsTest, DefaultsEncodeAsSevenKeysAndComeBack) {
  const VisualizerOptions defaults;
  // ordered_json compares objects key by key in their order, so this fixes the order of the keys
  // as well as their values.
  EXPECT_EQ(defaults.toJSON(), nlohmann::ordered_json::parse(
                                   R"({"mode":0,"coloring":0,"wideBands":true,"peaks":true,)"
                                   R"("barFalloff":2,"peakFalloff":1,"scopeStyle":1})"));
  EXPECT_EQ(VisualizerOptions::fromJSONText(defaults.jsonText()), defaults);

  VisualizerOptions changed;
  changed.mode = Mode::off;
  changed.coloring = VisualizerOptions::Coloring::line;
  // The two switches leave their default of true, so a decoder that ignored the text and returned
  // defaults would fail below.
  changed.wideBands = false;
  changed.peaks = false;
  changed.barFalloff = SpectrumAnalyzer::Falloff::faster;
  changed.peakFalloff = SpectrumAnalyzer::Falloff::slower;
  changed.scopeStyle = Oscilloscope::Style::solid;
  EXPECT_EQ(VisualizerOptions::fromJSONText(changed.jsonText()), changed);

  // Three steps lead back to the start, so repeated calls visit every mode.
  EXPECT_EQ(VisualizerOptions::next(Mode::analyzer), Mode::oscilloscope);
  EXPECT_EQ(VisualizerOptions::next(Mode::oscilloscope), Mode::off);
  EXPECT_EQ(VisualizerOptions::next(Mode::off), Mode::analyzer);
}

TEST(VisualizerOptionsTest, DecodingTable) {
  // Four valid members without braces; the cases put mode and coloring before them and scopeStyle
  // after, so each such case has a single thing wrong or unusual.
  const std::string tail = R"("wideBands":true,"peaks":true,"barFalloff":2,"peakFalloff":1)";
  const struct {
    std::string text;
    bool decodes;
  } cases[] = {
      {R"({"mode":0,"coloring":0,)" + tail + "}", false},  // no "scopeStyle"
      {R"({"mode":3,"coloring":0,)" + tail + R"(,"scopeStyle":1})", false},
      {R"({"mode":-1,"coloring":0,)" + tail + R"(,"scopeStyle":1})", false},
      {R"({"mode":0,"coloring":0,"wideBands":1,"peaks":true,"barFalloff":2,"peakFalloff":1,"scopeStyle":1})", false},
      {R"({"mode":0,"coloring":0,"wideBands":true,"peaks":true,"barFalloff":"2","peakFalloff":1,"scopeStyle":1})", false},
      {R"({"mode":0,"coloring":0,"wideBands":true,"peaks":true,"barFalloff":2,"peakFalloff":1.5,"scopeStyle":1})", false},
      {R"({"mode":true,"coloring":0,)" + tail + R"(,"scopeStyle":1})", false},
      {R"([0,0,true,true,2,1,1])", false},
      {"null", false},
      {"{", false},
      {R"({"mode":0,"coloring":0,)" + tail + R"(,"scopeStyle":1,"extra":"x"})", true},
      {R"({"scopeStyle":1,"peakFalloff":1,"barFalloff":2,"peaks":true,"wideBands":true,"coloring":0,"mode":0})", true},
      {R"({"mode":0,"coloring":0,"wideBands":true,"peaks":true,"barFalloff":2.0,"peakFalloff":1,"scopeStyle":1})", true},
  };
  // Numbers must be whole but may be written as 2.0, while 1.5, "2" and true are refused. Unknown
  // keys and a different key order do no harm.
  for (const auto& c : cases) {
    const auto decoded = VisualizerOptions::fromJSONText(c.text);
    if (c.decodes) {
      // Every accepted text spells out the default values, so one comparison serves them all.
      EXPECT_EQ(decoded, VisualizerOptions()) << c.text;
    } else {
      // One bad member rejects the whole text; it is not replaced by its default.
      EXPECT_EQ(decoded, std::nullopt) << c.text;
    }
  }
}

}  // namespace
}  // namespace ondrel
