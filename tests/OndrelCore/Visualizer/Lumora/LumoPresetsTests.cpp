/*
 * Runs the built-in presets on made-up sound levels, without an engine or real audio. A test
 * builds inputs with levels(), lets a preset's frame callback adjust a copy of its parameters
 * through frameParams(), and then checks the parameters, the mesh samples or the overlay triangles
 * that follow from them. The frame step has to come first, because the vertex callback and the
 * mesh take the parameters it produced. Single presets are pinned by numbers, and a last sweep
 * over the whole list looks for values that are not finite.
 */
#include "OndrelCore/Visualizer/Lumora/LumoPresets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "OndrelCore/Visualizer/Lumora/LumoMesh.h"
#include "OndrelCore/Visualizer/Lumora/LumoTessellator.h"

namespace ondrel {
namespace {

// Puts one level into all six bands, immediate and attenuated, so a test that needs them to differ
// has to change the result afterwards. The size matters only through the aspect.
LumoInputs levels(float level, float time = 0, std::int64_t width = 1920, std::int64_t height = 1080) {
  LumoInputs in;
  in.time = time;
  in.frame = 1;
  in.bass = in.mid = in.treb = level;
  in.bassAtt = in.midAtt = in.trebAtt = level;
  in.aspect = LumoMesh::aspect(width, height);
  return in;
}

LumoParams frameParams(const LumoPreset& preset, const LumoInputs& in) {
  // The presets are shared and const, so the frame callback works on a copy; one test's changes
  // can't leak into the next.
  LumoParams params = preset.params;
  preset.frame(params, in);
  return params;
}

// The overlays of one frame, in the engine's order.
LumoTessellator overlays(const LumoParams& params, const LumoInputs& in, std::span<const float> samples,
                         std::span<const float> spectrum, float width = 1920, float height = 1080) {
  LumoTessellator t(width, height, in.aspect);
  for (const LumoShape& shape : params.shapes) t.shape(shape);
  for (const LumoCustomWave& wave : params.waves) t.customWave(wave, samples, spectrum, in);
  t.wave(params.wave, samples, in.time);
  // The disc comes after the main wave and so covers its middle; the borders go last, over
  // everything else.
  if (params.darkenCenter) t.shape(LumoParams::centreDisc());
  t.borders(params.outerBorder, params.innerBorder);
  return t;
}

TEST(LumoPresetsTest, AllFifteenInOrder) {
  const std::vector<std::string> expected = {
      "Bass Tunnel", "Spiral Arms", "Liquid Plasma", "Kaleidoscope", "Hyperspace",
      "Drum Rings",  "Waterfall",   "Vortex",        "Ember",        "Recursion",
      "Square Tunnel", "Starburst", "Oil Slick",     "Mirror Dance", "Aurora"};
  const auto& all = LumoPresets::all();
  // Checked before the loop, which would otherwise read past the end of the expected names if
  // there were more presets.
  ASSERT_EQ(all.size(), 15u);
  std::set<std::string> names;
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].name(), expected[i]);
    names.insert(all[i].name());
  }
  // The set drops duplicates, so fifteen entries prove that the names are distinct.
  EXPECT_EQ(names.size(), 15u);
  // The same list must come back on a second call, as callers keep references into it.
  EXPECT_EQ(&LumoPresets::all(), &all);
  EXPECT_EQ(LumoPresets::aurora().name(), "Aurora");
}

TEST(LumoPresetsTest, BassTunnelInSilence) {
  const LumoPreset& preset = LumoPresets::bassTunnel();
  const LumoInputs in = levels(0);
  const LumoParams params = frameParams(preset, in);
  EXPECT_FLOAT_EQ(params.wave.mystery, -0.25f);
  for (const float rad : {0.0f, 0.5f, 1.2f}) {
    // The vertex callback changes the motion in place, so every radius starts from a fresh copy.
    LumoMotion m = params.motion;
    preset.vertex(m, LumoVertex{0.5f, 0.5f, rad, 0}, params, in);
    // The zoom grows with the distance from the centre: 1.02 in the middle, 1.035 at radius 0.5.
    EXPECT_FLOAT_EQ(m.zoom, 1.02f + 0.03f * rad) << rad;
  }
}

TEST(LumoPresetsTest, DrumRingsFollowTheBass) {
  struct Case {
    float bass;
    float radii[3];
    float alpha;
    std::size_t outlineVertices;
  };
  const std::vector<float> samples(1024, 0.0f), spectrum(512, 0.0f);
  // From silence to bass 3 every ring grows by 0.15 and its border goes from invisible to opaque.
  // Bass 8 gives the same numbers as 3, so the response is capped. An outline has 48 segments of
  // six vertices, 288 in all, and is left out entirely at alpha 0.
  for (const Case& c : {Case{0, {0.1f, 0.25f, 0.4f}, 0, 0}, Case{3, {0.25f, 0.4f, 0.55f}, 1, 48 * 6},
                        Case{8, {0.25f, 0.4f, 0.55f}, 1, 48 * 6}}) {
    SCOPED_TRACE(c.bass);
    const LumoInputs in = levels(c.bass);
    const LumoParams params = frameParams(LumoPresets::drumRings(), in);
    ASSERT_EQ(params.shapes.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_FLOAT_EQ(params.shapes[i].radius, c.radii[i]);
      EXPECT_FLOAT_EQ(params.shapes[i].border.alpha, c.alpha);
    }
    for (const LumoShape& shape : params.shapes) {
      LumoTessellator t(1920, 1080, in.aspect);
      t.shape(shape);
      // The fill has three vertices for each of the 48 corners and comes first, so indices below
      // 144 belong to it and the rest to the outline: 432 vertices when the border shows.
      ASSERT_EQ(t.alphaTriangles.size(), 48 * 3 + c.outlineVertices);
      // The fill emits only alpha 0; the outline, when drawn, is opaque.
      for (std::size_t i = 0; i < t.alphaTriangles.size(); ++i) {
        ASSERT_EQ(t.alphaTriangles[i].color.alpha, i < 48 * 3 ? 0.0f : 1.0f) << i;
      }
    }
  }
}

TEST(LumoPresetsTest, SquareTunnelOuterBorder) {
  EXPECT_FLOAT_EQ(frameParams(LumoPresets::squareTunnel(), levels(0)).outerBorder.color.alpha, 0.3f);
  // Alpha is already full at 1.75 and must stay exactly 1 above that, not overshoot.
  for (const float bass : {1.75f, 2.0f, 10.0f}) {
    EXPECT_EQ(frameParams(LumoPresets::squareTunnel(), levels(bass)).outerBorder.color.alpha, 1.0f) << bass;
  }
}

TEST(LumoPresetsTest, HyperspaceStarsRepeatEveryThousandFrames) {
  const LumoCustomWave& stars = LumoPresets::hyperspace().params.waves.at(0);
  for (const std::int64_t frame : {1, 7, 999}) {
    for (const float sample : {0.0f, 0.25f, 1.0f}) {
      LumoInputs in = levels(1, 12);
      LumoWavePoint a{sample, 0.3f, 0.1f, sample, 0.35f, stars.color};
      // Copied before the callback runs, since that rewrites the point in place.
      LumoWavePoint b = a;
      in.frame = frame;
      stars.point(a, in);
      in.frame = frame + 1000;
      // The time changes along with the frame number, so equal positions also show that they don't
      // depend on time.
      in.time = 40;
      stars.point(b, in);
      EXPECT_EQ(a.x, b.x);
      EXPECT_EQ(a.y, b.y);
      EXPECT_GE(a.x, 0.05f);
      EXPECT_LE(a.x, 0.95f);
    }
  }
}

TEST(LumoPresetsTest, StarburstHasSixtyFourRays) {
  const LumoCustomWave& rays = LumoPresets::starburst().params.waves.at(0);
  ASSERT_EQ(rays.count, 128);
  // A square target keeps the aspect from distorting the ray lengths measured below.
  const LumoInputs in = levels(1, 0, 1000, 1000);
  int longRays = 0;
  for (int i = 0; i < 128; ++i) {
    LumoWavePoint p{static_cast<float>(i) / 127, 1, 1, 0, 0, rays.color};
    rays.point(p, in);
    // Points run from 0 to 1 with the centre at 0.5, so doubling the offset gives the length in
    // clip units, where the edge is at 1.
    const double length = 2 * std::hypot(p.x - 0.5, p.y - 0.5);
    // Points alternate between the inner and outer end of a ray: even ones stay at 0.1, odd ones
    // reach 1.35 for a sample value of 1. The 128 points therefore make 64 rays.
    if (i % 2 == 1) {
      EXPECT_NEAR(length, 0.15 + 1.2, 1e-5) << i;
      ++longRays;
    } else {
      EXPECT_NEAR(length, 0.1, 1e-6) << i;
    }
  }
  EXPECT_EQ(longRays, 64);
}

TEST(LumoPresetsTest, WhichPresetsDoWhat) {
  const LumoInputs in = levels(1, 3);
  // Collecting names in sets lets a preset with several textured shapes count once, and makes the
  // comparison independent of order.
  std::set<std::string> clamping, textured, solarizing, waveOff;
  for (const LumoPreset& preset : LumoPresets::all()) {
    const LumoParams params = frameParams(preset, in);
    if (!params.wrap) clamping.insert(preset.name());
    for (const LumoShape& shape : params.shapes) {
      if (shape.textured) textured.insert(preset.name());
    }
    if (params.composite.solarize > 0) solarizing.insert(preset.name());
    if (!params.wave.enabled) waveOff.insert(preset.name());
  }
  EXPECT_EQ(clamping, (std::set<std::string>{"Waterfall", "Ember"}));
  EXPECT_EQ(textured, (std::set<std::string>{"Recursion"}));
  EXPECT_EQ(solarizing, (std::set<std::string>{"Oil Slick"}));
  EXPECT_EQ(waveOff, (std::set<std::string>{"Starburst"}));
}

TEST(LumoPresetsTest, WaterfallFlowsDownAndEmberUp) {
  EXPECT_FLOAT_EQ(frameParams(LumoPresets::waterfall(), levels(0)).motion.dy, 0.006f);
  LumoInputs loud = levels(0);
  // Only the attenuated bass is raised, so the step from 0.006 to 0.014 comes from that band
  // alone.
  loud.bassAtt = 2;
  EXPECT_FLOAT_EQ(frameParams(LumoPresets::waterfall(), loud).motion.dy, 0.014f);
  EXPECT_FLOAT_EQ(frameParams(LumoPresets::ember(), levels(0)).motion.dy, -0.012f);

  // Sampling at v - dy: every sample of Waterfall's mesh lies above its vertex, so the picture
  // moves down; Ember's lie below.
  for (const auto& [preset, sign] : {std::pair{&LumoPresets::waterfall(), -1.0f}, std::pair{&LumoPresets::ember(), 1.0f}}) {
    const LumoInputs in = levels(0, 0, 800, 800);
    const auto samples = LumoMesh::samples(*preset, frameParams(*preset, in), in);
    double shift = 0;
    // Mesh positions have y up from -1 to 1, while samples have v down from 0 to 1; (1 - y) / 2
    // converts, so y = 1 becomes v = 0. A negative mean shift means sampling from above, and the
    // sign in the pair turns both presets into one positive check.
    for (std::size_t i = 0; i < samples.size(); ++i) shift += samples[i].y - (1 - LumoMesh::positions()[i].y) / 2;
    EXPECT_GT(sign * shift / static_cast<double>(samples.size()), 0.004) << preset->name();
  }
}

TEST(LumoPresetsTest, EveryPresetStaysFinite) {
  std::vector<float> samples(1024), spectrum(512);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = 0.6f * std::sin(0.07f * static_cast<float>(i)) + 0.3f * std::sin(0.9f * static_cast<float>(i));
  }
  // Falls from 40 in the first bin to 1 in bin 39, so low bins are loud and high ones faint.
  for (std::size_t i = 0; i < spectrum.size(); ++i) spectrum[i] = 40.0f / static_cast<float>(i + 1);
  const std::span<const float> waveSamples = std::span<const float>(samples).last(512);
  const auto finite = [](float x) { return std::isfinite(x); };
  for (const LumoPreset& preset : LumoPresets::all()) {
    for (const float level : {0.0f, 1.0f, 10.0f}) {
      // Late times matter because float precision shrinks as they grow; the last one is just short
      // of a full day.
      for (const float time : {0.0f, 1000.5f, 86399.9f}) {
        for (const auto& [w, h] : {std::pair<std::int64_t, std::int64_t>{1920, 1080}, {1080, 1920}}) {
          SCOPED_TRACE(::testing::Message() << preset.name() << " " << level << " " << time << " " << w);
          LumoInputs in = levels(level, time, w, h);
          // Keeps the frame number in step with the time at 60 frames a second: 1000.5 s is frame
          // 60030.
          in.frame = static_cast<std::int64_t>(time * 60);
          const LumoParams p = frameParams(preset, in);
          const LumoMotion& m = p.motion;
          for (const float x : {m.zoom, m.zoomExp, m.rot, m.warp, m.cx, m.cy, m.dx, m.dy, m.sx, m.sy,
                                p.warpSpeed, p.warpScale, p.decay, p.wave.x, p.wave.y, p.wave.scale,
                                p.wave.mystery, p.wave.color.red, p.wave.color.alpha, p.composite.gamma,
                                p.composite.echoAlpha, p.outerBorder.color.alpha}) {
            ASSERT_TRUE(finite(x));
          }
          const auto mesh = LumoMesh::samples(preset, p, in);
          ASSERT_EQ(mesh.size(), 1813u);
          for (const LumoPoint s : mesh) ASSERT_TRUE(finite(s.x) && finite(s.y));
          const LumoTessellator t = overlays(p, in, waveSamples, spectrum, static_cast<float>(w),
                                             static_cast<float>(h));
          // If both lists were empty the loops below would check nothing and still pass.
          ASSERT_FALSE(t.alphaTriangles.empty() && t.additiveTriangles.empty());
          for (const auto* list : {&t.alphaTriangles, &t.additiveTriangles}) {
            for (const LumoOverlayVertex& v : *list) {
              ASSERT_TRUE(finite(v.position.x) && finite(v.position.y) && finite(v.color.red) &&
                          finite(v.color.green) && finite(v.color.blue) && finite(v.color.alpha) &&
                          finite(v.uv.x) && finite(v.uv.y));
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace ondrel
