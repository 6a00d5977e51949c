/*
 * Builds the shared grid and its triangle list, then works out which point of the previous picture
 * each grid vertex shows. samples() walks positions() in order, so its results line up with the
 * vertex numbers in indices(). The frame parameters supply a common motion, the vertex callback
 * may alter it, and the result is applied as zoom, stretch, ripple, turn and shift, in that order.
 */
#include "OndrelCore/Visualizer/Lumora/LumoMesh.h"

#include <algorithm>
#include <cmath>

namespace ondrel {

const std::vector<LumoPoint>& LumoMesh::positions() {
  static const std::vector<LumoPoint> list = [] {
    std::vector<LumoPoint> points;
    points.reserve(static_cast<std::size_t>(vertexCount));
    for (std::int64_t r = 0; r <= rows; ++r) {
      for (std::int64_t c = 0; c <= columns; ++c) {
        points.push_back({static_cast<float>(c) / static_cast<float>(columns) * 2.0f - 1.0f,
                          static_cast<float>(r) / -static_cast<float>(rows) * 2.0f + 1.0f});
      }
    }
    return points;
  }();
  return list;
}

const std::vector<std::uint16_t>& LumoMesh::indices() {
  static const std::vector<std::uint16_t> list = [] {
    std::vector<std::uint16_t> entries;
    entries.reserve(static_cast<std::size_t>(indexCount));
    constexpr std::int64_t stride = columns + 1;
    for (std::int64_t r = 0; r < rows; ++r) {
      for (std::int64_t c = 0; c < columns; ++c) {
        const std::int64_t a = r * stride + c;
        // The two triangles share the diagonal from top right to bottom left: the first cell gives
        // 0, 1, 49 and 1, 50, 49. The largest vertex number, 1812, fits 16 bits.
        for (const std::int64_t corner : {a, a + 1, a + stride, a + 1, a + stride + 1, a + stride}) {
          entries.push_back(static_cast<std::uint16_t>(corner));
        }
      }
    }
    return entries;
  }();
  return list;
}

LumoPoint LumoMesh::aspect(std::int64_t width, std::int64_t height) noexcept {
  const float w = width >= 2 ? static_cast<float>(width) : 1.0f;
  const float h = height >= 2 ? static_cast<float>(height) : 1.0f;
  return {std::min(1.0f, w / h), std::min(1.0f, h / w)};
}

std::vector<LumoPoint> LumoMesh::samples(const LumoPreset& preset, const LumoParams& params,
                                         const LumoInputs& inputs) {
  const LumoPoint a = inputs.aspect;
  const float t = inputs.time * params.warpSpeed;
  const float k = 1.0f / std::max(0.0001f, params.warpScale);
  const float f0 = 11.68f + 4.0f * std::cos(1.413f * t + 10.0f);
  const float f1 = 8.77f + 3.0f * std::cos(1.113f * t + 7.0f);
  const float f2 = 10.54f + 3.0f * std::cos(1.233f * t + 3.0f);
  const float f3 = 11.49f + 4.0f * std::cos(0.933f * t + 5.0f);

  const std::vector<LumoPoint>& grid = positions();
  std::vector<LumoPoint> out;
  out.reserve(grid.size());
  for (const LumoPoint p : grid) {
    const float qx = p.x * a.x;
    const float qy = p.y * a.y;
    const float rad = std::sqrt(qx * qx + qy * qy);
    const float ang = (qx == 0 && qy == 0) ? 0.0f : std::atan2(qy, qx);

    // A fresh copy per vertex, so that what a callback adds for one vertex does not build up in
    // the next.
    LumoMotion m = params.motion;
    if (preset.vertex) {
      preset.vertex(m, LumoVertex{(p.x + 1.0f) / 2.0f, (1.0f - p.y) / 2.0f, rad, ang}, params, inputs);
    }

    // The lower bounds keep zero and negative values out of pow and out of the division by z. With
    // zoom 1.1 and zoomExp 2, z is about 1.05 at the centre, 1.1 at radius 0.5 and 1.21 at radius
    // 1.
    const float zoom = std::max(0.0001f, m.zoom);
    const float zoomExp = std::max(0.0001f, m.zoomExp);
    const float z = std::pow(zoom, std::pow(zoomExp, 2.0f * rad - 1.0f));
    float u = 0.5f + (p.x * 0.5f * a.x) / z;
    float v = 0.5f - (p.y * 0.5f * a.y) / z;

    u = (u - m.cx) / m.sx + m.cx;
    v = (v - m.cy) / m.sy + m.cy;

    if (m.warp != 0) {
      // Two terms per axis, neither larger than w: a warp of 1 shifts a sample by at most 0.007.
      const float w = m.warp * 0.0035f;
      u = u + w * std::sin(0.333f * t + (f0 * p.x - f3 * p.y) * k);
      v = v + w * std::cos(0.375f * t - (f2 * p.x + f1 * p.y) * k);
      u = u + w * std::cos(0.753f * t - (f1 * p.x - f2 * p.y) * k);
      v = v + w * std::sin(0.825f * t + (f0 * p.x + f3 * p.y) * k);
    }

    const float du = u - m.cx;
    const float dv = v - m.cy;
    const float c = std::cos(m.rot);
    const float s = std::sin(m.rot);
    u = c * du - s * dv + m.cx;
    v = c * dv + s * du + m.cy;

    u = u - m.dx;
    v = v - m.dy;

    // Undoes the aspect scaling, which kept the turn from distorting circles. At 1920 × 1080 a dy
    // of 0.009 therefore moves v by 0.009 / 0.5625 = 0.016.
    out.push_back({(u - 0.5f) / a.x + 0.5f, (v - 0.5f) / a.y + 0.5f});
  }
  return out;
}

}  // namespace ondrel
