/*
 * Checks the equalizer's settings, its presets, their JSON form and the conversions for the
 * sliders. The constructor and the edits bring values into -12...12 dB, whereas reading JSON keeps
 * whatever numbers it finds, so a value that was read may hold odd band counts or gains until it
 * is edited. The preset table is checked twice, as gains and as the bytes the EQF writer makes of
 * them.
 */
#include "OndrelCore/Equalizer/EQFFile.h"
#include "OndrelCore/Equalizer/Equalizer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace ondrel {
namespace {

TEST(EqualizerLevels, LevelScaleMatchesTheCheckedValues) {
  // The scale has 63 equal steps over 24 dB: level 48 is -12 + 47 * 24 / 63 = 5.9048. Levels below
  // 1 or above 64 take the value at the nearer end.
  const std::vector<std::pair<int, double>> cases = {
      {1, -12.0},     {64, 12.0},     {0, -12.0},     {-5, -12.0},    {65, 12.0},
      {32, -0.1905},  {33, 0.1905},   {14, -7.0476},  {16, -6.2857},  {20, -4.7619},
      {24, -3.2381},  {40, 2.8571},   {48, 5.9048},   {50, 6.6667},   {60, 10.4762}};
  for (const auto& [level, dB] : cases) {
    EXPECT_NEAR(Equalizer::gainForLevel(level), dB, 5e-5) << "level " << level;
  }
  // The ends must be exact, since clamped gains are compared with them for equality.
  EXPECT_EQ(Equalizer::gainForLevel(1), -12.0);
  EXPECT_EQ(Equalizer::gainForLevel(64), 12.0);
}

TEST(EqualizerPresets, BuiltInPresetsFollowTheTable) {
  const auto& presets = EqualizerPreset::builtIn();
  // The order matters as well as the names, because the checks below pick presets by index.
  const char* names[] = {"Classical", "Club", "Dance", "Laptop speakers/headphones", "Large hall", "Party",
                         "Pop", "Reggae", "Rock", "Soft", "Ska", "Full Bass", "Soft Rock", "Full Treble",
                         "Full Bass & Treble", "Live", "Techno"};
  ASSERT_EQ(presets.size(), std::size(names));
  for (std::size_t i = 0; i < presets.size(); ++i) {
    EXPECT_EQ(presets[i].name, names[i]);
    EXPECT_EQ(presets[i].bands.size(), 10u) << names[i];
    EXPECT_NEAR(presets[i].preamp, 0.1905, 5e-5) << names[i];
  }
  // Some levels of the table, with their gains as the table's check values give them, and the
  // value bytes an EQF file holds for them (64 - level).
  const struct {
    std::size_t preset, band;
    double dB;
    unsigned char eqfByte;
  } checks[] = {{0, 9, -6.2857, 48},  {2, 0, 5.9048, 16},  {2, 6, -4.7619, 44}, {3, 0, 2.8571, 24},
                {8, 7, 6.6667, 14},   {11, 8, -7.0476, 50}, {13, 9, 10.4762, 4}, {15, 0, -3.2381, 40}};
  const std::vector<std::uint8_t> eqf = EQFFile::data(presets);
  for (const auto& c : checks) {
    SCOPED_TRACE(std::string(names[c.preset]) + " band " + std::to_string(c.band));
    EXPECT_NEAR(presets[c.preset].bands[c.band], c.dB, 5e-5);
    // Skips the header, the earlier records and this record's name field: preset 8, band 7 is at
    // 31 + 2144 + 257 + 7 = 2439.
    EXPECT_EQ(eqf.at(31 + 268 * c.preset + 257 + c.band), c.eqfByte);
  }
  EXPECT_EQ(&EqualizerPreset::builtIn(), &presets);  // built once

  // Flat is separate from the built-in list and uses exactly 0 dB, where the built-in presets have
  // a preamp of 0.1905.
  const EqualizerPreset& flat = EqualizerPreset::flat();
  EXPECT_EQ(flat.name, "Flat");
  EXPECT_EQ(flat.bands, std::vector<double>(10, 0.0));
  EXPECT_EQ(flat.preamp, 0.0);
}

TEST(Equalizer, ConstructorAndEditsClampAndKeepTenBands) {
  // Twelve bands are cut to the first ten, and the preamp of 13 is held to 12.
  Equalizer twelve({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 13, false, true);
  EXPECT_EQ(twelve.bands, (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(twelve.preamp, 12);
  EXPECT_FALSE(twelve.isEnabled);
  EXPECT_TRUE(twelve.isAuto);

  // Missing bands are filled with 0 dB, and the given ones are clamped.
  Equalizer three({15, -20, 3}, -13, true, false);
  EXPECT_EQ(three.bands, (std::vector<double>{12, -12, 3, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(three.preamp, -12);

  Equalizer eq;
  EXPECT_EQ(eq, Equalizer({}, 0, true, false));
  // An index outside 0...9 changes nothing and raises no error.
  eq.setBand(10, 5);
  eq.setBand(-1, 5);
  EXPECT_EQ(eq, Equalizer());
  eq.setBand(9, 30);
  EXPECT_EQ(eq.bands[9], 12);
  eq.setPreamp(-40);
  EXPECT_EQ(eq.preamp, -12);

  EqualizerPreset five("Five", {1, 20, -3, -30, 0.5}, 14);
  eq.isEnabled = false;
  // Applying a preset clamps its gains but takes over its band count, so five bands remain here
  // until setAllBands brings back ten. Whether the equalizer is enabled is left alone.
  eq.apply(five);
  EXPECT_EQ(eq.bands, (std::vector<double>{1, 12, -3, -12, 0.5}));
  EXPECT_EQ(eq.preamp, 12);
  EXPECT_FALSE(eq.isEnabled);
  EXPECT_FALSE(eq.isAuto);
  eq.setAllBands(-15);
  EXPECT_EQ(eq.bands, std::vector<double>(10, -12));

  // The snapshot carries the clamped preamp of 12, not the 14 the preset asked for.
  const EqualizerPreset copy = eq.preset("Mine");
  EXPECT_EQ(copy, EqualizerPreset("Mine", std::vector<double>(10, -12), 12));
}

TEST(Equalizer, EqualityNeedsSameBandCount) {
  Equalizer a;
  Equalizer b = a;
  // An extra band at 0 dB makes the values unequal although the first ten agree; matching a
  // preset, by contrast, ignores surplus bands.
  b.bands.push_back(0);
  EXPECT_NE(a, b);
  b = a;
  b.isAuto = true;
  EXPECT_NE(a, b);
}

TEST(Equalizer, JSONKeysInOrderAndValuesReadAsTheyAre) {
  Equalizer eq({1.5, -2}, 3, false, true);
  // Compared as text, which fixes the key order, the ten padded bands and the form of whole
  // numbers, such as 3.0.
  EXPECT_EQ(eq.jsonText(),
            R"({"bands":[1.5,-2.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0],"preamp":3.0,)"
            R"("isEnabled":false,"isAuto":true})");
  EXPECT_EQ(Equalizer::fromJSONText(eq.jsonText()), eq);

  // Read values are kept: two bands, preamp 30, no clamping; other keys are ignored.
  auto read = Equalizer::fromJSONText(
      R"({"isAuto":false,"extra":1,"bands":[1,2],"preamp":30,"isEnabled":true})");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->bands, (std::vector<double>{1, 2}));
  EXPECT_EQ(read->preamp, 30);
  EXPECT_TRUE(read->isEnabled);
  EXPECT_FALSE(read->isAuto);
  // Written back in the fixed key order with the unclamped values.
  EXPECT_EQ(read->jsonText(), R"({"bands":[1.0,2.0],"preamp":30.0,"isEnabled":true,"isAuto":false})");

  // Out-of-range band counts are fixed by the next edit of all bands.
  read->setAllBands(0);
  EXPECT_EQ(read->bands.size(), 10u);

  // All four keys are required with the right types, and 1 does not pass for true. Malformed text
  // gives an empty result instead of an exception.
  const char* bad[] = {
      R"({"bands":[1,2],"preamp":0,"isEnabled":true})",                 // no isAuto
      R"({"preamp":0,"isEnabled":true,"isAuto":false})",                // no bands
      R"({"bands":"1,2","preamp":0,"isEnabled":true,"isAuto":false})",  // bands not an array
      R"({"bands":[1,"2"],"preamp":0,"isEnabled":true,"isAuto":false})",
      R"({"bands":[1,null],"preamp":0,"isEnabled":true,"isAuto":false})",
      R"({"bands":[],"preamp":"0","isEnabled":true,"isAuto":false})",
      R"({"bands":[],"preamp":0,"isEnabled":1,"isAuto":false})",
      R"({"bands":[],"preamp":0,"isEnabled":true,"isAuto":null})",
      R"([1,2,3])",
      R"({"bands":[],"preamp":0,"isEnabled":true,"isAuto":false)",
      "",
  };
  for (const char* text : bad) EXPECT_FALSE(Equalizer::fromJSONText(text).has_value()) << text;
}

TEST(EqualizerPresets, MatchingFindsTheFirstPresetWithinTolerance) {
  EXPECT_EQ(EqualizerPreset::matching(Equalizer())->name, "Flat");
  for (const EqualizerPreset& preset : EqualizerPreset::builtIn()) {
    Equalizer eq;
    eq.apply(preset);
    auto found = EqualizerPreset::matching(eq);
    ASSERT_TRUE(found.has_value()) << preset.name;
    // Getting the same preset back also shows that no preset tried earlier lies within the
    // tolerance of a later one.
    EXPECT_EQ(*found, preset);
  }

  Equalizer eq;
  eq.setBand(3, 0.01);  // exactly 0.01 away: no match
  EXPECT_FALSE(EqualizerPreset::matching(eq).has_value());
  // A difference must be under 0.01 dB, so 0.0099 still matches, in either direction.
  eq.setBand(3, -0.0099);
  EXPECT_EQ(EqualizerPreset::matching(eq)->name, "Flat");
  eq = Equalizer();
  eq.setPreamp(0.01);
  EXPECT_FALSE(EqualizerPreset::matching(eq).has_value());
  eq.setPreamp(Equalizer::gainForLevel(33));  // flat bands, built-in preamp: nothing
  EXPECT_FALSE(EqualizerPreset::matching(eq).has_value());

  // Only indices present in both arrays are compared; the flags play no part.
  Equalizer shortValue = *Equalizer::fromJSONText(
      R"({"bands":[0,0],"preamp":0,"isEnabled":false,"isAuto":true})");
  // The value comes from JSON because the constructor would have padded it to ten bands.
  EXPECT_EQ(EqualizerPreset::matching(shortValue)->name, "Flat");
}

TEST(Equalizer, SliderFractionsAndLabels) {
  // The fraction is (gain + 12) / 24, held to 0...1: 6 dB gives 18 / 24 = 0.75.
  const std::vector<std::pair<double, double>> toFraction = {
      {-12, 0}, {-30, 0}, {0, 0.5}, {12, 1}, {40, 1}, {6, 0.75}};
  for (const auto& [gain, fraction] : toFraction) EXPECT_EQ(Equalizer::fraction(gain), fraction);
  // The inverse clamps as well: 0.25 gives -12 + 6 = -6, and 3 is treated as 1.
  const std::vector<std::pair<double, double>> toGain = {
      {0, -12}, {-1, -12}, {0.5, 0}, {1, 12}, {3, 12}, {0.25, -6}};
  for (const auto& [fraction, gain] : toGain) EXPECT_EQ(Equalizer::gain(fraction), gain);

  const char* labels[] = {"60HZ", "170HZ", "310HZ", "600HZ", "1KHZ",
                          "3KHZ", "6KHZ",  "12KHZ", "14KHZ", "16KHZ"};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(Equalizer::label(i), labels[i]);
}

}  // namespace
}  // namespace ondrel
