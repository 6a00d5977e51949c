/*
 * Turns side-window names and a saved point into top-left corners and hands them to the window
 * set, which does the moving. Frames are read afresh on each call, so a default place depends on
 * where the main window and the shown side windows stand at that moment; place the main window
 * first. With y growing upwards, a window whose top is set to another's minY hangs directly below
 * it. The stacking choice is the only state kept between calls.
 */
#include "OndrelApp/Windows/WindowPlacement.h"

#include <algorithm>
#include <cmath>

#include "OndrelApp/Windows/Dialogs.h"
#include "OndrelApp/Windows/PointText.h"
#include "Platform/Foundation/Preferences.h"

namespace ondrel {

namespace {
constexpr std::size_t mainIndex = 0;
}

// The + 1 skips the main window's position 0: "playlist" gives 1, "library" gives 6.
std::optional<std::size_t> sideWindowIndex(std::string_view name) {
  const auto at = std::find(sideWindowNames.begin(), sideWindowNames.end(), name);
  if (at == sideWindowNames.end()) return std::nullopt;
  return std::size_t(at - sideWindowNames.begin()) + 1;
}

WindowPlacement::WindowPlacement(DockingWindows& windows) : windows_(windows) {}

void WindowPlacement::setPlacement(const StackPlacement& placement) {
  placement_ = placement;
  for (std::size_t i = 0; i < windows_.count(); ++i) windows_.apply(i, placement_);
  refollowOndrelsPlacement();
  windows_.redrawMain();
}

void WindowPlacement::placeWindow(const PreferencesStore& preferences) {
  if (windows_.count() == 0) return;
  if (const auto text = preferences.string("windowTopLeft")) {
    const Point saved = pointFromText(*text);
    // A point that is on no screen now, say after a monitor was unplugged, falls through to
    // centring.
    if (isOnScreen(saved)) {
      windows_.setTopLeft(mainIndex, saved);
      return;
    }
  }
  const std::optional<Rect> screen = windows_.primaryVisibleFrame();
  if (!screen) return;
  const Rect frame = windows_.frame(mainIndex);
  // One third of the free height above the window, two thirds below; y grows upwards.
  const double freeHeight = screen->height - frame.height;
  // On a 1440 x 900 area at the origin, a 240 x 120 window gets x 600 and top 900 - 780 / 3 = 640,
  // leaving 260 above and 520 below.
  windows_.setTopLeft(mainIndex, {screen->minX() + (screen->width - frame.width) / 2, screen->maxY() - freeHeight / 3});
}

bool WindowPlacement::isOnScreen(Point topLeft) const {
  const Point probe{topLeft.x + 8, topLeft.y - 8};
  const std::vector<Rect> screens = windows_.screenFrames();
  return std::any_of(screens.begin(), screens.end(), [&](const Rect& s) { return s.contains(probe); });
}

void WindowPlacement::placeByDefault(std::string_view name) {
  const std::optional<std::size_t> index = sideWindowIndex(name);
  if (!index || *index >= windows_.count() || windows_.count() == 0) return;
  const Rect main = windows_.frame(mainIndex);
  // The frame of a side window whose record is shown; none for an empty slot or a hidden one.
  const auto shownFrame = [&](std::string_view other) -> std::optional<Rect> {
    // Dereferenced unchecked, so callers must pass only names from sideWindowNames.
    const std::size_t at = *sideWindowIndex(other);
    if (at >= windows_.count() || !windows_.isShown(at)) return std::nullopt;
    return windows_.frame(at);
  };
  if (name == "playlist") {
    windows_.setTopLeft(*index, {main.minX(), main.minY()});
  } else if (name == "equalizer") {
    insertEqualizerBelowMain();
  } else if (name == "lumo") {
    windows_.setTopLeft(*index, {main.maxX(), main.maxY()});
  } else if (name == "art") {
    const std::optional<Rect> lumo = shownFrame("lumo");
    // With the main window's right edge at 275, a left edge of 274 still counts as beside it; one
    // at 100 does not.
    const double right = lumo && lumo->minX() >= main.maxX() - 1 ? lumo->maxX() : main.maxX();
    windows_.setTopLeft(*index, {right, main.maxY()});
  } else if (name == "lyrics") {
    double right = main.maxX();
    for (const std::string_view other : {"lumo", "art"})
      if (const std::optional<Rect> frame = shownFrame(other)) right = std::max(right, frame->maxX());
    windows_.setTopLeft(*index, {right, main.maxY()});
  } else if (name == "library") {
    placeLibrary(*index, main, shownFrame);
  }
}

void WindowPlacement::placeLibrary(std::size_t index, const Rect& main,
                                   const std::function<std::optional<Rect>(std::string_view)>& shownFrame) {
  const Rect own = windows_.frame(index);
  double right = main.maxX();
  for (const std::string_view other : {"lumo", "art", "lyrics"})
    if (const std::optional<Rect> frame = shownFrame(other)) right = std::max(right, frame->maxX());
  // The visible frame of the main window's screen, else of the primary screen, else no bound.
  std::optional<Rect> area;
  const std::vector<Rect> screens = windows_.screenFrames();
  const std::vector<Rect> visible = windows_.visibleScreenFrames();
  const Point centre{main.minX() + main.width / 2, main.minY() + main.height / 2};
  // Pairs the two lists by index, which relies on both keeping the same screen order.
  for (std::size_t i = 0; i < screens.size() && i < visible.size(); ++i)
    if (screens[i].contains(centre)) {
      area = visible[i];
      break;
    }
  if (!area) area = windows_.primaryVisibleFrame();
  // With right at 1100 and a width of 400, the area must reach 1500; a 1440 wide one at the origin
  // sends the library below.
  const bool fitsRight = !area || area->maxX() >= right + own.width;
  const double x = fitsRight ? right : main.minX();
  double top = main.maxY();
  if (!fitsRight) {
    // Below the whole stack: the lowest bottom edge of the main and every shown side window.
    top = main.minY();
    for (const std::string_view other : sideWindowNames)
      if (const std::optional<Rect> frame = shownFrame(other)) top = std::min(top, frame->minY());
  }
  // Applies beside the main window too: with the area's bottom at 0 and a height of 300, a top of
  // 200 becomes 300.
  if (area) top = std::max(top, area->minY() + own.height);
  windows_.setTopLeft(index, {x, top});
}

void WindowPlacement::insertEqualizerBelowMain() {
  const std::size_t equalizer = *sideWindowIndex("equalizer");
  const std::size_t playlist = *sideWindowIndex("playlist");
  if (equalizer >= windows_.count()) return;
  const Rect m = windows_.frame(mainIndex);
  const bool hasPlaylist = playlist < windows_.count();
  const Rect p = hasPlaylist ? windows_.frame(playlist) : Rect{};
  // Decided before the equalizer moves. The strict comparisons demand real horizontal overlap, so
  // windows meeting only at a corner are not docked.
  const bool playlistDocked =
      hasPlaylist && std::abs(p.maxY() - m.minY()) < 1 && m.minX() < p.maxX() && m.maxX() > p.minX();
  windows_.setTopLeft(equalizer, {m.minX(), m.minY()});
  // Must follow the equalizer's move, because it reads the new bottom edge.
  if (playlistDocked) windows_.setTopLeft(playlist, {p.minX(), windows_.frame(equalizer).minY()});
}

}  // namespace ondrel
