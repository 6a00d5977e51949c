/*
 * Defines the fifteen built-in presets, each built on first use and shared from then on. A setup
 * function fixes the constants, a frame callback derives colours and motion from the time and the
 * band levels, and some presets add a vertex callback that varies the motion across the picture.
 * Frame callbacks assign their values outright instead of adding to them, so a frame depends on
 * its inputs and the setup, not on earlier calls. Values meant for the vertex callback travel in
 * q, and shapes that a frame callback indexes must have been added by the setup.
 */
#include "OndrelCore/Visualizer/Lumora/LumoPresets.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "Platform/Foundation/Numbers.h"

namespace ondrel {

namespace {

using std::cos;
using std::sin;

// A level capped at c.
float cap(float level, float c) noexcept { return std::min(level, c); }

// Subtracting the floor keeps negative input in range as well: -0.25 gives 0.75. The star field
// needs this, because its sines are negative about half the time.
float fract(float z) noexcept { return z - std::floor(z); }

}  // namespace

const LumoPreset& LumoPresets::bassTunnel() {
  static const LumoPreset preset(
      "Bass Tunnel",
      [](LumoParams& p) {
        p.motion.warp = 0.6f;
        p.decay = 0.96f;
        p.darkenCenter = true;
        p.wave.scale = 1.2f;
        p.wave.thick = true;
        p.wave.additive = true;
        p.composite.gamma = 1.4f;
      },
      [](LumoParams& p, const LumoInputs& in) {
        const float t = in.time;
        // The cap bounds the speed however loud the bass gets: a level of 0 gives 1.02, 1 gives
        // 1.06, and 2 or more gives 1.10.
        p.motion.zoom = 1.02f + 0.04f * cap(in.bassAtt, 2);
        p.motion.rot = 0.012f * sin(0.37f * t);
        p.wave.color = lumoHSV(0.04f * t, 0.8f, 1, 0.9f);
        // Runs from -0.25 in silence to 0.05 at a bass of 2.5, so the circle widens with the beat.
        p.wave.mystery = 0.12f * cap(in.bass, 2.5f) - 0.25f;
      },
      [](LumoMotion& m, const LumoVertex& v, const LumoParams&, const LumoInputs&) {
        // The zoom grows with the radius, so the picture speeds up towards the edges as tunnel
        // walls would: 1.06 at the centre becomes 1.09 at radius 1.
        m.zoom += 0.03f * v.rad;
      });
  return preset;
}

const LumoPreset& LumoPresets::spiralArms() {
  static const LumoPreset preset(
      "Spiral Arms",
      [](LumoParams& p) {
        p.motion.zoom = 0.995f;
        p.motion.warp = 0.3f;
        p.decay = 0.975f;
        p.wave.mode = LumoWave::Mode::scatter;
        p.wave.scale = 0.9f;
        p.wave.dots = true;
        p.wave.additive = true;
        p.composite.gamma = 1.6f;
      },
      [](LumoParams& p, const LumoInputs& in) {
        p.wave.color = lumoHSV(0.5f + 0.07f * in.time, 0.6f, 1, 0.7f);
        // Worked out once per frame and read for every vertex. It runs from 1 in silence to 2.5 at
        // a bass of 3.
        p.q[0] = 1 + 0.5f * cap(in.bass, 3);
      },
      [](LumoMotion& m, const LumoVertex& v, const LumoParams& p, const LumoInputs& in) {
        // The turn is strongest at the centre, zero at radius 1 and reversed in corners beyond it;
        // this difference in speed bends trails into spirals.
        m.rot += 0.05f * (1 - v.rad) * p.q[0];
        // Makes three arms, since the sine repeats three times around the centre. The factor on
        // ang must stay a whole number, or a seam would show where the angle jumps from π to -π.
        // With the base of 0.995 the zoom swings between 0.975 and 1.015, so growing and shrinking
        // sectors alternate.
        m.zoom += 0.02f * sin(3 * v.ang + in.time);
      });
  return preset;
}

const LumoPreset& LumoPresets::liquidPlasma() {
  static const LumoPreset preset(
      "Liquid Plasma",
      [](LumoParams& p) {
        p.warpSpeed = 1.2f;
        // A scale below 1 packs the ripples closer together, as the mesh multiplies its wave
        // numbers by 1 / 0.7.
        p.warpScale = 0.7f;
        p.decay = 0.985f;
        p.wave.mode = LumoWave::Mode::line;
        p.wave.scale = 1.4f;
        p.wave.thick = true;
        p.wave.additive = true;
        p.composite.gamma = 1.3f;
        p.composite.echoAlpha = 0.5f;
        p.composite.echoOrient = 1;
      },
      [](LumoParams& p, const LumoInputs& in) {
        const float t = in.time;
        // Ranges from 1.5 to 5.5. At the top the mesh may shift a sample by nearly 0.04 per axis,
        // so the bass visibly stirs the picture.
        p.motion.warp = 1.5f + 2 * cap(in.bassAtt, 2);
        p.motion.zoom = 1 + 0.01f * sin(0.5f * t);
        p.wave.color = lumoHSV(0.1f * in.treb + 0.05f * t, 0.9f, 1, 0.8f);
        p.wave.mystery = 0.6f * sin(0.13f * t);
        p.wave.y = 0.5f + 0.2f * sin(0.31f * t);
      });
  return preset;
}

const LumoPreset& LumoPresets::kaleidoscope() {
  static const LumoPreset preset(
      "Kaleidoscope",
      [](LumoParams& p) {
        p.decay = 0.97f;
        p.wave.mode = LumoWave::Mode::burst;
        p.wave.scale = 1.5f;
        p.wave.additive = true;
        p.composite.gamma = 1.2f;
        p.composite.echoAlpha = 0.5f;
        // Both orientation bits are set, so the echo is mirrored horizontally and vertically.
        p.composite.echoOrient = 3;
        LumoShape shape;
        shape.sides = 6;
        shape.border = {1, 1, 1, 0.6f};
        shape.additive = true;
        p.shapes.push_back(shape);
      },
      [](LumoParams& p, const LumoInputs& in) {
        const float t = in.time;
        p.motion.rot = 0.04f * sin(0.21f * t);
        // Centred on a level of 1: quiet bass at 0 gives 0.99 and the picture shrinks, while 2
        // gives 1.03 and it grows.
        p.motion.zoom = 1.01f + 0.02f * (cap(in.bassAtt, 2) - 1);
        p.wave.color = lumoHSV(0.3f + 0.1f * t, 0.8f, 1, 0.7f);
        // Relies on the shape that the setup added; without it this index would be out of range.
        LumoShape& shape = p.shapes[0];
        // The different rates for x and y lead the hexagon along a looping path that repeats after
        // about 63 seconds, not around a circle.
        shape.x = 0.5f + 0.25f * cos(0.7f * t);
        shape.y = 0.5f + 0.25f * sin(0.9f * t);
        shape.radius = 0.06f + 0.06f * cap(in.bass, 2.5f);
        shape.angle = 0.6f * t;
        shape.inner = lumoHSV(0.1f * t, 1, 1, 0.6f);
        // Half a turn of hue away from the middle, and transparent, so the fill fades out towards
        // the rim.
        shape.outer = lumoHSV(0.1f * t + 0.5f, 1, 1, 0);
      });
  return preset;
}

const LumoPreset& LumoPresets::hyperspace() {
  static const LumoPreset preset(
      "Hyperspace",
      [](LumoParams& p) {
        p.decay = 0.9f;
        p.darkenCenter = true;
        p.wave.mode = LumoWave::Mode::scatter;
        p.wave.scale = 0.6f;
        p.wave.dots = true;
        p.wave.additive = true;
        p.composite.gamma = 1.5f;
        // A star field: every point's place comes from the frame number and its own position,
        // repeating every 1000 frames.
        LumoCustomWave stars([](LumoWavePoint& point, const LumoInputs& in) {
          // The remainder keeps b below about 715, where a float still separates neighbouring
          // points well; a frame number growing without limit would lose that precision.
          const float b = static_cast<float>(in.frame % 1000) * 0.618f + 97 * point.sample;
          // Multiplying the sine by a large number and keeping the fraction scatters the points
          // without a generator or stored state. The result lies in 0.05...0.95, clear of the
          // frame's edges. y uses other constants so that the stars do not line up along a
          // diagonal.
          point.x = 0.5f + 0.9f * (fract(43758.5f * sin(12.9898f * b)) - 0.5f);
          point.y = 0.5f + 0.9f * (fract(12543.7f * sin(78.233f * b)) - 0.5f);
          // The spectrum reading sets the opacity, so a star shows only while its band sounds: 0.4
          // gives 0.6, and two thirds or more is opaque.
          point.color = {0.8f, 0.9f, 1, std::min(1.5f * point.value1, 1.0f)};
        });
        stars.count = 64;
        stars.spectrum = true;
        stars.dots = true;
        stars.additive = true;
        p.waves.push_back(std::move(stars));
      },
      [](LumoParams& p, const LumoInputs& in) {
        const float t = in.time;
        p.motion.zoom = 1.05f + 0.04f * cap(in.bassAtt, 2);
        p.motion.rot = 0.01f * sin(0.3f * t);
        // Sets the centre of rotation and the wave's centre together, so that the wave stays on
        // the point the picture turns about. The zoom still works from the middle of the frame.
        p.motion.cx = p.wave.x = 0.5f + 0.1f * sin(0.2f * t);
        p.motion.cy = p.wave.y = 0.5f + 0.1f * cos(0.17f * t);
        p.wave.color = lumoHSV(0.6f + 0.1f * sin(0.1f * t), 0.3f, 1, 0.9f);
      },
      [](LumoMotion& m, const LumoVertex& v, const LumoParams&, const LumoInputs&) {
        m.zoom += 0.04f * v.rad;
      });
  return preset;
}

const LumoPreset& LumoPresets::drumRings() {
  static const LumoPreset preset(
      "Drum Rings",
      [](LumoParams& p) {
        p.motion.zoom = 1.03f;
        p.decay = 0.93f;
        p.wave.color = {1, 1, 1, 0.3f};
        p.wave.scale = 0.5f;
        p.composite.gamma = 1.5f;
        LumoShape ring;
        ring.sides = 48;
        // With alpha 0 throughout nothing is drawn yet. The frame callback gives the borders an
        // alpha and leaves the fills transparent, which turns the polygons into rings.
        ring.inner = ring.outer = ring.border = {1, 1, 1, 0};
        p.shapes.assign(3, ring);
      },
      [](LumoParams& p, const LumoInputs& in) {
        const float t = in.time;
        // All three rings widen by the same amount, up to 0.15, so their spacing holds.
        const float c = 0.05f * cap(in.bass, 3);
        // Silence gives alpha 0 and hides the rings; they are opaque from a bass of 2.5.
        const float a = std::min(0.4f * in.bass, 1.0f);
        const float radii[3] = {0.1f, 0.25f, 0.4f};
        const float hues[3] = {0, 0.33333334f, 0.6666667f};
        // The bound must match the number of rings assigned in the setup.
        for (std::size_t i = 0; i < 3; ++i) {
          p.shapes[i].radius = radii[i] + c;
          p.shapes[i].border = lumoHSV(0.05f * t + hues[i], 1, 1, a);
        }
        p.wave.color = lumoHSV(0.05f * t, 0.5f, 1, 0.3f);
      });
  return preset;
}

const LumoPreset& LumoPresets::waterfall() {
  static const LumoPreset preset(
      "Waterfall",
      [](LumoParams& p) {
        p.motion.warp = 0.4f;
        p.decay = 0.985f;
        p.wrap = false;
        p.wave.mode = LumoWave::Mode::line;
        // Near the top, as y runs downwards; the positive dy below then carries the trace down the
        // picture.
        p.wave.y = 0.12f;
        p.wave.scale = 1.3f;
        p.wave.thick = true;
        p.wave.additive = true;
        p.composite.gamma = 1.2f;
      },
      [](LumoParams& p, const LumoInputs& in) {
        const float t = in.time;
        // Between 0.006 and 0.014 per frame, never 0, so the fall goes on through silence.
        p.motion.dy = 0.006f + 0.004f * cap(in.bassAtt, 2);
        p.motion.sx = 1 + 0.003f * sin(0.4f * t);
        p.wave.color = lumoHSV(0.55f + 0.1f * sin(0.1f * t), 0.7f, 1, 0.6f);
      },
      [](LumoMotion& m, const LumoVertex& v, const LumoParams&, const LumoInputs& in) {
        // Sways each row sideways by its own amount, with almost two waves between top and bottom.
        // The phase moves upwards, against the fall.
        m.dx = 0.002f * sin(2 * in.time + 12 * v.y);
      });
  return preset;
}

const LumoPreset& LumoPresets::vortex() {
  static const LumoPreset preset(
      "Vortex",
      [](LumoParams& p) {
        p.motion.warp = 0.2f;
        p.decay = 0.97f;
        p.darkenCenter = true;
        p.wave.additive = true;
        p.composite.gamma = 1.3f;
      },
      [](LumoParams& p, const LumoInputs& in) {
        p.wave.color = lumoHSV(0.03f * in.time, 0.7f, 1, 0.8f);
        p.wave.mystery = 0.1f * cap(in.bass, 2.5f) - 0.3f;
        // Ranges from 0.4 to 1.6 and is exactly 1 at a level of 1, so quiet passages slow the
        // vortex without stopping it.
        p.q[0] = 1 + 0.6f * (cap(in.bassAtt, 2) - 1);
      },
      [](LumoMotion& m, const LumoVertex& v, const LumoParams& p, const LumoInputs& in) {
        // Changes sign at radius 0.7, so the inside and the outside turn against each other: with
        // q[0] at 1, the centre turns by 0.056 and radius 1 by -0.024. It replaces the frame's
        // rotation.
        m.rot = 0.08f * (0.7f - v.rad) * p.q[0];
        // Rings of faster and slower zoom, between 0.99 and 1.03, that travel outwards by a
        // quarter of a radius unit per second.
        m.zoom = 1.01f + 0.02f * sin(12 * v.rad - 3 * in.time);
      });
  return preset;
}

const LumoPreset& LumoPresets::ember() {
  static const LumoPreset preset(
      "Ember",
      [](LumoParams& p) {
        p.motion.zoom = 1.005f;
        p.decay = 0.965f;
        p.wrap = false;
        p.wave.mode = LumoWave::Mode::doubleLine;
        // Near the bottom, so that the negative dy carries the glow up through the whole picture.
        p.wave.y = 0.92f;
        p.wave.scale = 1.5f;
        p.wave.thick = true;
        p.wave.additive = true;
        p.composite.gamma = 1.2f;
      },
      [](LumoParams& p, const LumoInputs& in) {
        p.motion.dy = -0.012f;
        p.motion.warp = 0.8f + cap(in.midAtt, 2);
        // Keeps the hue between 0.02 and 0.08, from red to orange; without the cap loud treble
        // would push it on into yellow and green.
        p.wave.color = lumoHSV(0.02f + 0.03f * cap(in.treb, 2), 1, 1, 0.5f);
      },
      [](LumoMotion& m, const LumoVertex& v, const LumoParams&, const LumoInputs& in) {
        // The factor 1 - v.y holds the bottom row still and lets the sway grow to 0.004 at the
        // top, as flames move.
        m.dx = (1 - v.y) * 0.004f * sin(1.7f * in.time + 9 * v.y);
      });
  return preset;
}

const LumoPreset& LumoPresets::recursion() {
  static const LumoPreset preset(
      "Recursion",
      [](LumoParams& p) {
        p.motion.zoom = 1.01f;
        p.decay = 0.98f;
        p.wave.mode = LumoWave::Mode::circle;
        p.wave.scale = 0.5f;
        p.wave.mystery = -0.35f;
        p.wave.additive = true;
        // A picture-in-picture square that shows the previous frame.
        LumoShape square;
        square.sides = 4;
        square.radius = 0.75f;
        square.inner = {1, 1, 1, 0.92f};
        square.outer = {0.9f, 0.9f, 1, 0.92f};
        square.border = {1, 1, 1, 0.5f};
        // The picture this square shows already contains the square of the frame before, which
        // nests copies inside one another.
        square.textured = true;
        p.shapes.push_back(square);
      },
      [](LumoParams& p, const LumoInputs& in) {
        const float t = in.time;
        LumoShape& square = p.shapes[0];
        square.angle = 0.1f * t;
        square.radius = 0.7f + 0.08f * sin(0.3f * t);
        // Passes through 1 at a bass of 1, from 0.95 in silence to 1.05 at 2 or more, so the
        // nested picture pulses with the beat.
        square.texZoom = 0.95f + 0.05f * cap(in.bass, 2);
        p.wave.color = lumoHSV(0.06f * t, 0.8f, 1, 0.9f);
      });
  return preset;
}

const LumoPreset& LumoPresets::squareTunnel() {
  static const LumoPreset preset(
      "Square Tunnel",
      [](LumoParams& p) {
        p.decay = 0.97f;
        p.darkenCenter = true;
        p.wave.mode = LumoWave::Mode::scatter;
        p.wave.scale = 0.7f;
        p.wave.additive = true;
        // The border colours still have alpha 0 here; the frame callback makes them visible.
        p.outerBorder.size = 0.02f;
        p.innerBorder.size = 0.02f;
      },
      [](LumoParams& p, const LumoInputs& in) {
        const float t = in.time;
        // A zoom below 1: the borders recede into the distance frame after frame.
        p.motion.zoom = 0.96f - 0.02f * (cap(in.bassAtt, 2) - 1);
        p.motion.rot = 0.01f * sin(0.25f * t);
        // The outer border stays faintly visible in silence at 0.3 and is opaque from a bass of
        // 1.75.
        p.outerBorder.color = lumoHSV(0.05f * t, 1, 1, std::min(0.3f + 0.4f * in.bass, 1.0f));
        p.innerBorder.color = lumoHSV(0.05f * t + 0.5f, 1, 1, 0.8f);
        p.wave.color = lumoHSV(0.05f * t + 0.25f, 0.5f, 1, 0.6f);
      });
  return preset;
}

const LumoPreset& LumoPresets::starburst() {
  static const LumoPreset preset(
      "Starburst",
      [](LumoParams& p) {
        p.motion.zoom = 1.03f;
        p.decay = 0.93f;
        p.darkenCenter = true;
        p.wave.enabled = false;
        p.composite.gamma = 1.4f;
        p.composite.echoAlpha = 0.3f;
        p.composite.echoOrient = 2;
        // Every odd point is a spectrum ray and every even point stays near the centre, so the
        // line zigzags into a star.
        LumoCustomWave rays([](LumoWavePoint& point, const LumoInputs& in) {
          // Recovers the point's index from its position i / 127, so 127 must stay one less than
          // rays.count. Rounding, not truncating, matters because the float product may land just
          // below the whole number and swap odd with even.
          const auto k = roundedInteger<std::int64_t>(127.0f * point.sample);
          // Odd points reach from 0.15 to 1.59, with the reading capped at 1.2.
          const float length = k % 2 != 0 ? 0.15f + 1.2f * std::min(point.value1, 1.2f) : 0.1f;
          const float theta = 0.3f * in.time + 2 * lumoPi * point.sample;
          // x takes the aspect's y and y takes its x, which shortens the longer side and keeps the
          // star round: at 1920 × 1080 x is scaled by 0.5625 and y by 1.
          point.x = 0.5f + 0.5f * length * cos(theta) * in.aspect.y;
          point.y = 0.5f - 0.5f * length * sin(theta) * in.aspect.x;
          point.color = lumoHSV(0.1f * in.time + point.sample, 0.8f, 1, 0.7f);
        });
        rays.count = 128;
        rays.spectrum = true;
        rays.additive = true;
        p.waves.push_back(std::move(rays));
      },
      [](LumoParams& p, const LumoInputs& in) { p.motion.rot = 0.01f + 0.01f * cap(in.trebAtt, 2); });
  return preset;
}

const LumoPreset& LumoPresets::oilSlick() {
  static const LumoPreset preset(
      "Oil Slick",
      [](LumoParams& p) {
        p.motion.rot = 0.003f;
        p.motion.warp = 3;
        p.warpSpeed = 0.5f;
        // A large scale spreads the ripples into broad swirls and the halved speed lets them
        // creep; the strong warp moves a sample by up to 0.021 per axis.
        p.warpScale = 2.5f;
        p.decay = 0.99f;
        p.wave.mode = LumoWave::Mode::scatter;
        p.wave.scale = 0.8f;
        p.wave.smoothing = 0.8f;
        p.wave.thick = true;
        p.wave.additive = true;
        p.composite.gamma = 1.2f;
        p.composite.solarize = 0.6f;
      },
      [](LumoParams& p, const LumoInputs& in) {
        const float t = in.time;
        p.wave.color = lumoHSV(0.11f * t, 0.7f, 1, 0.25f);
        p.wave.x = 0.5f + 0.3f * sin(0.37f * t);
        p.wave.y = 0.5f + 0.3f * sin(0.29f * t);
      });
  return preset;
}

const LumoPreset& LumoPresets::mirrorDance() {
  static const LumoPreset preset(
      "Mirror Dance",
      [](LumoParams& p) {
        p.motion.rot = -0.02f;
        p.motion.warp = 1;
        p.decay = 0.96f;
        p.wave.mode = LumoWave::Mode::spiral;
        p.wave.thick = true;
        p.wave.additive = true;
        p.composite.gamma = 1.4f;
        p.composite.echoAlpha = 0.5f;
        p.composite.echoOrient = 1;
      },
      [](LumoParams& p, const LumoInputs& in) {
        const float t = in.time;
        p.motion.zoom = 1.01f + 0.03f * (cap(in.bassAtt, 2) - 1);
        // Stays left of the middle, between 0.2 and 0.4, so that the horizontally mirrored echo
        // appears as a partner on the right.
        p.wave.x = 0.3f + 0.1f * sin(0.5f * t);
        p.wave.y = 0.5f + 0.2f * cos(0.4f * t);
        p.wave.color = lumoHSV(0.08f * t, 0.8f, 1, 0.8f);
      });
  return preset;
}

const LumoPreset& LumoPresets::aurora() {
  static const LumoPreset preset(
      "Aurora",
      [](LumoParams& p) {
        p.motion.warp = 1.5f;
        p.motion.dy = -0.003f;
        p.motion.sy = 1.01f;
        p.wave.mode = LumoWave::Mode::line;
        // Above the middle, so that the vertically mirrored echo lies below it like a reflection.
        p.wave.y = 0.35f;
        p.wave.scale = 1.6f;
        p.wave.smoothing = 0.85f;
        p.wave.thick = true;
        p.wave.additive = true;
        p.composite.gamma = 1.3f;
        p.composite.echoAlpha = 0.4f;
        p.composite.echoOrient = 2;
      },
      [](LumoParams& p, const LumoInputs& in) {
        // Swings around green, from orange at 0.08 to blue at 0.58.
        p.wave.color = lumoHSV(0.33f + 0.25f * sin(0.13f * in.time), 0.8f, 1, 0.6f);
      },
      [](LumoMotion& m, const LumoVertex& v, const LumoParams&, const LumoInputs& in) {
        m.dx = 0.003f * sin(6 * v.y + in.time);
      });
  return preset;
}

// Holds copies, separate from the presets that the single functions return. The order gives each
// preset its index in an engine built from this list, so moving an entry changes what a stored
// index selects.
const std::vector<LumoPreset>& LumoPresets::all() {
  static const std::vector<LumoPreset> list = {
      bassTunnel(), spiralArms(), liquidPlasma(), kaleidoscope(), hyperspace(),
      drumRings(),  waterfall(),  vortex(),       ember(),        recursion(),
      squareTunnel(), starburst(), oilSlick(),    mirrorDance(),  aurora()};
  return list;
}

}  // namespace ondrel
