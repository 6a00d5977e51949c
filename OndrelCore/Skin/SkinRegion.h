// "region.txt": polygons that cut the main and equalizer windows (normal and shaded) to
// non-rectangular outlines. Pure functions; thread-safe; they throw only std::bad_alloc.
//
// Format: lines (any newline); everything from ";" on is a comment; "[name]" starts a section
// (names compared without regard to case); inside a known section the keys NumPoints (points per
// polygon) and PointList (x, y of every point in sequence) count, the first of each winning.
// Values are separated by commas, quotes and white space.
#pragma once

#include <array>
#include <map>
#include <string_view>
#include <vector>

#include "OndrelCore/Skin/WindowShape.h"

namespace ondrel {

struct SkinRegion {
  enum class Window { main, mainShade, equalizer, equalizerShade };
  static constexpr std::array<Window, 4> allWindows{Window::main, Window::mainShade,
                                                    Window::equalizer, Window::equalizerShade};

  static constexpr int maxPolygons = 4096;  // a window with more counts gets no shape
  static constexpr int maxPoints = 16384;   // a window whose counts add up to more gets no shape
  static constexpr double coordinateLimit = 100000;  // coordinates are clamped into +-this

  // "normal", "windowshade", "equalizer", "equalizerws".
  static std::string_view sectionName(Window window) noexcept;
  // 275 x 116 for the normal windows, 275 x 14 for the shaded ones.
  static int maskWidth(Window window) noexcept;
  static int maskHeight(Window window) noexcept;

  // The outlines of the windows whose section holds both keys and at least one usable polygon
  // (3 points or more, every coordinate a number).
  static std::map<Window, std::vector<WindowShape::Polygon>> polygons(std::string_view text);

  // The shapes of the windows that yield one (a mask neither empty nor full).
  static std::map<Window, WindowShape> parse(std::string_view text);
};

}  // namespace ondrel
