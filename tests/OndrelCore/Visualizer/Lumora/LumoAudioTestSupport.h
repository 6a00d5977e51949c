// Sample blocks for the Lumora analysis tests: sines at exact bins of the 1024-point transform
// (bass at bin 2, mid at bin 20, treble at bin 100 of 44.1 kHz), and a runner that feeds them at
// 60 updates a second and checks the level bounds on every update.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

#include "OndrelCore/Visualizer/Lumora/LumoAudio.h"

namespace ondrel::lumotest {

constexpr double rate = 44100;
constexpr double frameStep = 1.0 / 60;

struct Mix {
  float bass = 0;
  float mid = 0;
  float treb = 0;
};

inline std::vector<float> block(Mix mix) {
  std::vector<float> samples(1024);
  for (std::size_t n = 0; n < samples.size(); ++n) {
    const double x = 2 * std::numbers::pi * static_cast<double>(n) / 1024;
    samples[n] = static_cast<float>(mix.bass * std::sin(2 * x) + mix.mid * std::sin(20 * x) +
                                    mix.treb * std::sin(100 * x));
  }
  return samples;
}

inline void expectBounded(const LumoAudio& audio) {
  for (const float v : {audio.immediate.bass, audio.immediate.mid, audio.immediate.treb,
                        audio.attenuated.bass, audio.attenuated.mid, audio.attenuated.treb}) {
    ASSERT_TRUE(v >= 0 && v <= 10) << v;
  }
}

// Feeds `seconds` of updates, the mix of each from `at(elapsed seconds)`, and calls `each` after
// every update.
inline void run(LumoAudio& audio, double seconds, const std::function<Mix(double)>& at,
                const std::function<void(const LumoAudio&)>& each = {}) {
  const int updates = static_cast<int>(std::lround(seconds / frameStep));
  for (int i = 0; i < updates; ++i) {
    audio.update(block(at(i * frameStep)), rate, frameStep);
    expectBounded(audio);
    if (each) each(audio);
  }
}

inline std::function<Mix(double)> steady(Mix mix) {
  return [mix](double) { return mix; };
}

// Music: a quiet bed with an 80-ms bass kick every `period` seconds, the first at 0.
inline std::function<Mix(double)> kicks(float kick = 1.0f, double period = 0.5, Mix bed = {0.15f, 0.1f, 0.05f}) {
  return [=](double t) {
    Mix m = bed;
    if (std::fmod(t + 1e-9, period) < 0.08) m.bass = kick;
    return m;
  };
}

}  // namespace ondrel::lumotest
