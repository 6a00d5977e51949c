/*
 * Compares the layout constants and slider geometries with separately entered tables, then checks
 * the conversions between a fraction and a thumb position. Constants of different types are
 * flattened to lists of doubles, so one map and one loop can compare them by name. The conversion
 * tests go both ways: sliders return whole pixels, while equalizer thumbs keep fractional
 * positions. The equalizer bands are checked on their own, since the tables do not hold them.
 */
#include "OndrelCore/Skin/Layout.h"

#include <gtest/gtest.h>

#include "OndrelCore/Skin/GeometryPrinting.h"

#include <map>
#include <string>
#include <vector>

#include "OndrelCore/Skin/ExpectedLayout.h"

namespace ondrel {
namespace {

// These overloads fix the order of the numbers, which must match the order used in the expected
// table.
std::vector<double> values(const Rect& r) { return {r.x, r.y, r.width, r.height}; }
std::vector<double> values(const Point& p) { return {p.x, p.y}; }
std::vector<double> values(const Size& s) { return {s.width, s.height}; }
// The braces make a list with the one element v, not a vector of v elements.
std::vector<double> values(double v) { return {v}; }
// Takes the lists of x positions, whatever their length.
template <std::size_t N>
std::vector<double> values(const std::array<double, N>& xs) { return {xs.begin(), xs.end()}; }

// Writes the name once and uses it as both key and value: Main::titleBar gives the key
// "Main::titleBar" and the numbers of Layout::Main::titleBar, so the two cannot drift apart.
#define LAYOUT_ENTRY(name) {#name, values(Layout::name)}

TEST(LayoutTest, EveryConstantMatchesTheSecondReading) {
  namespace L = Layout;
  // A new layout constant needs an entry here as well as a row in the expected table. A key
  // entered twice is kept once, which then shows up as a wrong size.
  const std::map<std::string, std::vector<double>> actual{
      {"mainWindowSize", values(L::mainWindowSize)},
      {"shadeHeight", values(L::shadeHeight)},
      LAYOUT_ENTRY(Main::titleBar),      LAYOUT_ENTRY(Main::options),
      LAYOUT_ENTRY(Main::minimize),      LAYOUT_ENTRY(Main::shade),
      LAYOUT_ENTRY(Main::close),         LAYOUT_ENTRY(Main::clutterBar),
      LAYOUT_ENTRY(Main::clutterO),      LAYOUT_ENTRY(Main::clutterA),
      LAYOUT_ENTRY(Main::clutterI),      LAYOUT_ENTRY(Main::clutterD),
      LAYOUT_ENTRY(Main::clutterV),      LAYOUT_ENTRY(Main::playState),
      LAYOUT_ENTRY(Main::workIndicator), LAYOUT_ENTRY(Main::time),
      LAYOUT_ENTRY(Main::timeDigitX),    LAYOUT_ENTRY(Main::minus),
      LAYOUT_ENTRY(Main::minusEx),       LAYOUT_ENTRY(Main::visualizer),
      LAYOUT_ENTRY(Main::marquee),       LAYOUT_ENTRY(Main::kbps),
      LAYOUT_ENTRY(Main::khz),           LAYOUT_ENTRY(Main::mono),
      LAYOUT_ENTRY(Main::stereo),        LAYOUT_ENTRY(Main::volume),
      LAYOUT_ENTRY(Main::balance),       LAYOUT_ENTRY(Main::equalizer),
      LAYOUT_ENTRY(Main::playlist),      LAYOUT_ENTRY(Main::position),
      LAYOUT_ENTRY(Main::previous),      LAYOUT_ENTRY(Main::play),
      LAYOUT_ENTRY(Main::pause),         LAYOUT_ENTRY(Main::stop),
      LAYOUT_ENTRY(Main::next),          LAYOUT_ENTRY(Main::eject),
      LAYOUT_ENTRY(Main::shuffle),       LAYOUT_ENTRY(Main::repeatButton),
      LAYOUT_ENTRY(Main::about),
      LAYOUT_ENTRY(MainShade::visualizer), LAYOUT_ENTRY(MainShade::time),
      LAYOUT_ENTRY(MainShade::timeGlyphX), LAYOUT_ENTRY(MainShade::previous),
      LAYOUT_ENTRY(MainShade::play),       LAYOUT_ENTRY(MainShade::pause),
      LAYOUT_ENTRY(MainShade::stop),       LAYOUT_ENTRY(MainShade::next),
      LAYOUT_ENTRY(MainShade::eject),      LAYOUT_ENTRY(MainShade::position),
      LAYOUT_ENTRY(Equalizer::titleBar),   LAYOUT_ENTRY(Equalizer::close),
      LAYOUT_ENTRY(Equalizer::shade),      LAYOUT_ENTRY(Equalizer::on),
      LAYOUT_ENTRY(Equalizer::autoButton), LAYOUT_ENTRY(Equalizer::presets),
      LAYOUT_ENTRY(Equalizer::graph),      LAYOUT_ENTRY(Equalizer::plus12),
      LAYOUT_ENTRY(Equalizer::zero),       LAYOUT_ENTRY(Equalizer::minus12),
      LAYOUT_ENTRY(Equalizer::preamp),     LAYOUT_ENTRY(Equalizer::thumbTravel),
      LAYOUT_ENTRY(EqualizerShade::volume), LAYOUT_ENTRY(EqualizerShade::balance),
  };
  const auto& expected = testing::expectedLayoutValues();
  // The loop below only finds expected rows that have no constant. Comparing the sizes first also
  // catches a constant that has no row.
  ASSERT_EQ(actual.size(), expected.size()) << "a constant is missing on one side";
  for (const auto& row : expected) {
    std::string name = row.name;
    // "Main.titleBar" becomes "Main::titleBar", while "shadeHeight" has no dot and stays as it is.
    if (auto dot = name.find('.'); dot != std::string::npos) name.replace(dot, 1, "::");
    auto it = actual.find(name);
    // Stops the test here, because the next line reads through the iterator.
    ASSERT_NE(it, actual.end()) << row.name;
    // Vectors are equal only if their lengths are too, so a row with a number too few also fails.
    EXPECT_EQ(it->second, row.values) << row.name;
  }
}

TEST(LayoutTest, EqualizerBandsStandEighteenApart) {
  // Listed as numbers, not computed from the step, so a wrong step or start cannot hide in a
  // shared formula.
  const double xs[] = {78, 96, 114, 132, 150, 168, 186, 204, 222, 240};
  // Must stop on a mismatch, since the loop indexes ten bands.
  ASSERT_EQ(Layout::Equalizer::bands.size(), 10u);
  for (std::size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(Layout::Equalizer::bands[i], (Rect{xs[i], 38, 14, 63})) << i;
  }
}

TEST(SliderGeometryTest, ConstantsMatchTheSecondReading) {
  const std::map<std::string, SliderGeometry> actual{
      {"volume", SliderGeometry::volume},
      {"balance", SliderGeometry::balance},
      {"position", SliderGeometry::position},
      {"shadePosition", SliderGeometry::shadePosition},
      {"shadeVolume", SliderGeometry::shadeVolume},
      {"shadeBalance", SliderGeometry::shadeBalance},
  };
  const auto& expected = testing::expectedSliders();
  ASSERT_EQ(actual.size(), expected.size());
  for (const auto& row : expected) {
    auto it = actual.find(row.name);
    ASSERT_NE(it, actual.end()) << row.name;
    EXPECT_EQ(it->second.trackWidth, row.trackWidth) << row.name;
    EXPECT_EQ(it->second.thumbWidth, row.thumbWidth) << row.name;
    // The travel is computed by the slider and compared with an entered number, which also checks
    // the subtraction.
    EXPECT_EQ(it->second.travel(), row.travel) << row.name;
  }
}

// Guards against a thumb that jumps by a pixel when its own position is read back. Dividing by the
// travel and multiplying again can be off by a tiny amount, which the rounding in thumbX has to
// absorb.
TEST(SliderGeometryTest, EveryWholePixelRoundTripsThroughItsFraction) {
  for (const auto& slider :
       {SliderGeometry::volume, SliderGeometry::balance, SliderGeometry::position,
        SliderGeometry::shadePosition, SliderGeometry::shadeVolume, SliderGeometry::shadeBalance}) {
    // Both ends count: a travel of 51 has the 52 positions 0 to 51.
    for (int p = 0; p <= slider.travel(); ++p) {
      double f = slider.fraction(p);
      EXPECT_GE(f, 0.0);
      EXPECT_LE(f, 1.0);
      EXPECT_EQ(slider.thumbX(f), p) << "track " << slider.trackWidth << " pixel " << p;
    }
  }
}

// A fraction is clamped to 0 to 1 and multiplied by the travel, so 1.7 ends at 51 and -0.2 at 0.
TEST(SliderGeometryTest, ThumbPositionsRoundHalfAwayAndClamp) {
  EXPECT_EQ(SliderGeometry::volume.thumbX(0.5), 26);  // 25.5 rounds up
  EXPECT_EQ(SliderGeometry::volume.thumbX(1.7), 51);
  EXPECT_EQ(SliderGeometry::volume.thumbX(-0.2), 0);
  EXPECT_EQ(SliderGeometry::balance.thumbX(0.5), 12);  // centre balance
  EXPECT_EQ(SliderGeometry::position.thumbX(0.5), 110);  // 109.5 rounds up
  EXPECT_EQ(SliderGeometry::shadeVolume.thumbX(0.5), 47);
}

TEST(SliderGeometryTest, FractionsClampAndAreNotRounded) {
  EXPECT_EQ(SliderGeometry::position.fraction(300), 1.0);
  EXPECT_EQ(SliderGeometry::position.fraction(-5), 0.0);
  // The position may lie between pixels: 109.5 of 219 is exactly one half.
  EXPECT_EQ(SliderGeometry::position.fraction(109.5), 0.5);
  EXPECT_DOUBLE_EQ(SliderGeometry::volume.fraction(10), 10.0 / 51.0);
}

// The vertical axis runs downwards, so fraction 1 is the top of the travel and 0 the bottom. The y
// is 38 + (1 - f) * 51, which gives 63.5 for 0.5 without rounding, and the x is one pixel inside
// the band.
TEST(LayoutTest, EqualizerThumbOriginAndItsInverse) {
  const Rect band0 = Layout::Equalizer::bands[0];
  EXPECT_EQ(Layout::Equalizer::thumbOrigin(band0, 0.5), (Point{79, 63.5}));
  EXPECT_EQ(Layout::Equalizer::thumbOrigin(band0, 1), (Point{79, 38}));
  EXPECT_EQ(Layout::Equalizer::thumbOrigin(band0, 2), (Point{79, 38}));
  EXPECT_EQ(Layout::Equalizer::thumbOrigin(band0, -1), (Point{79, 89}));
  EXPECT_EQ(Layout::Equalizer::thumbOrigin(band0, 0), (Point{79, 89}));

  const Rect preamp = Layout::Equalizer::preamp;
  EXPECT_EQ(Layout::Equalizer::thumbOrigin(preamp, 0.25), (Point{22, 38 + 38.25}));
  // The inverse clamps as well: positions above 38 give 1 and those below 89 give 0.
  EXPECT_EQ(Layout::Equalizer::fraction(preamp, 30), 1.0);
  EXPECT_EQ(Layout::Equalizer::fraction(preamp, 38), 1.0);
  EXPECT_EQ(Layout::Equalizer::fraction(preamp, 89), 0.0);
  EXPECT_EQ(Layout::Equalizer::fraction(preamp, 120), 0.0);
  EXPECT_EQ(Layout::Equalizer::fraction(preamp, 63.5), 0.5);
  for (int d = 0; d <= 51; ++d) {
    double f = Layout::Equalizer::fraction(preamp, 38 + d);
    // No rounding hides small errors here, so the comparison allows for the last bits of a double.
    EXPECT_DOUBLE_EQ(Layout::Equalizer::thumbOrigin(preamp, f).y, 38 + d) << d;
  }
}

}  // namespace
}  // namespace ondrel
