// Samples that are not finite, or so large that the transform overflows, must still give
// well-formed columns and pictures.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "OndrelCore/Visualizer/Oscilloscope.h"
#include "OndrelCore/Visualizer/SpectrumAnalyzer.h"
#include "OndrelCore/Visualizer/VisualizerRenderer.h"

namespace ondrel {
namespace {

constexpr VisualizerSize sizes[] = {VisualizerSize::full, VisualizerSize::shade};

std::string nameOf(VisualizerSize size) { return size == VisualizerSize::full ? "full" : "shade"; }

// An ASSERT leaves only this helper, so the calling test goes on with its next case after a
// failure. The text in where is what tells the many combinations of block and size apart.
void expectWellFormed(const VisualizerRenderer::Grid& grid, VisualizerSize size, const std::string& where) {
  ASSERT_EQ(grid.size(), static_cast<std::size_t>(width(size) * height(size))) << where;
  for (const auto& entry : grid) {
    ASSERT_TRUE(entry.has_value()) << where;
    ASSERT_GE(*entry, 0) << where;
    ASSERT_LE(*entry, 23) << where;
  }
}

TEST(HugeSampleTest, NotFiniteSamplesCountAsSilence) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> silence(1024, 0.0f);
  for (float bad : {nan, inf, -inf}) {
    const std::vector<float> block(1024, bad);
    for (VisualizerSize size : sizes) {
      const std::string where = std::to_string(bad) + " " + nameOf(size);
      // A fresh pair for each block and size, so that nothing carried over from an earlier update
      // can hide or cause a difference.
      SpectrumAnalyzer analyzer(size);
      SpectrumAnalyzer quiet(size);
      EXPECT_EQ(analyzer.update(block), quiet.update(silence)) << where;
      for (Oscilloscope::Style style : Oscilloscope::allStyles) {
        EXPECT_EQ(Oscilloscope::columns(block, style, size), Oscilloscope::columns(silence, style, size))
            << where;
      }
    }
  }

  // One bad sample inside a tone counts as a zero there.
  std::vector<float> tone(1024);
  for (std::size_t n = 0; n < tone.size(); ++n) {
    tone[n] = static_cast<float>(0.8 * std::sin(2 * std::numbers::pi * 3000 * static_cast<double>(n) / 44100));
  }
  std::vector<float> withNaN = tone, withZero = tone;
  withNaN[700] = nan;
  withZero[700] = 0.0f;
  SpectrumAnalyzer a(VisualizerSize::full), b(VisualizerSize::full);
  // Only the bad sample may be replaced. If the whole block were dropped, the first result would
  // be that of silence and not that of a tone with one zero in it.
  EXPECT_EQ(a.update(withNaN), b.update(withZero));
}

// These samples are finite, so a check for NaN and infinity lets them through, yet 1e30 squared is
// 1e60, far above the largest float of about 3.4e38. The limits must therefore hold after the
// arithmetic has overflowed.
TEST(HugeSampleTest, HugeSamplesStayWithinTheCaps) {
  std::vector<float> alternating(1024);
  // The sign flips every 3 samples, which moves the energy away from the lowest bins, where the
  // constant blocks put theirs.
  for (std::size_t n = 0; n < alternating.size(); ++n) alternating[n] = (n / 3) % 2 == 0 ? 1e30f : -1e30f;
  const struct {
    std::string name;
    std::vector<float> samples;
  } blocks[] = {
      {"+1e30", std::vector<float>(1024, 1e30f)},
      {"-1e30", std::vector<float>(1024, -1e30f)},
      {"alternating 1e30", alternating},
      {"largest float", std::vector<float>(1024, std::numeric_limits<float>::max())},
  };
  for (const auto& block : blocks) {
    for (VisualizerSize size : sizes) {
      const std::string where = block.name + " " + nameOf(size);
      SpectrumAnalyzer analyzer(size);
      // Repeated on one analyser, so that the state left behind by a huge block is tested as well
      // as the first result.
      for (int update = 0; update < 3; ++update) {
        const std::vector<SpectrumAnalyzer::Column> columns = analyzer.update(block.samples);
        for (const auto& column : columns) {
          ASSERT_GE(column.bar, 0) << where;
          ASSERT_LE(column.bar, analyzer.maxBar()) << where;
          // A peak may be absent. When present it may stand one step above the highest bar, hence
          // the upper limit of maxBar() + 1.
          if (column.peak) {
            ASSERT_GE(*column.peak, 1) << where;
            ASSERT_LE(*column.peak, analyzer.maxBar() + 1) << where;
          }
        }
        // The same columns go on to the renderer, so the picture is checked from exactly the
        // values that passed above.
        expectWellFormed(VisualizerRenderer::analyzer(columns, VisualizerOptions(), size), size, where);
      }
      for (Oscilloscope::Style style : Oscilloscope::allStyles) {
        const auto columns = Oscilloscope::columns(block.samples, style, size);
        ASSERT_EQ(columns.size(), size == VisualizerSize::full ? 75u : 38u) << where;
        for (const auto& column : columns) {
          ASSERT_LE(column.top, column.bottom) << where;
          ASSERT_GE(column.top, 0) << where;
          // One limit serves both sizes here; the grid check below holds each picture to its own
          // size.
          ASSERT_LE(column.bottom, 17) << where;
          ASSERT_GE(column.colorIndex, 0) << where;
          ASSERT_LE(column.colorIndex, 4) << where;
        }
        expectWellFormed(VisualizerRenderer::oscilloscope(columns, size), size, where);
      }
    }
  }
  // A constant 1e30 drives every band of the analyser to the top.
  SpectrumAnalyzer analyzer(VisualizerSize::full);
  analyzer.wideBands = false;
  const auto columns = analyzer.update(std::vector<float>(1024, 1e30f));
  // On the first update the peak rests one step above its bar, 14 over 13.
  EXPECT_EQ(columns[0].bar, 13);
  EXPECT_EQ(columns[0].peak, 14);
}

}  // namespace
}  // namespace ondrel
