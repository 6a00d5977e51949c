/*
 * Feeds made-up sample windows to Oscilloscope::columns and compares the result with exact
 * columns. The first two numbers of a column are the first and last row it covers, the third
 * selects its colour. At full size a level y from 0 to 15 lands on row y + 2, so silence (y 7) is
 * row 9; the shaded size uses rows 0 to 4 with silence on row 2. Column c reads sample 7c in both
 * sizes, and the inputs are built around that step.
 */
#include "OndrelCore/Visualizer/Oscilloscope.h"

#include <gtest/gtest.h>

#include <vector>

namespace ondrel {
namespace oscilloscope_tests {

using Column = Oscilloscope::Column;
using Style = Oscilloscope::Style;

// 1024 samples in which column c (sample 7c) reads values[c % values.size()].
std::vector<float> perColumn(const std::vector<float>& values) {
  std::vector<float> samples(1024, 0.0f);
  // The samples in between stay 0, so a column that read one of them would come out as silence.
  for (std::size_t c = 0; 7 * c < 576; ++c) samples[7 * c] = values[c % values.size()];
  return samples;
}

TEST(OscilloscopeTest, SilenceAndShortInput) {
  // Too short an input gives no columns at all, not a padded trace.
  EXPECT_TRUE(Oscilloscope::columns(std::vector<float>(575, 0.0f), Style::dots, VisualizerSize::full).empty());
  const std::vector<float> zeros(1024, 0.0f);
  EXPECT_EQ(Oscilloscope::columns(zeros, Style::dots, VisualizerSize::full),
            std::vector<Column>(75, Column{9, 9, 0}));
  EXPECT_EQ(Oscilloscope::columns(zeros, Style::dots, VisualizerSize::shade),
            std::vector<Column>(38, Column{2, 2, 0}));
  // Only the last 1024 samples count.
  std::vector<float> longer(1100, 0.0f);
  // 1100 - 1024 = 76, so the loud samples end exactly where the window begins; a window starting
  // one sample early would show a 1 in column 0.
  std::fill(longer.begin(), longer.begin() + 76, 1.0f);
  EXPECT_EQ(Oscilloscope::columns(longer, Style::dots, VisualizerSize::full),
            std::vector<Column>(75, Column{9, 9, 0}));
}

TEST(OscilloscopeTest, SquareWaveAsLines) {
  std::vector<float> square(1024);
  for (std::size_t n = 0; n < square.size(); ++n) square[n] = (n / 7) % 2 == 0 ? 1.0f : -1.0f;
  const std::vector<Column> full = Oscilloscope::columns(square, Style::lines, VisualizerSize::full);
  ASSERT_EQ(full.size(), 75u);
  EXPECT_EQ(full[0], (Column{17, 17, 4}));  // y 15, its own predecessor
  for (std::size_t c = 1; c < full.size(); ++c) {
    // A falling step from y 15 to 0 covers both ends, rows 2 to 17. A rising one leaves out its
    // predecessor's row 2 and starts at 3.
    EXPECT_EQ(full[c], (c % 2 == 1 ? Column{2, 17, 3} : Column{3, 17, 4})) << c;
  }
  const std::vector<Column> shade = Oscilloscope::columns(square, Style::lines, VisualizerSize::shade);
  ASSERT_EQ(shade.size(), 38u);
  EXPECT_EQ(shade[0], (Column{4, 4, 0}));
  for (std::size_t c = 1; c < shade.size(); ++c) EXPECT_EQ(shade[c], (Column{0, 4, 0})) << c;
}

TEST(OscilloscopeTest, SolidRunsFromTheCentreLine) {
  // Columns read +1 (row 15 / 4), -1 (row 0 / 0), silence (row 7 / 2) and 0.25 (row 11 / 3).
  const std::vector<float> samples = perColumn({1.0f, -1.0f, 0.0f, 0.25f});
  const std::vector<Column> full = Oscilloscope::columns(samples, Style::solid, VisualizerSize::full);
  // Runs above the centre start at row 10 and leave out the centre row 9; runs below it include
  // row 9.
  const std::vector<Column> fullExpected = {{10, 17, 4}, {2, 9, 3}, {9, 9, 0}, {10, 13, 2}, {10, 17, 4}};
  EXPECT_EQ(std::vector<Column>(full.begin(), full.begin() + 5), fullExpected);
  const std::vector<Column> shade = Oscilloscope::columns(samples, Style::solid, VisualizerSize::shade);
  // Columns 0 and 4 both read +1, yet the first shaded column holds just its own row 4, while
  // column 4 runs from the centre row 2.
  const std::vector<Column> shadeExpected = {{4, 4, 0}, {0, 2, 0}, {2, 2, 0}, {2, 3, 0}, {2, 4, 0}};
  EXPECT_EQ(std::vector<Column>(shade.begin(), shade.begin() + 5), shadeExpected);

  EXPECT_EQ(Oscilloscope::styleFromRawValue(3), std::nullopt);
  for (Style style : Oscilloscope::allStyles) {
    EXPECT_EQ(Oscilloscope::styleFromRawValue(Oscilloscope::rawValue(style)), style);
  }
}

}  // namespace oscilloscope_tests
}  // namespace ondrel
