/*
 * Lays out waves, custom waves and shapes as clip-space points in the shared scratch vector
 * points_, then hands them to stroke, which appends triangles to the alpha or the additive list.
 * Shape fills and frame borders push their triangles directly. points_ must be cleared before a
 * new outline and left alone until stroke returns. Nothing here empties the two lists, so calls
 * accumulate in call order.
 */
#include "OndrelCore/Visualizer/Lumora/LumoTessellator.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace ondrel {

namespace {

// Divides by the largest channel and so keeps the ratios: (0.2, 0.4, 0.1) becomes (0.5, 1, 0.25).
// Alpha is untouched, and black skips the division by zero.
LumoColor brightened(LumoColor color) noexcept {
  const float m = std::max({color.red, color.green, color.blue});
  if (m > 0) {
    color.red /= m;
    color.green /= m;
    color.blue /= m;
  }
  return color;
}

}  // namespace

// The floor of 1 pixel keeps later divisions by half the width and height finite.
LumoTessellator::LumoTessellator(float width_, float height_, LumoPoint aspect_, float opacity_)
    : width(std::max(1.0f, width_)), height(std::max(1.0f, height_)), aspect(aspect_), opacity(opacity_) {
  alphaTriangles.reserve(4096);
  additiveTriangles.reserve(4096);
  points_.reserve(512);
}

// Up to a height of 480 the scale stays 1.25, giving 0.75 and 1.75 pixels; at 1080 it is 2.8125,
// giving about 1.69 and 3.94.
float LumoTessellator::halfWidth(bool thick) const noexcept {
  const float scale = 1.25f * std::max(1.0f, height / 480.0f);
  return (thick ? 1.4f : 0.6f) * scale;
}

// Strokes, fills and borders all build their vertices here, so opacity is applied exactly once.
// Texture coordinates and flags start at zero; shape fills set them afterwards.
LumoOverlayVertex LumoTessellator::vertex(LumoPoint position, LumoColor color) const noexcept {
  color.alpha *= opacity;
  return {color, position, {}, {}};
}

void LumoTessellator::polyline(std::span<const LumoPoint> points, std::span<const LumoColor> colors,
                               bool thick, bool dots, bool additive, bool closed) {
  stroke(points, [&](std::size_t i) { return colors[i]; }, thick, dots, additive, closed);
}

template <typename ColorAt>
void LumoTessellator::stroke(std::span<const LumoPoint> p, const ColorAt& colorAt, bool thick,
                             bool dots, bool additive, bool closed) {
  const std::size_t n = p.size();
  if (n < 2) return;
  std::vector<LumoOverlayVertex>& out = list(additive);
  const float hw = halfWidth(thick);
  const LumoPoint half{width / 2.0f, height / 2.0f};

  if (dots) {
    out.reserve(out.size() + 6 * n);
    // Clip space is 2 units wide, so pixels are divided by half the width: 1.2 pixels at width 800
    // give 0.003.
    const float dx = 1.6f * hw / half.x;
    const float dy = 1.6f * hw / half.y;
    for (std::size_t i = 0; i < n; ++i) {
      const LumoColor c = colorAt(i);
      const float x = p[i].x, y = p[i].y;
      for (const LumoPoint corner : {LumoPoint{x - dx, y - dy}, LumoPoint{x + dx, y - dy},
                                     LumoPoint{x + dx, y + dy}, LumoPoint{x - dx, y - dy},
                                     LumoPoint{x + dx, y + dy}, LumoPoint{x - dx, y + dy}}) {
        out.push_back(vertex(corner, c));
      }
    }
    return;
  }

  const std::size_t segments = closed ? n : n - 1;
  out.reserve(out.size() + 6 * segments);
  for (std::size_t i = 0; i < segments; ++i) {
    const std::size_t j = (i + 1) % n;
    // Measured in pixels, because a clip unit covers different distances on the two axes and a
    // normal taken there would be skewed.
    const float ddx = (p[j].x - p[i].x) * half.x;
    const float ddy = (p[j].y - p[i].y) * half.y;
    const float length = std::sqrt(ddx * ddx + ddy * ddy);
    // Coinciding or non-finite points give no usable direction, so the segment is dropped and the
    // loop goes on.
    if (!std::isfinite(length) || length <= 0.0001f) continue;
    const float ex = ddx / length * hw;
    const float ey = ddy / length * hw;
    const LumoPoint along{ex / half.x, ey / half.y};
    const LumoPoint normal{-ey / half.x, ex / half.y};
    const LumoPoint start{p[i].x - along.x, p[i].y - along.y};
    const LumoPoint end{p[j].x + along.x, p[j].y + along.y};
    const LumoColor ci = colorAt(i);
    const LumoColor cj = colorAt(j);
    out.push_back(vertex({start.x + normal.x, start.y + normal.y}, ci));
    out.push_back(vertex({start.x - normal.x, start.y - normal.y}, ci));
    out.push_back(vertex({end.x + normal.x, end.y + normal.y}, cj));
    out.push_back(vertex({start.x - normal.x, start.y - normal.y}, ci));
    out.push_back(vertex({end.x - normal.x, end.y - normal.y}, cj));
    out.push_back(vertex({end.x + normal.x, end.y + normal.y}, cj));
  }
}

std::vector<float> LumoTessellator::smoothed(std::span<const float> values, float amount) {
  std::vector<float> v(values.begin(), values.end());
  if (!(amount > 0) || v.empty()) return v;
  // A coefficient of 1 would copy the first value over all the others, hence the cap.
  const float a = std::min(amount, 0.98f);
  // For {0, 1, 0} and a = 0.5 this pass gives {0, 0.5, 0.25} and the backward one {0.1875, 0.375,
  // 0.25}.
  for (std::size_t i = 1; i < v.size(); ++i) v[i] = a * v[i - 1] + (1 - a) * v[i];
  for (std::size_t i = v.size() - 1; i-- > 0;) v[i] = (1 - a) * v[i] + a * v[i + 1];
  return v;
}

void LumoTessellator::wave(const LumoWave& wave, std::span<const float> samples, float time) {
  if (!wave.enabled || !(wave.color.alpha > 0) || samples.size() < 64) return;
  const LumoColor color = wave.brighten ? brightened(wave.color) : wave.color;

  std::vector<float> values = smoothed(samples, wave.smoothing);
  for (float& value : values) value *= wave.scale;
  const std::int64_t count = static_cast<std::int64_t>(values.size());
  const std::int64_t last = count - 1;
  // Holds back 32 samples because some modes also read the sample 32 later. 512 samples give a
  // span of 480, the minimum of 64 gives 32.
  const std::int64_t span = std::min<std::int64_t>(count, 512) - 32;
  const auto at = [&](std::int64_t index) { return values[static_cast<std::size_t>(std::min(index, last))]; };

  const LumoPoint origin{2.0f * wave.x - 1.0f, 1.0f - 2.0f * wave.y};
  const LumoPoint swapped{aspect.y, aspect.x};
  const auto place = [&](float x, float y) {
    points_.push_back({origin.x + x * swapped.x, origin.y + y * swapped.y});
  };
  const auto draw = [&](bool closed) {
    stroke(points_, [&](std::size_t) { return color; }, wave.thick, wave.dots, wave.additive, closed);
  };

  points_.clear();
  switch (wave.mode) {
    case LumoWave::Mode::circle: {
      const std::int64_t step = span / 128;
      for (std::int64_t i = 0; i < 128; ++i) {
        float m = at(i * step);
        // The last 12 points fade from their own samples towards those of the first 12, f rising
        // from 0 to 11/12, because the ring's end meets its start.
        if (i >= 116) {
          const float f = static_cast<float>(i - 116) / 12.0f;
          m = f * at((i - 116) * step) + (1 - f) * m;
        }
        const float r = 0.4f * m + 0.5f + wave.mystery;
        const float theta = static_cast<float>(i) / 128.0f * 2.0f * lumoPi + 0.2f * time;
        place(r * std::cos(theta), r * std::sin(theta));
      }
      draw(true);
      break;
    }
    case LumoWave::Mode::scatter:
    case LumoWave::Mode::burst: {
      const bool burst = wave.mode == LumoWave::Mode::burst;
      const float phi = 0.3f * time;
      const float c = std::cos(phi), s = std::sin(phi);
      std::int64_t j = 32;
      // Plots a sample against the one 32 later in steps of 2, which makes 240 points from 512
      // samples.
      do {
        if (burst) {
          const float p = 2.0f * at(j - 32);
          const float q = 2.0f * at(j);
          // Squares the pair like a complex number, so the point lies p * p + q * q from the
          // centre before aspect scaling: samples 0.5 and 0.5 give p = q = 1 and (2, 0).
          const float px = 2.0f * p * q;
          const float py = p * p - q * q;
          place(c * px - s * py, c * py + s * px);
        } else {
          place(at(j - 32), at(j));
        }
        j += 2;
      } while (j - 32 < span);
      draw(false);
      break;
    }
    case LumoWave::Mode::line:
    case LumoWave::Mode::doubleLine: {
      // A mystery of 1 is a quarter turn. It also widens the gap of a double line, from 0.2 at 0
      // to 0.6 at 1.
      const float theta = lumoPi * wave.mystery / 2.0f;
      const float spread = 0.1f + 0.2f * std::fabs(wave.mystery);
      const float c = std::cos(theta), s = std::sin(theta);
      static constexpr float pairOffsets[] = {-1.0f, 1.0f};
      static constexpr float lineOffset[] = {0.0f};
      const std::span<const float> offsets = wave.mode == LumoWave::Mode::doubleLine
                                                 ? std::span<const float>(pairOffsets)
                                                 : std::span<const float>(lineOffset);
      for (const float offset : offsets) {
        // Without this the second stroke would draw the first line again and join the two.
        points_.clear();
        for (std::int64_t j = 0; j < 240; ++j) {
          // The line with the negative offset reads 32 samples later, so the two lines differ in
          // shape. With 512 samples k peaks at 510.
          const std::int64_t k = j * span / 240 + (offset < 0 ? 32 : 0);
          const float x = static_cast<float>(j) / 239.0f * 2.2f - 1.1f;
          const float y = 0.25f * at(k) + spread * offset;
          place(c * x - s * y, s * x + c * y);
        }
        draw(false);
      }
      break;
    }
    case LumoWave::Mode::spiral: {
      for (std::int64_t i = 0; i < 200; ++i) {
        const float f = static_cast<float>(i) / 200.0f;
        const float r = 0.8f * f + 0.15f * at(i * span / 200);
        // 6 pi makes three turns; in silence the radius grows from 0 to 0.796.
        const float theta = 6.0f * lumoPi * f + 0.5f * time;
        place(r * std::cos(theta), r * std::sin(theta));
      }
      draw(false);
      break;
    }
  }
}

void LumoTessellator::customWave(const LumoCustomWave& wave, std::span<const float> samples,
                                 std::span<const float> spectrum, const LumoInputs& inputs) {
  const std::int64_t n = wave.count < 3 ? 2 : std::min<std::int64_t>(wave.count, 512);
  std::vector<float> smoothedSamples;
  if (!wave.spectrum) smoothedSamples = smoothed(samples, wave.smoothing);
  const std::span<const float> source = wave.spectrum ? spectrum : std::span<const float>(smoothedSamples);
  const std::int64_t count = static_cast<std::int64_t>(source.size());
  // 34 is the smallest count for which k = 1 and its partner k + 32 are both in range.
  if (count < 34) return;
  const float base = static_cast<float>((count - 32) / 2);

  std::vector<LumoColor> colors;
  colors.reserve(static_cast<std::size_t>(n));
  points_.clear();
  for (std::int64_t i = 0; i < n; ++i) {
    LumoWavePoint point;
    point.sample = static_cast<float>(i) / static_cast<float>(n - 1);
    if (wave.spectrum) {
      // The exponential walk gives low entries more points: for 512 entries base is 240, so k is 1
      // at sample 0, 15 at 0.5 and 240 at 1.
      const std::int64_t k =
          std::min(count - 33, static_cast<std::int64_t>(std::pow(base, point.sample)));
      point.value1 = wave.scaling * 0.5f * std::log10(source[static_cast<std::size_t>(k)] + 1.0f);
      point.value2 = wave.scaling * 0.5f * std::log10(source[static_cast<std::size_t>(k + 32)] + 1.0f);
    } else {
      // Stops at count - 33 so that k + 32 ends on the last sample: 479 and 511 for 512 samples.
      const auto k = static_cast<std::int64_t>(point.sample * static_cast<float>(count - 33));
      point.value1 = source[static_cast<std::size_t>(k)] * wave.scaling;
      point.value2 = source[static_cast<std::size_t>(k + 32)] * wave.scaling;
    }
    point.x = point.sample;
    point.y = 0.5f - 0.5f * point.value1;
    point.color = wave.color;
    // The callback may move or recolour the point, so the conversion to clip space has to come
    // after it.
    if (wave.point) wave.point(point, inputs);
    points_.push_back({2.0f * point.x - 1.0f, 1.0f - 2.0f * point.y});
    colors.push_back(point.color);
  }
  polyline(points_, colors, wave.thick, wave.dots, wave.additive, false);
}

void LumoTessellator::shape(const LumoShape& shape) {
  const std::int64_t n = shape.sides < 4 ? 3 : std::min<std::int64_t>(shape.sides, 100);
  const LumoPoint centre{2.0f * shape.x - 1.0f, 1.0f - 2.0f * shape.y};
  const float texZoom = std::max(0.0001f, shape.texZoom);

  std::vector<LumoPoint> uvs;
  uvs.reserve(static_cast<std::size_t>(n + 1));
  points_.clear();
  // Stores the first corner again at index n, so the fan can use i + 1 without wrapping and an
  // open stroke still closes the outline.
  for (std::int64_t i = 0; i <= n; ++i) {
    // The extra quarter pi puts the corners of an unrotated four-sided shape on the diagonals, so
    // it rests on a flat side.
    const float theta = static_cast<float>(i) / static_cast<float>(n) * 2.0f * lumoPi + shape.angle + lumoQuarterPi;
    points_.push_back({centre.x + shape.radius * (std::cos(theta) * aspect.y),
                       centre.y + shape.radius * (std::sin(theta) * aspect.x)});
    const float phi = theta + shape.texAngle;
    // A texZoom of 2 halves the sampled radius from 0.5 to 0.25, which shows the texture twice as
    // large.
    uvs.push_back({0.5f + 0.5f * std::cos(phi) * aspect.y / texZoom,
                   0.5f - 0.5f * std::sin(phi) * aspect.x / texZoom});
  }

  const float flag = shape.textured ? 1.0f : 0.0f;
  const auto fillVertex = [&](LumoPoint position, LumoColor color, LumoPoint uv) {
    LumoOverlayVertex v = vertex(position, color);
    v.uv = uv;
    v.flags[0] = flag;
    return v;
  };
  std::vector<LumoOverlayVertex>& out = list(shape.additive);
  out.reserve(out.size() + static_cast<std::size_t>(3 * n));
  for (std::int64_t k = 0; k < n; ++k) {
    const auto i = static_cast<std::size_t>(k);
    out.push_back(fillVertex(centre, shape.inner, {0.5f, 0.5f}));
    out.push_back(fillVertex(points_[i], shape.outer, uvs[i]));
    out.push_back(fillVertex(points_[i + 1], shape.outer, uvs[i + 1]));
  }

  if (shape.border.alpha > 0) {
    stroke(points_, [&](std::size_t) { return shape.border; }, false, false, shape.additive, false);
  }
}

void LumoTessellator::borders(const LumoBorder& outer, const LumoBorder& inner) {
  float inset = 0;
  for (const LumoBorder* border : {&outer, &inner}) {
    if (!(border->size > 0)) continue;
    // A transparent border draws nothing but still advances inset, so the inner border keeps its
    // place.
    if (border->color.alpha > 0) {
      const float o = 1.0f - inset;
      const float i = o - std::min(1.0f, border->size);
      // The side bands fit between the top and bottom ones, so corners are not blended twice.
      // Sizes 0.1 and 0.05 cover 1 to 0.9 and then 0.9 to 0.85.
      const float bands[4][4] = {{-o, i, o, o}, {-o, -o, o, -i}, {-o, -i, -i, i}, {i, -i, o, i}};
      for (const auto& b : bands) {
        for (const LumoPoint corner : {LumoPoint{b[0], b[1]}, LumoPoint{b[2], b[1]}, LumoPoint{b[2], b[3]},
                                       LumoPoint{b[0], b[1]}, LumoPoint{b[2], b[3]}, LumoPoint{b[0], b[3]}}) {
          alphaTriangles.push_back(vertex(corner, border->color));
        }
      }
    }
    inset += border->size;
  }
}

}  // namespace ondrel
