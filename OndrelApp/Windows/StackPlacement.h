// The user's stacking and desktop choices for the player's windows.
#pragma once

namespace ondrel {

struct StackPlacement {
  bool alwaysOnTop = false;  // above other applications' windows
  bool everyStage = false;   // kept and copied to followers; nothing on X11 shows stages
  bool allDesktops = false;  // shown on every desktop
  friend constexpr bool operator==(const StackPlacement&, const StackPlacement&) = default;
};

}  // namespace ondrel
