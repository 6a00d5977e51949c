/*
 * Checks the small building blocks of a preset: how two composites blend, how a hue becomes a
 * colour, how raw numbers map to wave modes, and when a preset's setup callback runs. The blend
 * test builds its inputs and its expected results with the same helper and compares them field by
 * field, so a new composite field has to be added to both helpers to be covered.
 */
#include "OndrelCore/Visualizer/Lumora/LumoPreset.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace ondrel {
namespace {

void expectComposite(const LumoComposite& actual, const LumoComposite& expected, const char* what) {
  SCOPED_TRACE(what);
  EXPECT_FLOAT_EQ(actual.gamma, expected.gamma);
  EXPECT_FLOAT_EQ(actual.echoAlpha, expected.echoAlpha);
  EXPECT_FLOAT_EQ(actual.echoZoom, expected.echoZoom);
  EXPECT_EQ(actual.echoOrient, expected.echoOrient);
  EXPECT_FLOAT_EQ(actual.brighten, expected.brighten);
  EXPECT_FLOAT_EQ(actual.darken, expected.darken);
  EXPECT_FLOAT_EQ(actual.solarize, expected.solarize);
  EXPECT_FLOAT_EQ(actual.invert, expected.invert);
}

// Derives four straight fields from one level, with different divisors, so that swapped fields
// would show. The derivation is linear: blending two levels and then building gives the same
// result as building two composites and blending them.
LumoComposite composite(float gamma, float echoAlpha, float echoZoom, std::int64_t echoOrient,
                        float level) {
  LumoComposite c;
  c.gamma = gamma;
  c.echoAlpha = echoAlpha;
  c.echoZoom = echoZoom;
  c.echoOrient = echoOrient;
  c.brighten = level;
  c.darken = level / 2;
  c.solarize = level / 3;
  c.invert = level / 4;
  return c;
}

TEST(LumoCompositeTest, MixedFollowsTheVisibleEcho) {
  struct Case {
    const char* name;
    LumoComposite start, other;
    float t;
    // Expected: the endpoint (0 = start, 1 = other) for the straight fields, and the echo.
    float expectedAlpha, expectedZoom;
    std::int64_t expectedOrient;
  };
  const LumoComposite a = composite(1.2f, 0.7f, 1.5f, 1, 0.2f);
  const LumoComposite sameFacing = composite(2.0f, 0.3f, 0.8f, 1, 0.8f);
  const LumoComposite otherFacing = composite(2.0f, 0.3f, 0.8f, 2, 0.8f);
  const LumoComposite startHidden = composite(1.2f, 0.0f, 1.5f, 1, 0.2f);
  const LumoComposite otherHidden = composite(2.0f, 0.0f, 0.8f, 2, 0.8f);
  const LumoComposite fullA = composite(1.2f, 1.0f, 1.5f, 1, 0.2f);
  const LumoComposite fullB = composite(2.0f, 1.0f, 0.8f, 2, 0.8f);
  // With one echo hidden, zoom still moves linearly (1.5 - 0.7 * 0.3 = 1.29) but the orientation
  // is the visible echo's throughout, and alpha fades from or to 0 (0.3 * 0.3 = 0.09). When both
  // are visible and face different ways, the first fades out by t 0.5, where zoom and orientation
  // jump while nothing shows, and the second then fades in.
  const std::vector<Case> cases = {
      {"same facing, t 0", a, sameFacing, 0, 0.7f, 1.5f, 1},
      {"same facing, t 1", a, sameFacing, 1, 0.3f, 0.8f, 1},
      {"start hidden, t 0", startHidden, otherFacing, 0, 0.0f, 1.5f, 2},
      {"start hidden, t 0.3", startHidden, otherFacing, 0.3f, 0.09f, 1.5f - 0.7f * 0.3f, 2},
      {"start hidden, t 1", startHidden, otherFacing, 1, 0.3f, 0.8f, 2},
      {"other hidden, t 0", a, otherHidden, 0, 0.7f, 1.5f, 1},
      {"other hidden, t 0.6", a, otherHidden, 0.6f, 0.28f, 1.5f - 0.7f * 0.6f, 1},
      {"other hidden, t 1", a, otherHidden, 1, 0.0f, 0.8f, 1},
      {"both visible, t 0.25", fullA, fullB, 0.25f, 0.5f, 1.5f, 1},
      {"both visible, t 0.5", fullA, fullB, 0.5f, 0.0f, 0.8f, 2},
      {"both visible, t 0", fullA, fullB, 0, 1.0f, 1.5f, 1},
      {"both visible, t 1", fullA, fullB, 1, 1.0f, 0.8f, 2},
  };
  for (const Case& c : cases) {
    const LumoComposite mixed = c.start.mixed(c.other, c.t);
    // The start inputs all have level 0.2 and the others 0.8, hence 0.2 + 0.6 * t; a case with
    // other levels would need its own term here.
    LumoComposite expected = composite(c.start.gamma + (c.other.gamma - c.start.gamma) * c.t,
                                       c.expectedAlpha, c.expectedZoom, c.expectedOrient,
                                       0.2f + 0.6f * c.t);
    expectComposite(mixed, expected, c.name);
  }
}

TEST(LumoHSVTest, AgreesWithPythonColorsys) {
  // (h, s, v) and colorsys.hsv_to_rgb(h - floor(h), s, v), computed by python3.
  struct Row {
    float h, s, v;
    double r, g, b;
  };
  const Row rows[] = {
#include "LumoHSVTable.inc"
  };
  for (const Row& row : rows) {
    const LumoColor c = lumoHSV(row.h, row.s, row.v, 0.25f);
    EXPECT_NEAR(c.red, row.r, 1e-6) << row.h << " " << row.s << " " << row.v;
    EXPECT_NEAR(c.green, row.g, 1e-6) << row.h << " " << row.s << " " << row.v;
    EXPECT_NEAR(c.blue, row.b, 1e-6) << row.h << " " << row.s << " " << row.v;
    EXPECT_EQ(c.alpha, 0.25f);
  }
  // A hue of 1.25 wraps to 0.25, which is 1.5 sixths of the circle: halfway from yellow to green,
  // so red is 0.5.
  EXPECT_EQ(lumoHSV(1.25f, 1, 1, 0.5f), (LumoColor{0.5f, 1, 0, 0.5f}));
  EXPECT_EQ(lumoHSV(0.25f, 1, 1, 0.5f), (LumoColor{0.5f, 1, 0, 0.5f}));
  // Without saturation the hue must not matter, even when negative or above 1.
  for (const float h : {-3.7f, 0.0f, 0.4f, 0.999f, 12.5f}) {
    EXPECT_EQ(lumoHSV(h, 0, 0.7f, 1), (LumoColor{0.7f, 0.7f, 0.7f, 1})) << h;
  }
}

TEST(LumoWaveTest, ModesFromRawValues) {
  EXPECT_EQ(LumoWave::modeFromRawValue(6), std::nullopt);
  EXPECT_EQ(LumoWave::modeFromRawValue(-1), std::nullopt);
  const LumoWave::Mode expected[] = {LumoWave::Mode::circle, LumoWave::Mode::scatter,
                                     LumoWave::Mode::line,   LumoWave::Mode::doubleLine,
                                     LumoWave::Mode::spiral, LumoWave::Mode::burst};
  // Stops the test here on a wrong size, since the loop indexes allCases up to 5.
  ASSERT_EQ(LumoWave::allCases.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(LumoWave::allCases[i], expected[i]);
    EXPECT_EQ(LumoWave::rawValue(expected[i]), static_cast<std::int64_t>(i));
    EXPECT_EQ(LumoWave::modeFromRawValue(static_cast<std::int64_t>(i)), expected[i]);
  }
}

TEST(LumoPresetTest, SetupRunsOnceOnTheDefaults) {
  int calls = 0;
  const LumoPreset preset("Test", [&](LumoParams& p) {
    ++calls;
    EXPECT_EQ(p.decay, 0.98f);
    p.decay = 0.5f;
  }, {});
  // Nothing but the constructor has run yet, so the setup callback is called during construction.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(preset.name(), "Test");
  EXPECT_EQ(preset.params.decay, 0.5f);
  EXPECT_FALSE(preset.vertex);
  // The nearest float to pi lies slightly above it; this constant is the float just below, which
  // the next check pins down.
  EXPECT_EQ(lumoPi, 3.1415925f);
  EXPECT_LT(lumoPi, 3.14159265f);
  EXPECT_EQ(lumoQuarterPi, 0.7853981f);
}

}  // namespace
}  // namespace ondrel
