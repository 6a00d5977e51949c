// Lumora's fifteen looks, written in code. Each is the default parameters with a few changes, a
// per-frame callback that moves them with time and the music and, for some, a per-vertex callback
// that shapes the warp across the screen. The callbacks keep no state: the same inputs draw the
// same picture.
//
// No instances. Each preset is built once, on first use, and then shared read-only; every function
// may be called from any thread.
#pragma once

#include <vector>

#include "OndrelCore/Visualizer/Lumora/LumoPreset.h"

namespace ondrel {

struct LumoPresets {
  // All fifteen, in their fixed order (the engine and the view index this list).
  static const std::vector<LumoPreset>& all();

  static const LumoPreset& bassTunnel();
  static const LumoPreset& spiralArms();
  static const LumoPreset& liquidPlasma();
  static const LumoPreset& kaleidoscope();
  static const LumoPreset& hyperspace();
  static const LumoPreset& drumRings();
  static const LumoPreset& waterfall();
  static const LumoPreset& vortex();
  static const LumoPreset& ember();
  static const LumoPreset& recursion();
  static const LumoPreset& squareTunnel();
  static const LumoPreset& starburst();
  static const LumoPreset& oilSlick();
  static const LumoPreset& mirrorDance();
  static const LumoPreset& aurora();
};

}  // namespace ondrel
