// Where the player's windows start and how they stack: the main window at its saved top-left point
// ("windowTopLeft", stored as "{x, y}" in the player's screen space) or centred, the default places
// of the playlist editor, the equalizer, the Lumora, album-art and lyrics windows beside the main
// window, the test of
// whether a saved point is still on a screen, and the user's stacking and desktop choices applied
// to every player window.
//
// Works over the same window set as the docking (OndrelApp/Windows/WindowDocking.h): position 0 is
// the main window, then the side windows in sideWindowNames order; a name whose position the set
// does not have, or holds no window at, is left alone, and a rule that looks at such a position
// takes its window as not shown.
//
// Main thread only; nothing here throws but std::bad_alloc.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string_view>

#include "OndrelApp/Windows/StackPlacement.h"
#include "OndrelApp/Windows/WindowDocking.h"

namespace ondrel {

class PreferencesStore;

inline constexpr std::array<std::string_view, 6> sideWindowNames = {"playlist", "equalizer", "lumo",
                                                                    "art",      "lyrics",    "library"};
// The position of a side window in the window set (1 for "playlist"); none for another name.
std::optional<std::size_t> sideWindowIndex(std::string_view name);

class WindowPlacement {
 public:
  explicit WindowPlacement(DockingWindows& windows);

  // The current choices; all off until the first assignment.
  const StackPlacement& placement() const noexcept { return placement_; }
  // Stores and applies at once: every window in the set (hidden ones too) takes the level and
  // desktops, the visible dialogs follow again, the main view redraws. Nothing is shown or hidden.
  void setPlacement(const StackPlacement& placement);

  // Puts the main window at the saved "windowTopLeft" point when isOnScreen accepts it, else
  // centres it on the primary screen's visible area (one third of the free height above it).
  void placeWindow(const PreferencesStore& preferences);
  // Whether a window with this top-left corner would be reachable: the point 8 right of and 8 below
  // it lies on a screen's whole frame.
  bool isOnScreen(Point topLeft) const;

  // The default places: the playlist directly below the main window, left edges aligned; the
  // equalizer (insertEqualizerBelowMain); the Lumora window right of the main window, top edges
  // aligned; the album art right of the shown Lumora window when that stands at or right of the
  // main window's right edge (1 point of slack), else right of the main window; the lyrics right
  // of the rightmost of the main window and the shown Lumora and album-art windows. The last three
  // align their top edges with the main window's. The library: placeLibrary. Other names have none
  // here.
  void placeByDefault(std::string_view name);
  // The equalizer directly below the main window; a playlist docked below the main window moves
  // down below the equalizer at its former x.
  void insertEqualizerBelowMain();

 private:
  // The library right of the rightmost of the main and the shown Lumora, album-art and lyrics
  // windows, top edges aligned, when the screen's visible frame holds it there; otherwise at the
  // main window's left edge below the lowest shown window, raised to keep its bottom on screen.
  void placeLibrary(std::size_t index, const Rect& main,
                    const std::function<std::optional<Rect>(std::string_view)>& shownFrame);

  DockingWindows& windows_;
  StackPlacement placement_;
};

}  // namespace ondrel
