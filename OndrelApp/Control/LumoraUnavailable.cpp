/*
 * Stands in for the visualizer, remembering only whether its window was asked for and giving a
 * fixed list of preset names.
 */
#include "OndrelApp/Control/LumoraUnavailable.h"

#include "Platform/Foundation/Log.h"

namespace ondrel {

void LumoraUnavailable::setLumoShown(bool shown) {
  // Asking for the state already held does nothing, so the warning is logged once per change from
  // hidden to shown.
  if (shown == shown_) return;
  shown_ = shown;
  if (shown) makeLumoView();
}

void LumoraUnavailable::makeLumoView() { logWarning("Lumora: OpenGL unavailable"); }

const std::vector<std::string>& LumoraUnavailable::builtInPresetNames() {
  static const std::vector<std::string> names = {
      "Bass Tunnel", "Spiral Arms",   "Liquid Plasma", "Kaleidoscope", "Hyperspace",
      "Drum Rings",  "Waterfall",     "Vortex",        "Ember",        "Recursion",
      "Square Tunnel", "Starburst",   "Oil Slick",     "Mirror Dance", "Aurora",
  };
  return names;
}

}  // namespace ondrel
