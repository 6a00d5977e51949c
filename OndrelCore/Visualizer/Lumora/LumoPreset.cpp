/*
 * Holds the arithmetic behind preset colours and composite blends, and runs a preset's setup once
 * over the default parameters.
 */
#include "OndrelCore/Visualizer/Lumora/LumoPreset.h"

#include <algorithm>
#include <cmath>

namespace ondrel {

LumoColor lumoHSV(float h, float s, float v, float alpha) noexcept {
  const float turn = (h - std::floor(h)) * 6.0f;
  const auto channel = [&](float n) {
    // k is the channel's place on a hue circle of six parts. Hue 0 gives k = 5, 3 and 1, so red
    // keeps v while green and blue drop to v * (1 - s).
    const float k = std::fmod(n + turn, 6.0f);
    return v - v * s * std::clamp(std::min(k, 4.0f - k), 0.0f, 1.0f);
  };
  return {channel(5), channel(3), channel(1), alpha};
}

std::optional<LumoWave::Mode> LumoWave::modeFromRawValue(std::int64_t rawValue) noexcept {
  if (rawValue < 0 || rawValue >= static_cast<std::int64_t>(allCases.size())) return std::nullopt;
  return allCases[static_cast<std::size_t>(rawValue)];
}

LumoComposite LumoComposite::mixed(const LumoComposite& other, float t) const noexcept {
  const auto lerp = [t](float from, float to) { return from + (to - from) * t; };
  LumoComposite result;
  result.gamma = lerp(gamma, other.gamma);
  result.brighten = lerp(brighten, other.brighten);
  result.darken = lerp(darken, other.darken);
  result.solarize = lerp(solarize, other.solarize);
  result.invert = lerp(invert, other.invert);
  // An echo with alpha 0 shows no direction, so the visible side's orientation can hold for the
  // whole blend.
  if (echoOrient == other.echoOrient || echoAlpha == 0 || other.echoAlpha == 0) {
    result.echoAlpha = lerp(echoAlpha, other.echoAlpha);
    result.echoZoom = lerp(echoZoom, other.echoZoom);
    result.echoOrient = echoAlpha == 0 ? other.echoOrient : echoOrient;
  } else if (t < 0.5f) {
    result.echoOrient = echoOrient;
    result.echoZoom = echoZoom;
    // Falls to 0 at t = 0.5, where orientation and zoom switch unseen: an echoAlpha of 0.5 is down
    // to 0.25 at t = 0.25.
    result.echoAlpha = (1 - 2 * t) * echoAlpha;
  } else {
    result.echoOrient = other.echoOrient;
    result.echoZoom = other.echoZoom;
    result.echoAlpha = (2 * t - 1) * other.echoAlpha;
  }
  return result;
}

LumoShape LumoParams::centreDisc() noexcept {
  LumoShape disc;
  disc.sides = 24;
  disc.x = 0.5f;
  disc.y = 0.5f;
  disc.radius = 0.06f;
  disc.angle = 0;
  disc.inner = {0, 0, 0, 0.09375f};
  disc.outer = {0, 0, 0, 0};
  disc.border = {1, 1, 1, 0};
  return disc;
}

LumoPreset::LumoPreset(std::string name, const Setup& setup, FrameCallback frameCallback,
                       VertexCallback vertexCallback)
    : frame(std::move(frameCallback)), vertex(std::move(vertexCallback)), name_(std::move(name)) {
  if (setup) setup(params);
}

}  // namespace ondrel
