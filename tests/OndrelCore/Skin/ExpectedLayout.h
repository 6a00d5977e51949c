// The fixed window geometry, entered apart from the source: the playlist menu sprites, every layout
// constant and every slider geometry.
#pragma once

#include <array>
#include <vector>

namespace ondrel::testing {

// One playlist menu. In the table, barHeight is 18 times the number of entries, 54 for three and
// 72 for the four of "remove", so adding or dropping an entry changes both.
struct ExpectedMenuSprites {
  // The five menu names differ, so a row can be looked up by name.
  const char* menu;
  // Left edge of the bar sprite. It lies 46 to the right of the normal entries' x, as in 100 = 54
  // + 46, except for "add", where it is 48 with entries at 0.
  int barX;
  int barHeight;
  // normal x, y, pressed x, y of each entry, top to bottom
  std::vector<std::array<int, 4>> items;
};

// Hands out a reference to a function-local static, so the table is built once on the first call
// and stays valid until the program ends.
inline const std::vector<ExpectedMenuSprites>& expectedMenuSprites() {
  // A pressed entry has the y of its normal one and an x 23 larger, as in 54 and 77. Entries
  // follow menu order, not sheet order: the first entry of "remove" is at y 168, below its other
  // three at 111, 130 and 149.
  static const std::vector<ExpectedMenuSprites> table{
      {"add", 48, 54, {{0, 111, 23, 111}, {0, 130, 23, 130}, {0, 149, 23, 149}}},
      {"remove", 100, 72, {{54, 168, 77, 168}, {54, 111, 77, 111}, {54, 130, 77, 130}, {54, 149, 77, 149}}},
      {"select", 150, 54, {{104, 111, 127, 111}, {104, 130, 127, 130}, {104, 149, 127, 149}}},
      {"misc", 200, 54, {{154, 111, 177, 111}, {154, 130, 177, 130}, {154, 149, 177, 149}}},
      {"list", 250, 54, {{204, 111, 227, 111}, {204, 130, 227, 130}, {204, 149, 227, 149}}},
  };
  return table;
}

// One layout constant flattened to plain numbers, so that sizes, points, rectangles and lists can
// share one table and one comparison.
struct ExpectedLayoutValue {
  // Group and member are joined by a single dot, which LayoutTest turns into "::" to find the
  // constant. The two names without a group have no dot.
  const char* name;
  const char* kind;  // size, scalar, point, rect, x list
  // The order depends on kind: width, height for a size; x, y for a point; x, y, width, height for
  // a rect. An x list has one number per glyph, four or five here.
  std::vector<double> values;
};

inline const std::vector<ExpectedLayoutValue>& expectedLayoutValues() {
  // Rows may stand in any order because the test looks them up by name, but their number must
  // equal the number of constants the test collects.
  static const std::vector<ExpectedLayoutValue> table{
      {"mainWindowSize", "size", {275, 116}},
      {"shadeHeight", "scalar", {14}},
      {"Main.titleBar", "rect", {0, 0, 275, 14}},
      {"Main.options", "rect", {6, 3, 9, 9}},
      {"Main.minimize", "rect", {244, 3, 9, 9}},
      {"Main.shade", "rect", {254, 3, 9, 9}},
      {"Main.close", "rect", {264, 3, 9, 9}},
      {"Main.clutterBar", "point", {10, 22}},
      {"Main.clutterO", "rect", {10, 25, 8, 8}},
      {"Main.clutterA", "rect", {10, 33, 8, 7}},
      {"Main.clutterI", "rect", {10, 40, 8, 7}},
      {"Main.clutterD", "rect", {10, 47, 8, 8}},
      {"Main.clutterV", "rect", {10, 55, 8, 7}},
      {"Main.playState", "point", {26, 28}},
      {"Main.workIndicator", "point", {24, 28}},
      {"Main.time", "rect", {39, 26, 59, 13}},
      {"Main.timeDigitX", "x list", {48, 60, 78, 90}},
      {"Main.minus", "point", {38, 32}},
      {"Main.minusEx", "point", {38, 26}},
      {"Main.visualizer", "rect", {24, 43, 76, 16}},
      {"Main.marquee", "rect", {111, 27, 154, 6}},
      {"Main.kbps", "rect", {111, 43, 15, 6}},
      {"Main.khz", "rect", {156, 43, 10, 6}},
      {"Main.mono", "point", {212, 41}},
      {"Main.stereo", "point", {239, 41}},
      {"Main.volume", "rect", {107, 57, 68, 13}},
      {"Main.balance", "rect", {177, 57, 38, 13}},
      {"Main.equalizer", "rect", {219, 58, 23, 12}},
      {"Main.playlist", "rect", {242, 58, 23, 12}},
      {"Main.position", "rect", {16, 72, 248, 10}},
      {"Main.previous", "rect", {16, 88, 23, 18}},
      {"Main.play", "rect", {39, 88, 23, 18}},
      {"Main.pause", "rect", {62, 88, 23, 18}},
      {"Main.stop", "rect", {85, 88, 23, 18}},
      {"Main.next", "rect", {108, 88, 22, 18}},
      {"Main.eject", "rect", {136, 89, 22, 16}},
      {"Main.shuffle", "rect", {164, 89, 47, 15}},
      {"Main.repeatButton", "rect", {210, 89, 28, 15}},
      {"Main.about", "rect", {253, 91, 13, 15}},
      {"MainShade.visualizer", "rect", {79, 5, 38, 5}},
      {"MainShade.time", "rect", {127, 4, 30, 6}},
      {"MainShade.timeGlyphX", "x list", {128, 134, 139, 147, 152}},
      {"MainShade.previous", "rect", {169, 2, 7, 10}},
      {"MainShade.play", "rect", {176, 2, 10, 10}},
      {"MainShade.pause", "rect", {186, 2, 9, 10}},
      {"MainShade.stop", "rect", {195, 2, 9, 10}},
      {"MainShade.next", "rect", {204, 2, 10, 10}},
      {"MainShade.eject", "rect", {215, 2, 10, 10}},
      {"MainShade.position", "rect", {226, 4, 17, 7}},
      {"Equalizer.titleBar", "rect", {0, 0, 275, 14}},
      {"Equalizer.close", "rect", {264, 3, 9, 9}},
      {"Equalizer.shade", "rect", {254, 3, 9, 9}},
      {"Equalizer.on", "rect", {14, 18, 26, 12}},
      {"Equalizer.autoButton", "rect", {40, 18, 32, 12}},
      {"Equalizer.presets", "rect", {217, 18, 44, 12}},
      {"Equalizer.graph", "rect", {86, 17, 113, 19}},
      {"Equalizer.plus12", "rect", {45, 36, 22, 8}},
      {"Equalizer.zero", "rect", {45, 64, 22, 8}},
      {"Equalizer.minus12", "rect", {45, 95, 22, 8}},
      {"Equalizer.preamp", "rect", {21, 38, 14, 63}},
      {"Equalizer.thumbTravel", "scalar", {51}},
      {"EqualizerShade.volume", "rect", {61, 4, 97, 7}},
      {"EqualizerShade.balance", "rect", {164, 4, 43, 7}},
  };
  return table;
}

// Widths of one slider in pixels. The track is not necessarily as wide as the control's rectangle:
// volume has a track of 65, while Main.volume is 68 wide.
struct ExpectedSlider {
  const char* name;
  int trackWidth;
  int thumbWidth;
  // Equals trackWidth minus thumbWidth, as in 248 - 29 = 219. It is entered as its own number so
  // that the test checks travel() against a value and not against the same subtraction.
  int travel;
};

inline const std::vector<ExpectedSlider>& expectedSliders() {
  static const std::vector<ExpectedSlider> table{
      {"volume", 65, 14, 51},
      {"balance", 38, 14, 24},
      {"position", 248, 29, 219},
      {"shadePosition", 17, 3, 14},
      {"shadeVolume", 97, 3, 94},
      {"shadeBalance", 43, 3, 40},
  };
  return table;
}

}  // namespace ondrel::testing
