// The grid through which Lumora redraws its previous picture every frame: 48 × 36 cells whose
// corners sample the previous picture at displaced positions, so that it zooms, turns, drifts and
// ripples. Positions are in clip space (x and y in -1...1, y upwards); sampling positions are
// texture coordinates (u, v in 0...1, v downwards).
//
// No instances. The position and index lists are built once, on first use, and then shared
// read-only; every function may be called from any thread. Nothing throws but std::bad_alloc.
#pragma once

#include <cstdint>
#include <vector>

#include "OndrelCore/Visualizer/Lumora/LumoPreset.h"

namespace ondrel {

struct LumoMesh {
  static constexpr std::int64_t columns = 48;
  static constexpr std::int64_t rows = 36;
  static constexpr std::int64_t vertexCount = (columns + 1) * (rows + 1);
  static constexpr std::int64_t indexCount = columns * rows * 6;

  // Row after row from the top, each from left to right.
  static const std::vector<LumoPoint>& positions();
  // Two triangles per cell, cells in the order of their top-left corners.
  static const std::vector<std::uint16_t>& indices();

  // (min(1, w/h), min(1, h/w)); a width or height below 2 counts as 1.
  static LumoPoint aspect(std::int64_t width, std::int64_t height) noexcept;

  // Where every vertex samples the previous picture this frame, in vertex order, from the preset's
  // per-vertex callback (when it has one) and the parameters its per-frame callback left.
  static std::vector<LumoPoint> samples(const LumoPreset& preset, const LumoParams& params,
                                        const LumoInputs& inputs);
};

}  // namespace ondrel
