// Turns what a Lumora preset draws over the warped picture (the main wave, custom waves, shapes and
// frame borders) into coloured triangles in clip space: one list drawn with alpha blending, one
// drawn additively. Lines become quads of a fixed pixel width, so they keep their thickness on any
// screen; offsets laid out around a centre are aspect-corrected, so circles stay round.
//
// A value made for one preset and frame, used from one thread; nothing blocks or throws but
// std::bad_alloc. Every alpha it emits is multiplied by `opacity`.
#pragma once

#include <span>
#include <vector>

#include "OndrelCore/Visualizer/Lumora/LumoPreset.h"

namespace ondrel {

class LumoTessellator {
 public:
  // `width` and `height` in pixels (below 1 counts as 1); `aspect` as LumoMesh::aspect gives it.
  LumoTessellator(float width, float height, LumoPoint aspect, float opacity = 1);

  float width;
  float height;
  LumoPoint aspect;
  float opacity;
  std::vector<LumoOverlayVertex> alphaTriangles;
  std::vector<LumoOverlayVertex> additiveTriangles;

  // Clip-space points with one colour each. Lines are one quad per segment (joints overlap, ends
  // get square caps); `dots` draws a square per point instead. Fewer than 2 points draw nothing.
  void polyline(std::span<const LumoPoint> points, std::span<const LumoColor> colors, bool thick,
                bool dots, bool additive, bool closed);
  // The main wave over the frame's recent samples (at most the last 512 are meant).
  void wave(const LumoWave& wave, std::span<const float> samples, float time);
  void customWave(const LumoCustomWave& wave, std::span<const float> samples,
                  std::span<const float> spectrum, const LumoInputs& inputs);
  void shape(const LumoShape& shape);
  void borders(const LumoBorder& outer, const LumoBorder& inner);

  // A zero-phase low-pass: a forward and a backward one-pole pass with coefficient
  // min(amount, 0.98). An amount not above 0 (or NaN) returns the values unchanged.
  static std::vector<float> smoothed(std::span<const float> values, float amount);

 private:
  template <typename ColorAt>
  void stroke(std::span<const LumoPoint> points, const ColorAt& colorAt, bool thick, bool dots,
              bool additive, bool closed);
  // The half-width of a line in pixels.
  float halfWidth(bool thick) const noexcept;
  LumoOverlayVertex vertex(LumoPoint position, LumoColor color) const noexcept;
  std::vector<LumoOverlayVertex>& list(bool additive) noexcept {
    return additive ? additiveTriangles : alphaTriangles;
  }

  std::vector<LumoPoint> points_;  // scratch for the waves, kept across calls
};

}  // namespace ondrel
