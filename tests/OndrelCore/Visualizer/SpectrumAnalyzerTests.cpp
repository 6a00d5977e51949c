/*
 * Drives SpectrumAnalyzer with a 1 kHz tone followed by silence and checks the columns it returns,
 * the stored values behind them and the band tables. The analyzer carries its falling bars and
 * peaks from one update to the next, so the order and number of update calls decide every expected
 * value after the first. Checks that need a known starting state therefore build a new analyzer.
 */
#include "OndrelCore/Visualizer/SpectrumAnalyzer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace ondrel {
namespace spectrum_analyzer_tests {

using Column = SpectrumAnalyzer::Column;
using Falloff = SpectrumAnalyzer::Falloff;

std::vector<float> tone1kHz() {
  std::vector<float> v(1024);
  for (std::size_t n = 0; n < v.size(); ++n) {
    // The window holds 1000 * 1024 / 44100 = 23.2 periods, so the tone does not close on a whole
    // cycle.
    v[n] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000 * static_cast<double>(n) / 44100));
  }
  return v;
}

const std::vector<float> silence(1024, 0.0f);

// Columns first..last lit with `bar` and `peak`, gaps every fourth, everything else dark.
std::vector<Column> expectedColumns(std::size_t count, std::size_t first, std::size_t last,
                                    std::int64_t bar, std::optional<std::int64_t> peak) {
  std::vector<Column> columns(count);
  for (std::size_t i = 0; i < count; ++i) {
    // A gap column can still carry values: the lit range 24 to 27 ends on 27, which is a gap
    // because 27 % 4 is 3.
    columns[i].isGap = i % 4 == 3;
    if (i >= first && i <= last) {
      columns[i].bar = bar;
      columns[i].peak = peak;
    }
  }
  return columns;
}

TEST(SpectrumAnalyzerTest, ToneLightsItsBandThenBarsAndPeakFall) {
  SpectrumAnalyzer analyzer(VisualizerSize::full);
  EXPECT_EQ(analyzer.update(tone1kHz()), expectedColumns(75, 24, 27, 13, 14));
  std::int64_t stored = analyzer.peaksForTesting()[24];
  EXPECT_EQ(stored, 3837);

  const std::int64_t bars[] = {12, 12, 11, 10, 9, 9};
  // The drop per update grows from 3 to 5, so the peak speeds up as it falls: 3837 loses 25 over
  // these six updates and ends at 3812. Since `stored` is refreshed on each pass, every entry is
  // the drop of a single update.
  const std::int64_t falls[] = {3, 4, 4, 4, 5, 5};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(analyzer.update(silence), expectedColumns(75, 24, 27, bars[i], 13)) << "update " << i;
    EXPECT_EQ(stored - analyzer.peaksForTesting()[24], falls[i]) << "update " << i;
    stored = analyzer.peaksForTesting()[24];
  }

  // The marker keeps stepping down and goes once its stored value is below one row.
  std::optional<std::int64_t> marker = 13;
  // The loop above already made six silent updates, so the final 51 counts from the tone and means
  // 45 passes here.
  int silentUpdates = 6;
  while (marker) {
    const std::vector<Column> columns = analyzer.update(silence);
    ++silentUpdates;
    // A marker that has gone counts as 0, so vanishing passes as one more step down.
    ASSERT_LE(columns[24].peak.value_or(0), *marker);
    marker = columns[24].peak;
    // Ends the test if the marker never goes, instead of looping forever.
    ASSERT_LT(silentUpdates, 200);
  }
  EXPECT_EQ(silentUpdates, 51);

  SpectrumAnalyzer shade(VisualizerSize::shade);
  EXPECT_EQ(shade.update(tone1kHz()), expectedColumns(37, 12, 15, 5, 6));
}

TEST(SpectrumAnalyzerTest, Rules) {
  SpectrumAnalyzer full(VisualizerSize::full);
  // With first 1 and last 0 the lit range is empty, so just the gap flags are set.
  EXPECT_EQ(full.update(silence), expectedColumns(75, 1, 0, 0, std::nullopt));  // 74 is no gap
  EXPECT_EQ(full.maxBar(), 13);
  SpectrumAnalyzer shade(VisualizerSize::shade);
  EXPECT_EQ(shade.update(silence).size(), 37u);
  EXPECT_EQ(shade.maxBar(), 5);

  // A bar held at 15 falls by the chosen rows per update once the input stops.
  for (const auto& [falloff, expected] :
       {std::pair{Falloff::faster, std::vector<float>{15, 13, 11, 9, 7}},
        std::pair{Falloff::slower, std::vector<float>{15, 14.8125f, 14.625f, 14.4375f, 14.25f}}}) {
    SpectrumAnalyzer analyzer(VisualizerSize::full);
    analyzer.wideBands = false;
    analyzer.barFalloff = falloff;
    analyzer.update(tone1kHz());
    // Each value is checked before the next silent update, so the leading 15 is the state right
    // after the tone. Faster then takes 2 rows per update and slower 0.1875, both exact in binary,
    // which allows comparing floats for equality.
    for (float value : expected) {
      EXPECT_EQ(analyzer.falloffForTesting()[25], value);
      analyzer.update(silence);
    }
  }

  // Switching wide bands between updates leaves the falling bars where they were.
  SpectrumAnalyzer analyzer(VisualizerSize::full);
  analyzer.update(tone1kHz());
  const auto before = analyzer.falloffForTesting();
  analyzer.wideBands = false;
  analyzer.update(silence);
  for (std::size_t i = 0; i < 75; ++i) {
    // 0.75 row is the fall per update at the default bar falloff, and a bar stops at 0 instead of
    // going negative.
    EXPECT_EQ(analyzer.falloffForTesting()[i], std::max(0.0f, before[i] - 0.75f)) << i;
  }

  EXPECT_EQ(SpectrumAnalyzer::falloffFromRawValue(5), std::nullopt);
  EXPECT_EQ(SpectrumAnalyzer::falloffFromRawValue(-1), std::nullopt);
  for (Falloff falloff : SpectrumAnalyzer::allFalloffs) {
    EXPECT_EQ(SpectrumAnalyzer::falloffFromRawValue(SpectrumAnalyzer::rawValue(falloff)), falloff);
  }
}

TEST(SpectrumAnalyzerTest, BandTables) {
  const struct {
    VisualizerSize size;
    std::size_t column;
    std::int64_t low, high;
    float t;
  } rows[] = {
      {VisualizerSize::full, 0, 0, 1, 0.91f},       {VisualizerSize::full, 1, 1, 2, 0.6115f},
      {VisualizerSize::full, 10, 8, 9, 0.3291f},    {VisualizerSize::full, 37, 43, 44, 0.5859f},
      {VisualizerSize::full, 60, 180, 181, 0.4245f}, {VisualizerSize::full, 73, 473, 474, 0.6207f},
      {VisualizerSize::full, 74, 511, 511, 0.91f},  {VisualizerSize::shade, 1, 2, 3, 0.2471f},
      {VisualizerSize::shade, 36, 330, 331, 0.7930f}, {VisualizerSize::shade, 39, 511, 511, 0.91f},
  };
  EXPECT_EQ(SpectrumAnalyzer::bins(VisualizerSize::full).size(), 75u);
  // The shaded table has 40 bands although an update returns 37 columns, so row 39 below can be
  // looked up here but never appears as a column.
  EXPECT_EQ(SpectrumAnalyzer::bins(VisualizerSize::shade).size(), 40u);
  for (const auto& row : rows) {
    const auto& band = SpectrumAnalyzer::bins(row.size)[row.column];
    const std::string where = (row.size == VisualizerSize::full ? "full " : "shade ") + std::to_string(row.column);
    EXPECT_EQ(band.low, row.low) << where;
    EXPECT_EQ(band.high, row.high) << where;
    // The expected fractions are written to four decimals, so the tolerance is half a unit of the
    // last one.
    EXPECT_NEAR(band.t, row.t, 0.00005) << where;
  }
}

}  // namespace spectrum_analyzer_tests
}  // namespace ondrel
