/*
 * Checks the warp mesh: its fixed grid and indices, and the place in the last picture that each
 * vertex samples for a given motion. Most tests build a one-off preset through samplesOf() and
 * compare its samples with those of the default motion, which lie right under the vertices.
 * Positions run from -1 to 1 with y upwards, while samples run from 0 to 1 with y downwards.
 * Because the mesh says where to read from, the picture moves opposite to the samples: a positive
 * dx moves the samples left.
 */
#include "OndrelCore/Visualizer/Lumora/LumoMesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace ondrel {
namespace {

struct Target {
  const char* name;
  std::int64_t width, height;
};
// The square target has aspect (1, 1), so frame units can be checked directly. The wide one shows
// whether rotation and translation are corrected for the aspect.
constexpr Target square{"square", 800, 800};
constexpr Target wide{"wide", 1920, 1080};

LumoInputs inputsFor(const Target& target, float time = 0) {
  LumoInputs in;
  in.time = time;
  in.aspect = LumoMesh::aspect(target.width, target.height);
  return in;
}

// The setup lambda holds references to these arguments, which is enough because the preset lives
// only as long as this call. The preset's parameters go straight to the mesh, and only `vertex`
// can change the motion after that.
std::vector<LumoPoint> samplesOf(const Target& target, const std::function<void(LumoMotion&)>& motion,
                                 float time = 0, LumoPreset::VertexCallback vertex = {},
                                 float warpScale = 1) {
  LumoPreset preset("Test", [&](LumoParams& p) {
    motion(p.motion);
    p.warpScale = warpScale;
  }, {}, std::move(vertex));
  return LumoMesh::samples(preset, preset.params, inputsFor(target, time));
}

// Where a vertex lies in pixels, and where a sample lies, with y downwards.
LumoPoint vertexPixel(const Target& target, std::size_t i) {
  // Only y is flipped: vertex 0 at (-1, 1) lands on pixel (0, 0).
  const LumoPoint p = LumoMesh::positions()[i];
  return {(p.x + 1) / 2 * static_cast<float>(target.width), (1 - p.y) / 2 * static_cast<float>(target.height)};
}
LumoPoint samplePixel(const Target& target, LumoPoint s) {
  return {s.x * static_cast<float>(target.width), s.y * static_cast<float>(target.height)};
}

TEST(LumoMeshTest, PositionsAndIndices) {
  const auto& positions = LumoMesh::positions();
  // 49 columns by 37 rows make 1813 vertices, and 48 * 36 cells of two triangles make 10368
  // indices.
  ASSERT_EQ(positions.size(), 1813u);
  EXPECT_EQ(LumoMesh::vertexCount, 1813);
  EXPECT_EQ(positions[0], (LumoPoint{-1, 1}));
  EXPECT_EQ(positions[48], (LumoPoint{1, 1}));
  // Vertex 49 starts the second row, one 36th of the height below the first.
  EXPECT_EQ(positions[49].x, -1.0f);
  EXPECT_FLOAT_EQ(positions[49].y, 1.0f - 2.0f / 36.0f);
  EXPECT_EQ(positions[1812], (LumoPoint{1, -1}));

  const auto& indices = LumoMesh::indices();
  ASSERT_EQ(indices.size(), 10368u);
  for (const std::uint16_t index : indices) ASSERT_LT(index, 1813);
  const std::vector<std::uint16_t> head(indices.begin(), indices.begin() + 6);
  const std::vector<std::uint16_t> tail(indices.end() - 6, indices.end());
  // Each cell is split along the diagonal from its top right to its bottom left, so the first cell
  // has triangles 0, 1, 49 and 1, 50, 49.
  EXPECT_EQ(head, (std::vector<std::uint16_t>{0, 1, 49, 1, 50, 49}));
  EXPECT_EQ(tail, (std::vector<std::uint16_t>{1762, 1763, 1811, 1763, 1812, 1811}));
  // Every call returns the same table, so callers may hold on to the reference.
  EXPECT_EQ(&positions, &LumoMesh::positions());
}

// The longer side gets 1 and the shorter one its fraction of it: 1080 / 1920 = 0.5625. Sizes below
// 1 count as 1, so an empty target gives (1, 1) and a width of -5 acts as 1 of 300.
TEST(LumoMeshTest, Aspect) {
  EXPECT_EQ(LumoMesh::aspect(1920, 1080), (LumoPoint{1, 0.5625f}));
  EXPECT_EQ(LumoMesh::aspect(1080, 1920), (LumoPoint{0.5625f, 1}));
  EXPECT_EQ(LumoMesh::aspect(0, 0), (LumoPoint{1, 1}));
  EXPECT_EQ(LumoMesh::aspect(1, 1), (LumoPoint{1, 1}));
  EXPECT_EQ(LumoMesh::aspect(-5, 300), (LumoPoint{1.0f / 300, 1}));
}

TEST(LumoMeshTest, DefaultMotionSamplesUnderEachVertex) {
  for (const Target& target : {square, wide}) {
    const auto samples = samplesOf(target, [](LumoMotion&) {});
    ASSERT_EQ(samples.size(), 1813u);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const LumoPoint p = LumoMesh::positions()[i];
      ASSERT_NEAR(samples[i].x, (p.x + 1) / 2, 1e-6) << target.name << " " << i;
      ASSERT_NEAR(samples[i].y, (1 - p.y) / 2, 1e-6) << target.name << " " << i;
    }
  }
}

TEST(LumoMeshTest, GeometryInPixels) {
  for (const Target& target : {square, wide}) {
    SCOPED_TRACE(target.name);
    const float w = static_cast<float>(target.width), h = static_cast<float>(target.height);
    const LumoPoint centre{w / 2, h / 2};
    const auto identity = samplesOf(target, [](LumoMotion&) {});

    // Zoom 1.1: the corner samples 1/1.1 of the way out on both axes.
    const auto zoomed = samplesOf(target, [](LumoMotion& m) { m.zoom = 1.1f; });
    EXPECT_NEAR(zoomed[0].x, 0.5 - 0.5 / 1.1, 1e-6);
    EXPECT_NEAR(zoomed[0].y, 0.5 - 0.5 / 1.1, 1e-6);

    // Rotation: each sample keeps its pixel distance from the centre and turns by 0.3 rad.
    const auto turned = samplesOf(target, [](LumoMotion& m) { m.rot = 0.3f; });
    for (std::size_t i = 0; i < turned.size(); ++i) {
      const LumoPoint v = vertexPixel(target, i), s = samplePixel(target, turned[i]);
      const double vx = v.x - centre.x, vy = v.y - centre.y;
      // The expected turn is worked out in pixels, where a circle stays a circle on the wide
      // target too. With y downwards, a positive angle turns the samples clockwise.
      const double rx = std::cos(0.3) * vx - std::sin(0.3) * vy;
      const double ry = std::sin(0.3) * vx + std::cos(0.3) * vy;
      ASSERT_NEAR(s.x - centre.x, rx, 1e-3 * w) << i;
      ASSERT_NEAR(s.y - centre.y, ry, 1e-3 * w) << i;
    }

    // Translation: exactly -dx and -dy in frame units on the square target, equal pixels on both
    // axes on the wide one.
    const auto shifted = samplesOf(target, [](LumoMotion& m) { m.dx = 0.01f; m.dy = 0.01f; });
    for (std::size_t i = 0; i < shifted.size(); ++i) {
      const LumoPoint a = samplePixel(target, identity[i]), b = samplePixel(target, shifted[i]);
      if (target.width == target.height) {
        ASSERT_NEAR(shifted[i].x, identity[i].x - 0.01f, 1e-6) << i;
        ASSERT_NEAR(shifted[i].y, identity[i].y - 0.01f, 1e-6) << i;
      }
      ASSERT_NEAR(b.x - a.x, b.y - a.y, 1e-2) << i;
      // The shift must be more than 0.9 % of the shorter side, 9.72 pixels on the wide target.
      // Without this, two equal shifts of zero would pass the check above.
      ASSERT_LT(b.x - a.x, -0.009f * std::min(w, h)) << i;
    }
  }

  // Stretch about (cx, cy): sx 2 halves the horizontal offsets from cx.
  const auto identity = samplesOf(square, [](LumoMotion&) {});
  // A sample at x 0.5 moves to 0.3 + 0.2 / 2 = 0.4. sy stays at its default, so cy has no effect
  // and y must not change.
  const auto stretched = samplesOf(square, [](LumoMotion& m) { m.sx = 2; m.cx = 0.3f; m.cy = 0.6f; });
  for (std::size_t i = 0; i < stretched.size(); ++i) {
    ASSERT_NEAR(stretched[i].x - 0.3f, (identity[i].x - 0.3f) / 2, 1e-6) << i;
    ASSERT_NEAR(stretched[i].y, identity[i].y, 1e-6) << i;
  }

  // zoomExp 2: the rim zooms more than the centre.
  const auto rimZoomed = samplesOf(square, [](LumoMotion& m) { m.zoom = 1.1f; m.zoomExp = 2; });
  // How much larger the picture looks at a vertex: the distance from the centre before zooming
  // over the distance after.
  const auto magnification = [&](std::size_t i) {
    return std::hypot(identity[i].x - 0.5f, identity[i].y - 0.5f) /
           std::hypot(rimZoomed[i].x - 0.5f, rimZoomed[i].y - 0.5f);
  };
  // One column to the right of the centre, because the centre vertex itself would give 0 / 0.
  const std::size_t nearCentre = 18 * 49 + 25, corner = 0;
  EXPECT_LT(magnification(nearCentre), 1.1f);
  EXPECT_GT(magnification(corner), 1.1f);
}

// Zoom divides the distance from the centre, so zero would give infinite samples and a negative
// value would mirror them. Both must match a zoom of 0.0001 exactly, which shows that they are
// raised to that floor.
TEST(LumoMeshTest, DegenerateZoomsAndScalesActAsTheLeast) {
  const auto least = samplesOf(square, [](LumoMotion& m) { m.zoom = 0.0001f; });
  for (const float zoom : {0.0f, -1.0f}) {
    const auto samples = samplesOf(square, [&](LumoMotion& m) { m.zoom = zoom; });
    for (std::size_t i = 0; i < samples.size(); ++i) {
      ASSERT_EQ(samples[i], least[i]) << zoom << " " << i;
      ASSERT_TRUE(std::isfinite(samples[i].x) && std::isfinite(samples[i].y)) << i;
    }
  }
  // Warp is switched on so that warpScale has a part in the result. Its zero is raised to 0.0001
  // in the same way.
  const auto warp = [](LumoMotion& m) { m.warp = 1; };
  const auto scaleZero = samplesOf(square, warp, 3, {}, 0);
  const auto scaleLeast = samplesOf(square, warp, 3, {}, 0.0001f);
  for (std::size_t i = 0; i < scaleZero.size(); ++i) {
    ASSERT_EQ(scaleZero[i], scaleLeast[i]) << i;
    ASSERT_TRUE(std::isfinite(scaleZero[i].x) && std::isfinite(scaleZero[i].y)) << i;
  }
}

TEST(LumoMeshTest, BuiltInWarp) {
  const auto identity = samplesOf(square, [](LumoMotion&) {}, 5);
  const auto atZero = samplesOf(square, [](LumoMotion& m) { m.warp = 1; }, 0);
  const auto atOne = samplesOf(square, [](LumoMotion& m) { m.warp = 1; }, 1);
  bool differs = false;
  for (std::size_t i = 0; i < identity.size(); ++i) {
    // The warp may move a sample by at most 0.007 on either axis. The extra 1e-6 allows for
    // rounding.
    ASSERT_LE(std::fabs(atZero[i].x - identity[i].x), 2 * 0.0035f + 1e-6f) << i;
    ASSERT_LE(std::fabs(atZero[i].y - identity[i].y), 2 * 0.0035f + 1e-6f) << i;
    ASSERT_LE(std::fabs(atOne[i].x - identity[i].x), 2 * 0.0035f + 1e-6f) << i;
    // One vertex that differs between the two times is enough to show that the warp moves.
    differs = differs || atZero[i] != atOne[i];
  }
  EXPECT_TRUE(differs);
}

TEST(LumoMeshTest, PerVertexCentreMovesOnlyItsVertex) {
  constexpr std::size_t chosen = 10 * 49 + 30;
  const LumoPoint chosenFrame{(LumoMesh::positions()[chosen].x + 1) / 2,
                              (1 - LumoMesh::positions()[chosen].y) / 2};
  const auto base = [](LumoMotion& m) { m.sx = 2; m.sy = 2; m.rot = 0.3f; };
  const auto plain = samplesOf(square, base);
  const auto moved = samplesOf(square, base, 0,
                               [&](LumoMotion& m, const LumoVertex& v, const LumoParams&, const LumoInputs&) {
                                 // This exact comparison works only while chosenFrame is computed
                                 // to the same bits as the mesh's own v.x and v.y. If they
                                 // differed, no vertex would match and the checks on the chosen
                                 // one would fail.
                                 if (v.x == chosenFrame.x && v.y == chosenFrame.y) m.cx = 0.2f;
                               });
  for (std::size_t i = 0; i < plain.size(); ++i) {
    if (i == chosen) continue;
    // Equality must be exact: each vertex starts again from the frame's motion, so the cx set for
    // one vertex doesn't carry over to the next.
    ASSERT_EQ(moved[i], plain[i]) << i;
  }
  // The chosen vertex is halved and turned about (0.2, 0.5).
  const double ox = chosenFrame.x - 0.2, oy = chosenFrame.y - 0.5;
  const double sx = moved[chosen].x - 0.2, sy = moved[chosen].y - 0.5;
  EXPECT_NEAR(std::hypot(sx, sy), std::hypot(ox, oy) / 2, 1e-6);
  // The angles can be subtracted directly because neither is near the jump at pi. The vertex is at
  // (0.625, 0.278), about -0.48 rad as seen from (0.2, 0.5), and its sample is at about -0.18.
  EXPECT_NEAR(std::atan2(sy, sx) - std::atan2(oy, ox), 0.3, 1e-5);
  EXPECT_NE(moved[chosen], plain[chosen]);
}

}  // namespace
}  // namespace ondrel
