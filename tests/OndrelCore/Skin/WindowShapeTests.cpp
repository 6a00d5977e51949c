// Window shapes from "region.txt": masks against a reference rasteriser written with exact
// fractions (tests/fixtures/skins/region_reference.py, run at build time), and the file rules.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <string>

#include "OndrelTestPaths.h"
#include "OndrelCore/Skin/SkinRegion.h"

namespace ondrel {
namespace {

using Window = SkinRegion::Window;
using Range = WindowShape::Range;

// Renders a mask as one line per row, so a failed comparison prints readable ranges instead of raw
// structs. A first row holding {0, 2} and {17, 20} becomes "0: 0..<2 17..<20"; a row with no
// ranges still prints its number, so a missing row differs from an empty one.
std::string rowsText(const std::vector<std::vector<Range>>& rows) {
  std::string text;
  for (std::size_t y = 0; y < rows.size(); ++y) {
    text += std::to_string(y) + ":";
    for (const Range& r : rows[y]) text += " " + std::to_string(r.start) + "..<" + std::to_string(r.end);
    text += "\n";
  }
  return text;
}

TEST(WindowShapeTest, MasksEqualTheExactReference) {
  std::ifstream file(std::string(ONDREL_BINARY_DIR) + "/test-skins/region-cases.json");
  ASSERT_TRUE(file.good());
  const nlohmann::json cases = nlohmann::json::parse(file);
  // A short or empty case file would let the loop below pass without testing anything.
  ASSERT_GE(cases.size(), 300u);
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE("case " + std::to_string(index++));
    std::string counts;
    // Each count is followed by a comma, the last one too, so the parser has to accept a trailing
    // separator.
    for (const auto& n : c["numPoints"]) counts += std::to_string(n.get<int>()) + ",";
    std::string points;
    // Coordinates are stored as strings in the JSON, so the parser gets the very text the
    // reference worked from, with no rounding through a double on the way.
    for (const auto& p : c["points"]) points += p[0].get<std::string>() + "," + p[1].get<std::string>() + " ";
    const std::string section = c["section"].get<std::string>();
    auto shapes = SkinRegion::parse("[" + section + "]\nNumPoints=" + counts + "\nPointList=" + points + "\n");
    Window window = section == "normal" ? Window::main
                    : section == "windowshade" ? Window::mainShade
                    : section == "equalizer" ? Window::equalizer
                                             : Window::equalizerShade;
    // A null mask in the reference means the section must give the window no entry at all, not an
    // entry with empty rows.
    if (c["rows"].is_null()) {
      EXPECT_FALSE(shapes.contains(window));
      continue;
    }
    ASSERT_TRUE(shapes.contains(window));
    std::vector<std::vector<Range>> expected;
    for (const auto& row : c["rows"]) {
      expected.emplace_back();
      for (const auto& r : row) expected.back().push_back({r[0].get<int>(), r[1].get<int>()});
    }
    const WindowShape& shape = shapes.at(window);
    EXPECT_EQ(shape.width, 275);
    EXPECT_EQ(shape.height, static_cast<int>(expected.size()));
    // Stops at the first differing case and prints its input, which is enough to replay it by
    // hand.
    ASSERT_EQ(rowsText(shape.rows), rowsText(expected)) << counts << "\n" << points;
  }
}

// The main window's mask from one section body.
std::optional<WindowShape> mainShape(const std::string& body) {
  // The body must start with a key line, because the section header is put in front of it here.
  // The result is nullopt when the parser leaves the main window out, which the tests use to check
  // for "no shape".
  auto shapes = SkinRegion::parse("[Normal]\n" + body);
  auto it = shapes.find(Window::main);
  if (it == shapes.end()) return std::nullopt;
  return it->second;
}

// The outer vector holds zero or one element and stands in for an optional: empty means the main
// window has no entry. So [0] is the polygon list, [0][0] its first polygon and [0][0][0] that
// polygon's first point.
std::vector<std::vector<WindowShape::Polygon>> mainPolygons(const std::string& text) {
  auto polygons = SkinRegion::polygons(text);
  if (!polygons.contains(Window::main)) return {};
  return {polygons.at(Window::main)};
}

// Has no section header, so it can follow any header a test puts before it.
const std::string kTriangle = "NumPoints=3\nPointList=0,0 100,0 0,100\n";

TEST(WindowShapeTest, SectionsAndKeys) {
  auto triangle = mainShape(kTriangle);
  ASSERT_TRUE(triangle);
  // The accepted rows show that case, spaces, CRLF, a missing "]" and quotes do not matter, that
  // the first of two equal keys wins (3, not 4), and that text after a second "=" changes nothing.
  // The refused rows show that keys need a section, that a ";" line is a comment, and that two
  // [Normal] sections are not merged.
  struct Case {
    const char* text;
    bool same;  // gives the triangle for the main window
  } cases[] = {
      {"[NORMAL]\nNUMPOINTS=3\nPOINTLIST=0,0 100,0 0,100\n", true},
      {"  [ normal ]  \r\n  numpoints = 3 ; three\r\n pointlist = 0,0 100,0 0,100 ; comment\r\n", true},
      {"[Normal]\nNumPoints=3\nNumPoints=4\nPointList=0,0 100,0 0,100 5,5\n", true},
      {"[Normal\nNumPoints=3\nPointList=0,0,100,0,\"0\",'100'\n", true},
      {"[Normal]\nNumPoints=3=4\nPointList=0,0 100,0 0,100=1,1\n", true},
      {"[Other]\nNumPoints=3\nPointList=0,0 100,0 0,100\n", false},
      {"[Normal]\n[Other]\nNumPoints=3\nPointList=0,0 100,0 0,100\n", false},
      {"[Normal]\nNumPoints=3\n[Normal]\nPointList=0,0 100,0 0,100\n", false},
      {"NumPoints=3\nPointList=0,0 100,0 0,100\n", false},
      {"[Normal]\n;NumPoints=3\nPointList=0,0 100,0 0,100\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto shapes = SkinRegion::parse(c.text);
    if (c.same) {
      ASSERT_TRUE(shapes.contains(Window::main));
      // Compares the whole mask, so a spelling that parses but yields other points fails as well.
      EXPECT_EQ(shapes.at(Window::main), *triangle);
    } else {
      EXPECT_FALSE(shapes.contains(Window::main));
    }
  }
  // The triangle is 100 high in every section, yet each shape takes the height of its own window:
  // 14 rows for the shaded main window and 116 for the equalizer. Without [Normal] the main window
  // has no entry, hence three.
  auto all = SkinRegion::parse("[WindowShade]\n" + kTriangle + "[EQUALIZER]\n" + kTriangle +
                               "[equalizerWS]\n" + kTriangle);
  EXPECT_EQ(all.size(), 3u);
  EXPECT_EQ(all.at(Window::mainShade).height, 14);
  EXPECT_EQ(all.at(Window::equalizer).height, 116);
}

TEST(WindowShapeTest, CountsAndPoints) {
  const std::string six = "\nPointList=0,0 10,0 10,10 0,10 20,20 30,30\n";
  // Eight points are asked for and six are there: the first polygon takes four, which leaves two
  // for the second.
  auto polygons = mainPolygons("[Normal]\nNumPoints=4,4" + six);
  ASSERT_EQ(polygons.size(), 1u);
  EXPECT_EQ(polygons[0].size(), 1u);  // the second polygon has only two points
  EXPECT_EQ(polygons[0][0].size(), 4u);
  // The valid 4 after the negative count does not rescue the section.
  EXPECT_TRUE(mainPolygons("[Normal]\nNumPoints=-4,4" + six).empty());
  EXPECT_TRUE(mainPolygons("[Normal]\nNumPoints=four" + six).empty());
  // The zero count adds no polygon and the first 4 takes four points. Whatever the parser does
  // after "x", the last 4 would find just two points left, so one polygon is the result.
  EXPECT_EQ(mainPolygons("[Normal]\nNumPoints=0,4,x,4" + six).at(0).size(), 1u);
  // A coordinate that is no number takes out only its polygon.
  auto bad = mainPolygons("[Normal]\nNumPoints=3,3\nPointList=0,0 1,0 zero,1 5,5 9,5 5,9\n");
  ASSERT_EQ(bad.size(), 1u);
  ASSERT_EQ(bad[0].size(), 1u);
  // The dropped polygon still uses up its three points; otherwise the next one would not start at
  // 5,5.
  EXPECT_EQ(bad[0][0][0], (Point{5, 5}));
  EXPECT_TRUE(mainPolygons("[Normal]\nNumPoints=3\nPointList=0,0 1,0 nan,1\n").empty());
  // Coordinates are clamped into +-100000, infinities too; hexadecimal floats read.
  auto far = mainPolygons("[Normal]\nNumPoints=3\nPointList=-1e9,0 inf,0 0x1p3,-INF\n");
  ASSERT_EQ(far.size(), 1u);
  EXPECT_EQ(far[0][0], (WindowShape::Polygon{{-100000, 0}, {100000, 0}, {8, -100000}}));
}

// Builds a NumPoints value with a trailing comma: counts(2, 4) gives "4,4,".
std::string counts(int polygons, int each) {
  std::string text;
  for (int i = 0; i < polygons; ++i) text += std::to_string(each) + ",";
  return text;
}

TEST(WindowShapeTest, LimitsOnPolygonsAndPoints) {
  std::string points = "PointList=";
  // The list ends up with 16385 points, one above the limit, so the refusals below come from the
  // limits and not from a lack of points.
  for (int i = 0; i < 16384; ++i) points += "0,0,";
  points += "1,1\n";
  // 4096 counts and 16384 points are allowed, one more of either is not.
  EXPECT_EQ(mainPolygons("[Normal]\nNumPoints=" + counts(4096, 4) + "\n" + points).at(0).size(), 0u + 4096);
  // 4097 triangles need 12291 points, well under the point limit, so the number of polygons alone
  // is what refuses this.
  EXPECT_TRUE(mainPolygons("[Normal]\nNumPoints=" + counts(4097, 3) + "\n" + points).empty());
  EXPECT_EQ(mainPolygons("[Normal]\nNumPoints=16384\n" + points).at(0).size(), 1u);
  EXPECT_TRUE(mainPolygons("[Normal]\nNumPoints=16385\n" + points).empty());
  // This count does not fit in 64 bits, and the next is the largest signed 64-bit value, to which
  // adding the following 3 would overflow a signed sum. Both must end as no polygons.
  EXPECT_TRUE(mainPolygons("[Normal]\nNumPoints=99999999999999999999\n" + points).empty());
  EXPECT_TRUE(mainPolygons("[Normal]\nNumPoints=9223372036854775807,3\n" + points).empty());
}

TEST(WindowShapeTest, EmptyAndFullMasksGiveNoShape) {
  // A mask that covers all 275 by 116 pixels counts as no shape, whether the polygon ends on the
  // window's edges or beyond them as in the next line. The third polygon lies wholly to the right
  // of the window and covers nothing.
  EXPECT_FALSE(mainShape("NumPoints=4\nPointList=0,0 275,0 275,116 0,116\n"));
  EXPECT_FALSE(mainShape("NumPoints=4\nPointList=-5,-5 300,-5 300,130 -5,130\n"));
  EXPECT_FALSE(mainShape("NumPoints=4\nPointList=300,0 400,0 400,116 300,116\n"));
  EXPECT_FALSE(mainShape("NumPoints=3\nPointList=0,0 10,10 20,20\n"));  // no area
}

TEST(WindowShapeTest, SamplingAtPixelCentres) {
  // Left edge at x = 10 covers from column 10; right edge at x = 10 ends before column 10.
  auto left = mainShape("NumPoints=4\nPointList=10,0 275,0 275,116 10,116\n");
  ASSERT_TRUE(left);
  EXPECT_EQ(left->rows[5], (std::vector<Range>{{10, 275}}));
  auto right = mainShape("NumPoints=4\nPointList=0,0 10,0 10,116 0,116\n");
  EXPECT_EQ(right->rows[5], (std::vector<Range>{{0, 10}}));
  // Column 10 has its centre at 10.5. A left edge exactly there still covers the column, while one
  // at 10.6 has passed the centre and starts at column 11.
  EXPECT_EQ(mainShape("NumPoints=4\nPointList=10.5,0 275,0 275,116 10.5,116\n")->rows[0],
            (std::vector<Range>{{10, 275}}));
  EXPECT_EQ(mainShape("NumPoints=4\nPointList=10.6,0 275,0 275,116 10.6,116\n")->rows[0],
            (std::vector<Range>{{11, 275}}));
  // A vertex on a row's centre line: a diamond through (20.5, 10.5) is crossed there once on each
  // side, so row 10 spans from 10.5 to 30.5.
  auto diamond = mainShape("NumPoints=4\nPointList=20.5,0.5 30.5,10.5 20.5,20.5 10.5,10.5\n");
  ASSERT_TRUE(diamond);
  // The left crossing at 10.5 includes column 10, and the right crossing at 30.5 excludes column
  // 30, whose centre lies on the edge.
  EXPECT_EQ(diamond->rows[10], (std::vector<Range>{{10, 30}}));
  // The centre lines of rows 0 and 20 touch just the top and bottom vertices, a span of no width,
  // so both rows stay empty.
  EXPECT_EQ(diamond->rows[0], (std::vector<Range>{}));
  EXPECT_EQ(diamond->rows[20], (std::vector<Range>{}));
}

TEST(WindowShapeTest, UnionFigureEightAndNestedPolygons) {
  auto two = mainShape("NumPoints=4,4\nPointList=0,0 20,0 20,10 0,10 10,5 30,5 30,20 10,20\n");
  ASSERT_TRUE(two);
  // The row's centre is at y = 7.5, where the squares span 0 to 20 and 10 to 30; overlapping spans
  // must merge into one range.
  EXPECT_EQ(two->rows[7], (std::vector<Range>{{0, 30}}));
  // A bow tie crossing itself at (10, 10) fills both loops.
  auto bow = mainShape("NumPoints=4\nPointList=0,0 20,20 20,0 0,20\n");
  ASSERT_TRUE(bow);
  // At y = 2.5 the outline is crossed at x = 0, 2.5, 17.5 and 20. The centre of column 2 lies on a
  // right edge and is left out; that of column 17 lies on a left edge and is kept.
  EXPECT_EQ(bow->rows[2], (std::vector<Range>{{0, 2}, {17, 20}}));
  // Nested polygons wound in opposite senses: the union, no hole.
  auto nested = mainShape("NumPoints=4,4\nPointList=0,0 40,0 40,40 0,40 10,10 10,30 30,30 30,10\n");
  // Summing the windings of both polygons would give zero between x = 10 and 30 and cut a hole
  // there, so each polygon has to be filled on its own.
  EXPECT_EQ(nested->rows[20], (std::vector<Range>{{0, 40}}));
}

TEST(WindowShapeTest, ContainsAndPath) {
  auto shape = mainShape("NumPoints=4,4\nPointList=0,0 20,0 20,10 0,10 50,0 60,0 60,116 50,116\n");
  ASSERT_TRUE(shape);
  EXPECT_TRUE(shape->contains(0, 0));
  EXPECT_TRUE(shape->contains(19, 9));
  // Range ends are exclusive: column 20 is the first one outside the square. Row 116 below is
  // likewise one past the last row, and coordinates out of range must give false.
  EXPECT_FALSE(shape->contains(20, 9));
  EXPECT_FALSE(shape->contains(-1, 0));
  EXPECT_FALSE(shape->contains(0, -1));
  EXPECT_FALSE(shape->contains(55, 116));
  // Rectangles are x, y, width, height, and neighbouring rows with equal ranges share them. Rows 0
  // to 9 have two ranges and rows 10 to 115 have one, so the right-hand bar is split at y = 10
  // into heights 10 and 106.
  EXPECT_EQ(shape->path(), (std::vector<Rect>{{0, 0, 20, 10}, {50, 0, 10, 10}, {50, 10, 10, 106}}));
}

}  // namespace
}  // namespace ondrel
