/*
 * Paints columns into a grid of colour numbers and compares single cells, whole pixel columns or
 * the whole grid. Analyzer and oscilloscope drawings both start from the background, so a cell
 * that nothing covers must still show the background's value. The last checks pass real
 * Oscilloscope::columns output to the renderer and so tie the two classes' row numbers together.
 */
#include "OndrelCore/Visualizer/VisualizerRenderer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ondrel {
namespace {

using Coloring = VisualizerOptions::Coloring;
using Grid = VisualizerRenderer::Grid;
using Column = SpectrumAnalyzer::Column;

// The grid is stored row by row: at full size, 76 wide, row 1 column 2 is index 78. The caller
// must keep both indexes in range, since column 76 of row 0 would silently read column 0 of row 1.
std::optional<std::int64_t> at(const Grid& grid, VisualizerSize size, int row, int column) {
  return grid[static_cast<std::size_t>(row * width(size) + column)];
}

// Column x of the grid, top to bottom.
std::vector<std::optional<std::int64_t>> columnOf(const Grid& grid, VisualizerSize size, int x) {
  std::vector<std::optional<std::int64_t>> result;
  for (int r = 0; r < height(size); ++r) result.push_back(at(grid, size, r, x));
  return result;
}

VisualizerOptions withColoring(Coloring coloring, bool peaks = true) {
  VisualizerOptions options;
  options.coloring = coloring;
  options.peaks = peaks;
  return options;
}

TEST(VisualizerRendererTest, Background) {
  const Grid full = VisualizerRenderer::background(VisualizerSize::full);
  ASSERT_EQ(full.size(), 76u * 16u);
  // The full-size pattern has a 1 where the row is odd and the column even, and 0 elsewhere.
  EXPECT_EQ(at(full, VisualizerSize::full, 1, 0), 1);
  EXPECT_EQ(at(full, VisualizerSize::full, 1, 2), 1);
  EXPECT_EQ(at(full, VisualizerSize::full, 15, 74), 1);
  EXPECT_EQ(at(full, VisualizerSize::full, 0, 0), 0);
  EXPECT_EQ(at(full, VisualizerSize::full, 1, 1), 0);
  EXPECT_EQ(VisualizerRenderer::background(VisualizerSize::shade), Grid(38 * 5, 0));
}

TEST(VisualizerRendererTest, AnalyzerColumns) {
  using V = std::vector<std::optional<std::int64_t>>;
  const V background{0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1};  // full column 0
  // A bar of 13 fills rows 16 - 13 = 3 to 15. Normal colours depend on the row, so a shaded bar of
  // 2 gets 14 and 17, the same as the two lowest rows of a bar of 5. Fire counts from the top of
  // the bar, so the short bar starts again at 4 and 8. Line repeats the colour that normal gives
  // the bar's top row. A peak of 14 is one cell of colour 23 on row 16 - 14 = 2; 17 and 0 would
  // land on rows -1 and 16, outside the grid.
  const struct {
    std::string name;
    VisualizerSize size;
    Column column;
    VisualizerOptions options;
    V expected;
  } cases[] = {
      {"full normal", VisualizerSize::full, {13, {}, false}, withColoring(Coloring::normal),
       {0, 1, 0, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
      {"full fire", VisualizerSize::full, {13, {}, false}, withColoring(Coloring::fire),
       {0, 1, 0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
      {"full line", VisualizerSize::full, {13, {}, false}, withColoring(Coloring::line),
       {0, 1, 0, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3}},
      {"shade 5 normal", VisualizerSize::shade, {5, {}, false}, withColoring(Coloring::normal), {4, 8, 11, 14, 17}},
      {"shade 2 normal", VisualizerSize::shade, {2, {}, false}, withColoring(Coloring::normal), {0, 0, 0, 14, 17}},
      {"shade 2 fire", VisualizerSize::shade, {2, {}, false}, withColoring(Coloring::fire), {0, 0, 0, 4, 8}},
      {"shade 2 line", VisualizerSize::shade, {2, {}, false}, withColoring(Coloring::line), {0, 0, 0, 14, 14}},
      {"peak 14", VisualizerSize::full, {0, 14, false}, withColoring(Coloring::normal),
       {0, 1, 23, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}},
      {"peak 17", VisualizerSize::full, {0, 17, false}, withColoring(Coloring::normal), background},
      {"peak 0", VisualizerSize::full, {0, 0, false}, withColoring(Coloring::normal), background},
      {"peaks off", VisualizerSize::full, {0, 14, false}, withColoring(Coloring::normal, false), background},
      {"gap", VisualizerSize::full, {13, 14, true}, withColoring(Coloring::normal), background},
  };
  for (const auto& c : cases) {
    // A single column is passed, so the result is read at x 0.
    const Column columns[] = {c.column};
    EXPECT_EQ(columnOf(VisualizerRenderer::analyzer(columns, c.options, c.size), c.size, 0), c.expected)
        << c.name;
  }

  // A column beyond the width is not drawn; the last pixel column keeps the background.
  std::vector<Column> tooMany(80, Column{});
  // Columns 0 to 75 are empty and draw nothing. Without clipping, column 76 would spill into
  // column 0 of the next row, because the rows lie end to end.
  for (std::size_t i = 76; i < tooMany.size(); ++i) tooMany[i] = Column{13, 14, false};
  EXPECT_EQ(VisualizerRenderer::analyzer(tooMany, VisualizerOptions(), VisualizerSize::full),
            VisualizerRenderer::background(VisualizerSize::full));
  // Here every column is lit, so an untouched x 75 shows that the drawing stops after the 75
  // columns given.
  const std::vector<Column> analyserWidth(75, Column{13, 14, false});
  EXPECT_EQ(columnOf(VisualizerRenderer::analyzer(analyserWidth, VisualizerOptions(), VisualizerSize::full),
                     VisualizerSize::full, 75),
            columnOf(VisualizerRenderer::background(VisualizerSize::full), VisualizerSize::full, 75));
}

TEST(VisualizerRendererTest, OscilloscopeColumns) {
  using V = std::vector<std::optional<std::int64_t>>;
  // The last full-size row is 15, so a run on rows 16 and 17 is cut away entirely.
  const Oscilloscope::Column below[] = {{16, 17, 0}};
  EXPECT_EQ(VisualizerRenderer::oscilloscope(below, VisualizerSize::full),
            VisualizerRenderer::background(VisualizerSize::full));
  // Rows 2 to 17 are cut to 2 to 15, and the colour is 18 plus the column's third number: 18 + 4 =
  // 22.
  const Oscilloscope::Column tall[] = {{2, 17, 4}};
  EXPECT_EQ(columnOf(VisualizerRenderer::oscilloscope(tall, VisualizerSize::full), VisualizerSize::full, 0),
            (V{0, 1, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22}));

  // 75 columns leave the last full-size pixel column empty; the shaded scope fills all 38.
  const std::vector<float> silence(1024, 0.0f);
  // Silence yields row 9 with colour step 0 at full size, so the last drawn cell, row 9 of column
  // 74, must be 18.
  const Grid full = VisualizerRenderer::oscilloscope(
      Oscilloscope::columns(silence, Oscilloscope::Style::dots, VisualizerSize::full), VisualizerSize::full);
  EXPECT_EQ(at(full, VisualizerSize::full, 9, 74), 18);
  EXPECT_EQ(columnOf(full, VisualizerSize::full, 75),
            columnOf(VisualizerRenderer::background(VisualizerSize::full), VisualizerSize::full, 75));
  const Grid shade = VisualizerRenderer::oscilloscope(
      Oscilloscope::columns(silence, Oscilloscope::Style::dots, VisualizerSize::shade), VisualizerSize::shade);
  // Row 2 is the shaded centre line, and it must reach both edges without a break.
  for (int x = 0; x < 38; ++x) EXPECT_EQ(at(shade, VisualizerSize::shade, 2, x), 18) << x;
}

}  // namespace
}  // namespace ondrel
