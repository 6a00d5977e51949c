// Fixed geometry of the classic main and equalizer windows, and the slider mathematics.
//
// Window points at single size: origin at the window's top-left corner, y growing downwards. A
// double-size window scales its drawing and mouse coordinates by its width / 275 and uses the same
// constants. Everything here is constexpr or pure, thread-safe and noexcept.
#pragma once

#include <array>

#include "OndrelCore/Skin/Geometry.h"

namespace ondrel {

namespace Layout {

inline constexpr Size mainWindowSize{275, 116};
// Height of a window in its shaded, one-line form.
inline constexpr double shadeHeight = 14;

namespace Main {
inline constexpr Rect titleBar{0, 0, 275, 14};
inline constexpr Rect options{6, 3, 9, 9};
inline constexpr Rect minimize{244, 3, 9, 9};
inline constexpr Rect shade{254, 3, 9, 9};
inline constexpr Rect close{264, 3, 9, 9};
inline constexpr Point clutterBar{10, 22};  // top-left corner of the clutter bar sprite
inline constexpr Rect clutterO{10, 25, 8, 8};
inline constexpr Rect clutterA{10, 33, 8, 7};
inline constexpr Rect clutterI{10, 40, 8, 7};
inline constexpr Rect clutterD{10, 47, 8, 8};
inline constexpr Rect clutterV{10, 55, 8, 7};
inline constexpr Point playState{26, 28};
inline constexpr Point workIndicator{24, 28};  // 3 by 9, left of the play state
// The time display; its 9 by 13 digits are drawn with their top at y 26.
inline constexpr Rect time{39, 26, 59, 13};
// Minutes tens, minutes units, seconds tens, seconds units.
inline constexpr std::array<double, 4> timeDigitX{48, 60, 78, 90};
inline constexpr Point minus{38, 32};    // the small 5 by 1 minus of the numbers sheet
inline constexpr Point minusEx{38, 26};  // the 9 by 13 minus or blank of the nums_ex sheet
inline constexpr Rect visualizer{24, 43, 76, 16};
inline constexpr Rect marquee{111, 27, 154, 6};
inline constexpr Rect kbps{111, 43, 15, 6};  // 3 glyphs
inline constexpr Rect khz{156, 43, 10, 6};   // 2 glyphs
inline constexpr Point mono{212, 41};
inline constexpr Point stereo{239, 41};
inline constexpr Rect volume{107, 57, 68, 13};
inline constexpr Rect balance{177, 57, 38, 13};
inline constexpr Rect equalizer{219, 58, 23, 12};
inline constexpr Rect playlist{242, 58, 23, 12};
inline constexpr Rect position{16, 72, 248, 10};
inline constexpr Rect previous{16, 88, 23, 18};
inline constexpr Rect play{39, 88, 23, 18};
inline constexpr Rect pause{62, 88, 23, 18};
inline constexpr Rect stop{85, 88, 23, 18};
inline constexpr Rect next{108, 88, 22, 18};
inline constexpr Rect eject{136, 89, 22, 16};
inline constexpr Rect shuffle{164, 89, 47, 15};
inline constexpr Rect repeatButton{210, 89, 28, 15};
inline constexpr Rect about{253, 91, 13, 15};
}  // namespace Main

// The main window shaded to 275 by 14. Options, minimise, shade (drawn with the unshade sprite)
// and close stay at their Main places.
namespace MainShade {
inline constexpr Rect visualizer{79, 5, 38, 5};
inline constexpr Rect time{127, 4, 30, 6};  // glyphs drawn at its top
// Sign, minutes tens, minutes units, seconds tens, seconds units.
inline constexpr std::array<double, 5> timeGlyphX{128, 134, 139, 147, 152};
inline constexpr Rect previous{169, 2, 7, 10};
inline constexpr Rect play{176, 2, 10, 10};
inline constexpr Rect pause{186, 2, 9, 10};
inline constexpr Rect stop{195, 2, 9, 10};
inline constexpr Rect next{204, 2, 10, 10};
inline constexpr Rect eject{215, 2, 10, 10};
inline constexpr Rect position{226, 4, 17, 7};
}  // namespace MainShade

namespace Equalizer {
inline constexpr Rect titleBar{0, 0, 275, 14};
inline constexpr Rect close{264, 3, 9, 9};
inline constexpr Rect shade{254, 3, 9, 9};
inline constexpr Rect on{14, 18, 26, 12};
// "auto" in the equalizer's own words; renamed because auto is a C++ keyword.
inline constexpr Rect autoButton{40, 18, 32, 12};
inline constexpr Rect presets{217, 18, 44, 12};
inline constexpr Rect graph{86, 17, 113, 19};
inline constexpr Rect plus12{45, 36, 22, 8};
inline constexpr Rect zero{45, 64, 22, 8};
inline constexpr Rect minus12{45, 95, 22, 8};
inline constexpr Rect preamp{21, 38, 14, 63};
// Band i (0 = lowest frequency) at x 78 + 18 i.
inline constexpr std::array<Rect, 10> bands = [] {
  std::array<Rect, 10> r{};
  for (int i = 0; i < 10; ++i) r[i] = Rect{78.0 + 18.0 * i, 38, 14, 63};
  return r;
}();
inline constexpr double thumbTravel = 51;

// Top-left corner of the 11 by 11 thumb of a vertical slider (a band or the preamplifier) for a
// fraction: 1 at the top, 0 at the bottom; y is not rounded.
Point thumbOrigin(const Rect& slider, double fraction) noexcept;
// The inverse: the fraction for a thumb whose top is at `thumbTop`; above the slider gives 1,
// below it 0.
double fraction(const Rect& slider, double thumbTop) noexcept;
}  // namespace Equalizer

namespace EqualizerShade {
inline constexpr Rect volume{61, 4, 97, 7};
inline constexpr Rect balance{164, 4, 43, 7};
}  // namespace EqualizerShade

}  // namespace Layout

// A horizontal slider's dimensions for the thumb mathematics. Plain value.
struct SliderGeometry {
  int trackWidth = 0;
  int thumbWidth = 0;

  static const SliderGeometry volume;         // main window volume (the thumb stops 3 short)
  static const SliderGeometry balance;        // main window balance
  static const SliderGeometry position;       // main window position
  static const SliderGeometry shadePosition;  // shaded main window position
  static const SliderGeometry shadeVolume;    // shaded equalizer volume
  static const SliderGeometry shadeBalance;   // shaded equalizer balance

  constexpr int travel() const noexcept { return trackWidth - thumbWidth; }

  // The thumb's left edge relative to the slider's left edge for a fraction (clamped into 0...1),
  // rounded half away from zero.
  int thumbX(double fraction) const noexcept;
  // The inverse, unrounded: the fraction for a thumb left edge, clamped into 0...1. For every
  // whole pixel p in 0...travel(), thumbX(fraction(p)) == p.
  double fraction(double thumbX) const noexcept;

  friend constexpr bool operator==(const SliderGeometry&, const SliderGeometry&) = default;
};

inline constexpr SliderGeometry SliderGeometry::volume{65, 14};
inline constexpr SliderGeometry SliderGeometry::balance{38, 14};
inline constexpr SliderGeometry SliderGeometry::position{248, 29};
inline constexpr SliderGeometry SliderGeometry::shadePosition{17, 3};
inline constexpr SliderGeometry SliderGeometry::shadeVolume{97, 3};
inline constexpr SliderGeometry SliderGeometry::shadeBalance{43, 3};

}  // namespace ondrel
