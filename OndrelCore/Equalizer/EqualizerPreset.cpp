/*
 * Turns a fixed table of band levels into equalizer presets and finds the one that agrees with
 * given settings. Each table row passes through fromLevels, which converts every level and the
 * shared preamp level to dB with Equalizer::gainForLevel. builtIn does this once, on its first
 * call, and keeps the list for later calls. matching tries flat first and then the built-in list
 * in table order, and returns a copy of the first preset that agrees.
 */
#include <algorithm>
#include <cmath>

#include "OndrelCore/Equalizer/Equalizer.h"

namespace ondrel {

namespace {

struct BuiltInRow {
  const char* name;
  std::array<int, 10> levels;
};

// Band levels on the shared 1...64 scale, band 0 (60 Hz) first. Every built-in preset has the
// preamp level 33 (+0.1905 dB), as the classic presets always had, not 0 dB.
constexpr int builtInPreampLevel = 33;
constexpr BuiltInRow builtInRows[] = {
    {"Classical", {33, 33, 33, 33, 33, 33, 20, 20, 20, 16}},
    {"Club", {33, 33, 38, 42, 42, 42, 38, 33, 33, 33}},
    {"Dance", {48, 44, 36, 32, 32, 22, 20, 20, 32, 32}},
    {"Laptop speakers/headphones", {40, 50, 41, 26, 28, 35, 40, 48, 53, 56}},
    {"Large hall", {49, 49, 42, 42, 33, 24, 24, 24, 33, 33}},
    {"Party", {44, 44, 33, 33, 33, 33, 33, 33, 44, 44}},
    {"Pop", {29, 40, 44, 45, 41, 30, 28, 28, 29, 29}},
    {"Reggae", {33, 33, 31, 22, 33, 43, 43, 33, 33, 33}},
    {"Rock", {45, 40, 23, 19, 26, 39, 47, 50, 50, 50}},
    {"Soft", {40, 35, 30, 28, 30, 39, 46, 48, 50, 52}},
    {"Ska", {28, 24, 25, 31, 39, 42, 47, 48, 50, 48}},
    {"Full Bass", {48, 48, 48, 42, 35, 25, 18, 15, 14, 14}},
    {"Soft Rock", {39, 39, 36, 31, 25, 23, 26, 31, 37, 47}},
    {"Full Treble", {16, 16, 16, 25, 37, 50, 58, 58, 58, 60}},
    {"Full Bass & Treble", {44, 42, 33, 20, 24, 35, 46, 50, 52, 52}},
    {"Live", {24, 33, 39, 41, 42, 42, 39, 37, 37, 36}},
    {"Techno", {45, 42, 33, 23, 24, 33, 45, 48, 48, 47}},
};

// Two gains count as equal for matching when they differ by less than this many dB.
constexpr double matchTolerance = 0.01;

// Only the bands present in both lists are compared; if either list is empty, the preamp alone
// decides.
bool matches(const EqualizerPreset& preset, const Equalizer& settings) {
  // Written as a negated "less than" so that a NaN gain, for which every comparison is false,
  // counts as a mismatch.
  if (!(std::fabs(preset.preamp - settings.preamp) < matchTolerance)) return false;
  const std::size_t common = std::min(preset.bands.size(), settings.bands.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (!(std::fabs(preset.bands[i] - settings.bands[i]) < matchTolerance)) return false;
  }
  return true;
}

}  // namespace

EqualizerPreset EqualizerPreset::fromLevels(std::string presetName, const std::vector<int>& levels,
                                            int preampLevel) {
  std::vector<double> gains;
  gains.reserve(levels.size());
  for (int level : levels) gains.push_back(Equalizer::gainForLevel(level));
  return EqualizerPreset(std::move(presetName), std::move(gains),
                         Equalizer::gainForLevel(preampLevel));
}

const EqualizerPreset& EqualizerPreset::flat() {
  static const EqualizerPreset preset("Flat", std::vector<double>(10, 0.0), 0.0);
  return preset;
}

const std::vector<EqualizerPreset>& EqualizerPreset::builtIn() {
  static const std::vector<EqualizerPreset> presets = [] {
    std::vector<EqualizerPreset> list;
    for (const BuiltInRow& row : builtInRows) {
      list.push_back(fromLevels(row.name, std::vector<int>(row.levels.begin(), row.levels.end()),
                                builtInPreampLevel));
    }
    return list;
  }();
  return presets;
}

std::optional<EqualizerPreset> EqualizerPreset::matching(const Equalizer& settings) {
  // Flat has a preamp of 0 dB and the built-in presets about 0.19 dB, far more than the tolerance
  // apart, so flat cannot hide a built-in preset.
  if (matches(flat(), settings)) return flat();
  for (const EqualizerPreset& preset : builtIn()) {
    if (matches(preset, settings)) return preset;
  }
  return std::nullopt;
}

}  // namespace ondrel
