/*
 * Checks the triangles built for lines, waves, shapes and borders, mostly by counting vertices and
 * by working back from positions to the input. Six vertices make one line segment or one dot, so
 * counts tell how many were drawn, and a dot's centre gives back the point it came from. Ramps
 * serve as input because a value then reveals the index it was read from. Results land in one of
 * two lists, alpha or additive, and several tests also check that the other stays empty.
 */
#include "OndrelCore/Visualizer/Lumora/LumoTessellator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "OndrelCore/Visualizer/Lumora/LumoMesh.h"

namespace ondrel {
namespace {

// The aspect is derived from the same size, so the two can't disagree. Opacity is 1 unless a test
// wants to see it multiplied into the alpha.
LumoTessellator tessellator(float width, float height, float opacity = 1) {
  return LumoTessellator(width, height,
                         LumoMesh::aspect(static_cast<std::int64_t>(width), static_cast<std::int64_t>(height)),
                         opacity);
}

std::vector<LumoColor> white(std::size_t n) { return std::vector<LumoColor>(n, LumoColor{1, 1, 1, 1}); }

// The pixel extent of a run of vertices on a target.
struct Extent {
  float left, right, top, bottom;
};
Extent extent(const LumoOverlayVertex* first, std::size_t count, float width, float height) {
  // Starts inverted, so that the first vertex sets all four sides. The lower bound is the negated
  // maximum, since min() for a float is the smallest positive value.
  Extent e{std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
           std::numeric_limits<float>::max(), -std::numeric_limits<float>::max()};
  for (std::size_t i = 0; i < count; ++i) {
    const float x = (first[i].position.x + 1) / 2 * width;
    // The y axis isn't flipped here, so "top" is simply the smaller clip y; the callers only use
    // the height, for which that makes no difference.
    const float y = (first[i].position.y + 1) / 2 * height;
    e.left = std::min(e.left, x);
    e.right = std::max(e.right, x);
    e.top = std::min(e.top, y);
    e.bottom = std::max(e.bottom, y);
  }
  return e;
}

// The centre of each dot (six vertices each) in clip space.
std::vector<LumoPoint> dotCentres(const std::vector<LumoOverlayVertex>& vertices) {
  std::vector<LumoPoint> centres;
  // Vertices 0 and 2 of a dot are opposite corners, so their midpoint is the centre. This depends
  // on the order in which a dot's corners are emitted.
  for (std::size_t i = 0; i + 5 < vertices.size(); i += 6) {
    centres.push_back({(vertices[i].position.x + vertices[i + 2].position.x) / 2,
                       (vertices[i].position.y + vertices[i + 2].position.y) / 2});
  }
  return centres;
}

// With a known step, dividing a value by it gives back its index.
std::vector<float> ramp(std::size_t n, float step) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>(i) * step;
  return v;
}

TEST(LumoTessellatorTest, PolylineVertexCounts) {
  const std::vector<LumoPoint> one = {{0, 0}};
  const std::vector<LumoPoint> same = {{0.1f, 0.1f}, {0.1f, 0.1f}};
  const std::vector<LumoPoint> five = {{-0.5f, 0}, {0, 0.5f}, {0.5f, 0}, {0, -0.5f}, {-0.2f, -0.2f}};
  struct Case {
    const std::vector<LumoPoint>* points;
    bool dots, closed;
    std::size_t expected;
  };
  // Five points give five segments when closed (30 vertices) and four when open (24); as dots they
  // give 30 either way. A single point draws nothing, not even a dot, and two equal points leave
  // no segment to draw.
  for (const Case& c : {Case{&one, false, false, 0}, Case{&one, true, true, 0}, Case{&same, false, true, 0},
                        Case{&five, false, true, 30}, Case{&five, false, false, 24},
                        Case{&five, true, false, 30}, Case{&five, true, true, 30}}) {
    auto t = tessellator(640, 480);
    t.polyline(*c.points, white(c.points->size()), false, c.dots, false, c.closed);
    EXPECT_EQ(t.alphaTriangles.size(), c.expected) << c.points->size() << c.dots << c.closed;
    EXPECT_TRUE(t.additiveTriangles.empty());
  }
  auto t = tessellator(640, 480);
  // The flags are thick, dots, additive and closed, in that order, so this is an open line in the
  // additive list.
  t.polyline(five, white(5), true, false, true, false);
  EXPECT_EQ(t.additiveTriangles.size(), 24u);
  EXPECT_TRUE(t.alphaTriangles.empty());
}

TEST(LumoTessellatorTest, LineWidthsCapsAndDotsInPixels) {
  struct Case {
    float height;
    bool thick;
    float widthPixels;
  };
  // Widths are set for a height of 480 and grow with it, 1.5 pixels becoming 3 at 960, but don't
  // shrink below it: 240 gives the same widths as 480.
  for (const Case& c : {Case{480, false, 1.5f}, Case{480, true, 3.5f}, Case{240, false, 1.5f},
                        Case{240, true, 3.5f}, Case{960, false, 3.0f}, Case{960, true, 7.0f}}) {
    SCOPED_TRACE(::testing::Message() << c.height << " " << c.thick);
    const float width = 640;
    auto t = tessellator(width, c.height);
    // A horizontal segment from pixel x 160 to 480.
    t.polyline(std::vector<LumoPoint>{{-0.5f, 0}, {0.5f, 0}}, white(2), c.thick, false, false, false);
    ASSERT_EQ(t.alphaTriangles.size(), 6u);
    const Extent line = extent(t.alphaTriangles.data(), 6, width, c.height);
    EXPECT_NEAR(line.bottom - line.top, c.widthPixels, 1e-3);
    // Each end reaches half a width past its point. A 3.5 pixel line from 160 starts at 158.25.
    EXPECT_NEAR(160 - line.left, c.widthPixels / 2, 1e-3);
    EXPECT_NEAR(line.right - 480, c.widthPixels / 2, 1e-3);

    auto d = tessellator(width, c.height);
    d.polyline(std::vector<LumoPoint>{{-0.5f, 0}, {0.5f, 0}}, white(2), c.thick, true, false, false);
    ASSERT_EQ(d.alphaTriangles.size(), 12u);
    const Extent dot = extent(d.alphaTriangles.data(), 6, width, c.height);
    // Dots are 1.6 times as wide as the line, so 2.4 pixels for a width of 1.5.
    EXPECT_NEAR(dot.right - dot.left, 1.6f * c.widthPixels, 1e-3);
    EXPECT_NEAR(dot.bottom - dot.top, 1.6f * c.widthPixels, 1e-3);
  }
}

TEST(LumoTessellatorTest, Smoothed) {
  const std::vector<float> input = {1, -2, 3, 0.5f, 7};
  // Zero, negative and NaN amounts must return the input unchanged, bit for bit.
  EXPECT_EQ(LumoTessellator::smoothed(input, 0), input);
  EXPECT_EQ(LumoTessellator::smoothed(input, -1), input);
  EXPECT_EQ(LumoTessellator::smoothed(input, std::nanf("")), input);
  EXPECT_TRUE(LumoTessellator::smoothed({}, 0.5f).empty());
  // Amounts that are too large are capped at 0.98. The comparison with 0.9 shows that the cap
  // isn't lower.
  EXPECT_EQ(LumoTessellator::smoothed(input, 5), LumoTessellator::smoothed(input, 0.98f));
  EXPECT_NE(LumoTessellator::smoothed(input, 5), LumoTessellator::smoothed(input, 0.9f));
  // A constant signal has to keep its level right up to both ends, so smoothing may not fade in
  // from 0.
  for (const float value : LumoTessellator::smoothed(std::vector<float>(100, 0.25f), 0.8f)) {
    ASSERT_NEAR(value, 0.25f, 1e-6);
  }
  // Zero phase: an impulse stays centred where it was.
  std::vector<float> impulse(512, 0);
  impulse[256] = 1;
  const auto smooth = LumoTessellator::smoothed(impulse, 0.6f);
  EXPECT_EQ(std::max_element(smooth.begin(), smooth.end()) - smooth.begin(), 256);
  // The tolerance scales with the peak, because smoothing lowers it. Distances up to 199 stay
  // inside the 512 values around index 256.
  for (std::size_t d = 1; d < 200; ++d) {
    ASSERT_NEAR(smooth[256 - d], smooth[256 + d], 1e-6 * smooth[256]) << d;
  }
}

TEST(LumoTessellatorTest, MainWaveModes) {
  struct Case {
    LumoWave::Mode mode;
    std::size_t polylines, pointsEach;
  };
  std::vector<float> samples(512);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
  // Dots reveal the number of points directly. Drawn as lines, only the circle closes, so it keeps
  // 128 segments, while the others lose one per polyline: doubleLine has 2 * 239, not 479.
  for (const Case& c : {Case{LumoWave::Mode::circle, 1, 128}, Case{LumoWave::Mode::scatter, 1, 240},
                        Case{LumoWave::Mode::line, 1, 240}, Case{LumoWave::Mode::doubleLine, 2, 240},
                        Case{LumoWave::Mode::spiral, 1, 200}, Case{LumoWave::Mode::burst, 1, 240}}) {
    SCOPED_TRACE(LumoWave::rawValue(c.mode));
    LumoWave wave;
    wave.mode = c.mode;
    wave.dots = true;
    auto dotted = tessellator(640, 480);
    dotted.wave(wave, samples, 1.5f);
    EXPECT_EQ(dotted.alphaTriangles.size(), 6 * c.polylines * c.pointsEach);
    wave.dots = false;
    auto lined = tessellator(640, 480);
    lined.wave(wave, samples, 1.5f);
    const bool closed = c.mode == LumoWave::Mode::circle;
    EXPECT_EQ(lined.alphaTriangles.size(), 6 * c.polylines * (closed ? c.pointsEach : c.pointsEach - 1));
  }
}

TEST(LumoTessellatorTest, MainWaveReadsItsSamples) {
  const std::vector<float> values = ramp(512, 0.001f);
  LumoWave wave;
  wave.dots = true;
  // Without smoothing the raw samples reach the points and can be compared with the ramp.
  wave.smoothing = 0;

  // On a square target the distance from the centre is the radius itself, with no aspect to undo.
  auto circle = tessellator(480, 480);
  circle.wave(wave, values, 0);
  const auto points = dotCentres(circle.alphaTriangles);
  ASSERT_EQ(points.size(), 128u);
  for (std::size_t i = 0; i < 128; ++i) {
    float expected = values[3 * i];
    // The last 12 points blend towards the first ones so that the circle closes without a jump.
    // Point 122 has f = 0.5 and mixes samples 18 and 366 equally: (0.018 + 0.366) / 2 = 0.192.
    if (i >= 116) {
      const float f = static_cast<float>(i - 116) / 12;
      expected = f * values[3 * (i - 116)] + (1 - f) * expected;
    }
    // Undoes radius = 0.5 + 0.4 * sample.
    const float read = (std::hypot(points[i].x, points[i].y) - 0.5f) / 0.4f;
    ASSERT_NEAR(read, expected, 1e-5) << i;
  }

  // doubleLine: the first line (-1) reads 32 samples later than the second (+1).
  wave.mode = LumoWave::Mode::doubleLine;
  auto pair = tessellator(480, 480);
  pair.wave(wave, values, 0);
  const auto linePoints = dotCentres(pair.alphaTriangles);
  ASSERT_EQ(linePoints.size(), 480u);
  for (std::size_t j = 0; j < 240; ++j) {
    // Undoes each line's offset of 0.1 and its scale of 0.25. The largest index read is 2 * 239 +
    // 32 = 510, still inside the 512 samples.
    ASSERT_NEAR((linePoints[j].y + 0.1f) / 0.25f, values[2 * j + 32], 1e-5) << j;
    ASSERT_NEAR((linePoints[240 + j].y - 0.1f) / 0.25f, values[2 * j], 1e-5) << j;
  }
}

TEST(LumoTessellatorTest, MainWaveColourAndWhatDrawsNothing) {
  const std::vector<float> samples = ramp(512, 0.001f);
  LumoWave wave;
  wave.color = {0.2f, 0.4f, 0.1f, 0.8f};
  auto bright = tessellator(640, 480, 0.5f);
  bright.wave(wave, samples, 0);
  ASSERT_FALSE(bright.alphaTriangles.empty());
  for (const auto& v : bright.alphaTriangles) {
    // Brightening divides the colour by its largest channel, 0.4, so that green becomes 1. It
    // leaves alpha alone; that is only multiplied by the opacity, 0.8 * 0.5.
    ASSERT_FLOAT_EQ(v.color.red, 0.5f);
    ASSERT_FLOAT_EQ(v.color.green, 1.0f);
    ASSERT_FLOAT_EQ(v.color.blue, 0.25f);
    ASSERT_FLOAT_EQ(v.color.alpha, 0.4f);
  }
  wave.brighten = false;
  wave.additive = true;
  auto plain = tessellator(640, 480);
  plain.wave(wave, samples, 0);
  ASSERT_FALSE(plain.additiveTriangles.empty());
  EXPECT_EQ(plain.additiveTriangles[0].color, wave.color);

  // Three waves that must draw nothing share one tessellator: too few samples (63), a fully
  // transparent colour, and a disabled wave. Anything any of them drew would show in the checks at
  // the end.
  auto shortWave = tessellator(640, 480);
  shortWave.wave(LumoWave(), ramp(63, 0.01f), 0);
  LumoWave clear;
  clear.color.alpha = 0;
  shortWave.wave(clear, samples, 0);
  LumoWave off;
  off.enabled = false;
  shortWave.wave(off, samples, 0);
  EXPECT_TRUE(shortWave.alphaTriangles.empty());
  EXPECT_TRUE(shortWave.additiveTriangles.empty());
}

TEST(LumoTessellatorTest, CustomWaves) {
  const std::vector<float> samples = ramp(512, 0.001f);
  struct CountCase {
    std::int64_t count;
    std::size_t points;
  };
  // The count is raised to at least 2, so that there is a line, and held to 512 for these 512
  // samples. The callback runs once per point drawn.
  for (const CountCase& c : {CountCase{1, 2}, CountCase{2, 2}, CountCase{3, 3}, CountCase{10000, 512}}) {
    int calls = 0;
    LumoCustomWave wave([&](LumoWavePoint&, const LumoInputs&) { ++calls; });
    wave.count = c.count;
    wave.dots = true;
    auto t = tessellator(640, 480);
    t.customWave(wave, samples, {}, LumoInputs());
    EXPECT_EQ(calls, static_cast<int>(c.points)) << c.count;
    EXPECT_EQ(t.alphaTriangles.size(), 6 * c.points) << c.count;
  }

  int calls = 0;
  LumoCustomWave counted([&](LumoWavePoint&, const LumoInputs&) { ++calls; });
  auto none = tessellator(640, 480);
  // 33 values are too few, because the second value of a point is read 32 beyond the first. In
  // spectrum mode the length of the spectrum decides: plenty of samples don't help.
  none.customWave(counted, ramp(33, 0.1f), {}, LumoInputs());
  counted.spectrum = true;
  none.customWave(counted, samples, ramp(33, 1), LumoInputs());
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(none.alphaTriangles.empty());

  // Over a spectrum whose bin k holds k: the bins read, logarithmically from 1 to 240.
  std::vector<std::int64_t> bins, binsBeyond;
  LumoCustomWave spectral([&](LumoWavePoint& p, const LumoInputs&) {
    // Undoes value = log10(1 + bin) / 2; rounding takes out the float error.
    bins.push_back(std::llround(std::pow(10.0, 2.0 * p.value1) - 1));
    binsBeyond.push_back(std::llround(std::pow(10.0, 2.0 * p.value2) - 1));
  });
  spectral.spectrum = true;
  spectral.count = 3;
  auto s = tessellator(640, 480);
  s.customWave(spectral, samples, ramp(512, 1), LumoInputs());
  // Equal steps in the logarithm: the middle of 1 and 240 is the square root of 240, 15.49, which
  // truncates to 15. The second value comes from 32 bins further on.
  EXPECT_EQ(bins, (std::vector<std::int64_t>{1, 15, 240}));
  EXPECT_EQ(binsBeyond, (std::vector<std::int64_t>{33, 47, 272}));

  // Over samples: point i of n reads trunc(s * (M - 33)) and 32 beyond.
  std::vector<float> read1, read2;
  LumoCustomWave sampled([&](LumoWavePoint& p, const LumoInputs&) {
    read1.push_back(p.value1);
    read2.push_back(p.value2);
  });
  sampled.count = 10;
  sampled.smoothing = 0;
  sampled.scaling = 2;
  auto r = tessellator(640, 480);
  r.customWave(sampled, ramp(100, 1), {}, LumoInputs());
  ASSERT_EQ(read1.size(), 10u);
  for (std::size_t i = 0; i < 10; ++i) {
    // With M = 100 the span is 67. Point 1 reads trunc(7.44) = 7, which the scaling of 2 turns
    // into 14, and 39 gives 78. The last point reads 67 and 99, the final sample.
    const auto k = static_cast<float>(static_cast<std::int64_t>(static_cast<float>(i) / 9 * 67));
    EXPECT_EQ(read1[i], 2 * k) << i;
    EXPECT_EQ(read2[i], 2 * (k + 32)) << i;
  }

  // What the callback changes reaches the vertices.
  LumoCustomWave moved([](LumoWavePoint& p, const LumoInputs&) {
    p.x = 0.25f;
    p.y = 0.75f;
    p.color = {1, 0, 0, 0.5f};
  });
  moved.count = 4;
  moved.dots = true;
  moved.additive = true;
  auto m = tessellator(640, 480, 0.5f);
  m.customWave(moved, samples, {}, LumoInputs());
  for (const LumoPoint centre : dotCentres(m.additiveTriangles)) {
    // Callback coordinates run from 0 to 1 with y down: x becomes 2 * 0.25 - 1 and y becomes 1 - 2
    // * 0.75, both -0.5.
    EXPECT_FLOAT_EQ(centre.x, -0.5f);
    EXPECT_FLOAT_EQ(centre.y, -0.5f);
  }
  // Four dots; this also shows that the loop above had something to check.
  ASSERT_EQ(m.additiveTriangles.size(), 24u);
  EXPECT_EQ(m.additiveTriangles[0].color, (LumoColor{1, 0, 0, 0.25f}));
}

TEST(LumoTessellatorTest, Shapes) {
  struct SidesCase {
    std::int64_t sides, corners;
  };
  // Sides are held between 3 and 100, so 2 and -5 both give a triangle.
  for (const SidesCase& c : {SidesCase{2, 3}, SidesCase{-5, 3}, SidesCase{3, 3}, SidesCase{4, 4},
                             SidesCase{1000, 100}}) {
    LumoShape shape;
    shape.sides = c.sides;
    shape.inner = {1, 0, 0, 1};
    shape.outer = {0, 0, 1, 0.5f};
    auto t = tessellator(480, 480);
    t.shape(shape);
    ASSERT_EQ(t.alphaTriangles.size(), static_cast<std::size_t>(3 * c.corners)) << c.sides;
    for (std::size_t i = 0; i < t.alphaTriangles.size(); ++i) {
      const auto& v = t.alphaTriangles[i];
      // The fill is a fan: each triangle starts at the centre with the inner colour and has two
      // rim corners with the outer one.
      if (i % 3 == 0) {
        EXPECT_EQ(v.position, (LumoPoint{0, 0}));
        EXPECT_EQ(v.color, shape.inner);
      } else {
        EXPECT_NEAR(std::hypot(v.position.x, v.position.y), 0.1, 1e-6);
        EXPECT_EQ(v.color, shape.outer);
      }
      EXPECT_EQ(v.flags[0], 0.0f);
    }
  }

  // Textured: every fill vertex flagged, its uv centred on the middle and shrinking with texZoom.
  for (const float texZoom : {1.0f, 2.0f}) {
    LumoShape shape;
    shape.textured = true;
    shape.texZoom = texZoom;
    // Moved off the middle to show that the texture coordinates don't follow the shape's position.
    shape.x = 0.2f;
    auto t = tessellator(480, 480);
    t.shape(shape);
    for (std::size_t i = 0; i < t.alphaTriangles.size(); ++i) {
      const auto& v = t.alphaTriangles[i];
      EXPECT_EQ(v.flags[0], 1.0f);
      const double r = std::hypot(v.uv.x - 0.5f, v.uv.y - 0.5f);
      // The rim lies 0.5 from the middle of the texture at zoom 1 and 0.25 at zoom 2.
      EXPECT_NEAR(r, i % 3 == 0 ? 0.0 : 0.5 / texZoom, 1e-6);
    }
  }

  // Round on a wide target, in pixels.
  LumoShape round;
  round.sides = 40;
  round.radius = 0.3f;
  auto wide = tessellator(1920, 1080);
  wide.shape(round);
  for (std::size_t i = 1; i < wide.alphaTriangles.size(); i += 3) {
    const LumoPoint p = wide.alphaTriangles[i].position;
    // Clip units are scaled by half the width and half the height. The radius must come out as 0.3
    // * 540 = 162 pixels in every direction, so it is measured against the height.
    EXPECT_NEAR(std::hypot(p.x * 960, p.y * 540), 0.3 * 540, 1e-2) << i;
  }

  // Outline: n + 1 points, open, only with a visible border colour.
  LumoShape outlined;
  outlined.sides = 6;
  outlined.additive = true;
  auto noBorder = tessellator(480, 480);
  noBorder.shape(outlined);
  EXPECT_EQ(noBorder.additiveTriangles.size(), 18u);
  outlined.border = {1, 1, 1, 0.6f};
  auto withBorder = tessellator(480, 480);
  withBorder.shape(outlined);
  // Seven points in an open line give six segments of six vertices, on top of the fill's 18. The
  // outline follows the shape into the additive list.
  EXPECT_EQ(withBorder.additiveTriangles.size(), 18u + 6 * 6);
  EXPECT_TRUE(withBorder.alphaTriangles.empty());
}

TEST(LumoTessellatorTest, Borders) {
  const auto border = [](float size, float alpha) { return LumoBorder{size, {1, 0, 0, alpha}}; };
  struct Case {
    LumoBorder outer, inner;
    std::vector<std::pair<float, float>> frames;  // outer and inner edge of each band drawn
  };
  // Sizes are clip units inwards from the edge at 1. A transparent outer border draws nothing but
  // still takes its room, so the inner one starts at 0.9. A negative size counts as 0, and one
  // that is too large stops at the centre.
  const std::vector<Case> cases = {
      {border(0.1f, 0), border(0.05f, 1), {{0.9f, 0.85f}}},
      {border(0, 1), border(0.05f, 1), {{1.0f, 0.95f}}},
      {border(0.1f, 1), border(0.05f, 1), {{1.0f, 0.9f}, {0.9f, 0.85f}}},
      {border(0.1f, 0), border(0, 1), {}},
      {border(-0.2f, 1), border(2, 1), {{1.0f, 0.0f}}},
  };
  for (const Case& c : cases) {
    auto t = tessellator(640, 480, 0.5f);
    t.borders(c.outer, c.inner);
    // A band is four sides of six vertices each.
    ASSERT_EQ(t.alphaTriangles.size(), 24 * c.frames.size());
    EXPECT_TRUE(t.additiveTriangles.empty());
    for (std::size_t f = 0; f < c.frames.size(); ++f) {
      const auto [outerEdge, innerEdge] = c.frames[f];
      for (std::size_t i = 24 * f; i < 24 * (f + 1); ++i) {
        const LumoPoint p = t.alphaTriangles[i].position;
        // The larger of |x| and |y| is constant along a square around the centre, so every vertex
        // must lie on one of the band's two edges.
        const float m = std::max(std::fabs(p.x), std::fabs(p.y));
        EXPECT_TRUE(std::fabs(m - outerEdge) < 1e-6 || std::fabs(m - innerEdge) < 1e-6) << m;
        EXPECT_FLOAT_EQ(t.alphaTriangles[i].color.alpha, 0.5f);
      }
    }
  }
}

}  // namespace
}  // namespace ondrel
