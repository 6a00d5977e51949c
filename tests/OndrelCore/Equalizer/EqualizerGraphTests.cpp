/*
 * Checks how gains become row numbers for drawing the equalizer curve, one row per column. Row 0
 * stands for +12 dB, 9 for 0 dB and 18 for -12 dB, and neighbouring bands lie 12 columns apart, so
 * ten bands need 9 * 12 + 1 = 109 columns.
 */
#include "OndrelCore/Equalizer/EqualizerGraph.h"

#include <gtest/gtest.h>

namespace ondrel {
namespace {

TEST(EqualizerGraph, UniformGainsGiveStraightRows) {
  const std::vector<std::pair<double, int>> cases = {{0, 9}, {12, 0}, {-12, 18}, {30, 0}, {-30, 18}};
  for (const auto& [gain, row] : cases) {
    EXPECT_EQ(EqualizerGraph::rows(std::vector<double>(10, gain)), std::vector<int>(109, row))
        << gain;
  }
}

TEST(EqualizerGraph, OneRaisedBandSwingsPastTheFlatKnots) {
  std::vector<double> gains(10, 0);
  gains[4] = 12;
  std::vector<int> expected(109, 9);
  // Band 4 lies at column 4 * 12 = 48, and the whole picture is symmetrical about it.
  for (int c = 46; c <= 50; ++c) expected[c] = 0;
  const int left[] = {8, 7, 7, 6, 5, 4, 3, 2, 1};   // columns 37...45
  const int right[] = {1, 2, 3, 4, 5, 6, 7, 7, 8};  // columns 51...59
  for (int i = 0; i < 9; ++i) {
    expected[37 + i] = left[i];
    expected[51 + i] = right[i];
  }
  // The smooth curve dips below 0 dB between bands 2 and 3, and again between 5 and 6, though all
  // four are flat.
  for (int c = 27; c <= 35; ++c) expected[c] = 10;
  for (int c = 61; c <= 69; ++c) expected[c] = 10;
  EXPECT_EQ(EqualizerGraph::rows(gains), expected);

  gains[4] = 40;  // beyond the range: drawn as +12 dB
  EXPECT_EQ(EqualizerGraph::rows(gains), expected);
}

TEST(EqualizerGraph, TwoBands) {
  // Two bands give a straight line with halves rounded up: column 2 is 1.5, drawn at 2.
  EXPECT_EQ(EqualizerGraph::rows({12, 0}),
            (std::vector<int>{0, 1, 2, 2, 3, 4, 5, 5, 6, 7, 8, 8, 9}));
}

TEST(EqualizerGraph, FewerThanTwoBandsStayInRange) {
  EXPECT_EQ(EqualizerGraph::rows({}), std::vector<int>(109, 9));
  EXPECT_EQ(EqualizerGraph::rows({12}), std::vector<int>{0});
  EXPECT_EQ(EqualizerGraph::rows({-5}), std::vector<int>{13});
  // Any other count spans (count - 1) * 12 + 1 columns, every row within the graph.
  for (std::size_t n = 2; n <= 14; ++n) {
    std::vector<double> gains(n);
    for (std::size_t i = 0; i < n; ++i) gains[i] = (i % 2 ? 12.0 : -12.0);
    const auto rows = EqualizerGraph::rows(gains);
    ASSERT_EQ(rows.size(), (n - 1) * 12 + 1);
    for (int row : rows) {
      EXPECT_GE(row, 0);
      EXPECT_LE(row, 18);
    }
  }
}

TEST(EqualizerGraph, PreampRow) {
  // Runs opposite to the curve's rows: 5 dB gives (5 + 12) * 0.75 = 12.75, so 13.
  const std::vector<std::pair<double, int>> cases = {
      {-12, 0}, {-20, 0}, {-5, 5}, {0, 9}, {5, 13}, {12, 18}, {20, 18}};
  for (const auto& [gain, row] : cases) EXPECT_EQ(EqualizerGraph::preampRow(gain), row) << gain;
}

}  // namespace
}  // namespace ondrel
