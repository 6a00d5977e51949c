// Every fixed sprite rectangle, entered apart from the source tables: name, kind, sheet, rectangles.
// A ButtonSprites lists normal then pressed; FocusSprites active then inactive; ToggleSprites
// off.normal, off.pressed, on.normal, on.pressed.
#pragma once

#include <vector>

#include "OndrelCore/Skin/Sprite.h"

namespace ondrel::testing {

// One named sprite constant with the places it is cut from. The rectangles are positions on a skin
// sheet, not in the window: Equalizer.titleBar is at y 134 here, while the layout table has a row
// of the same name at y 0. The two tables must therefore not be mixed up or merged by name.
struct ExpectedSprites {
  // Group and member joined by a dot. Member names repeat across groups, as with
  // MainShade.background and EqualizerShade.background, so only the full name identifies a row.
  const char* name;
  // Fixes how many rectangles the row needs: one for Sprite, two for ButtonSprites and
  // FocusSprites, four for ToggleSprites. The count alone cannot tell a button from a focus pair,
  // so kind is what says whether the second rectangle means pressed or inactive.
  const char* kind;
  // Holds for all rectangles of the row, so the states of one control come from the same sheet.
  // The group name does not settle the sheet: the MainShade rows use titlebar, and the equalizer
  // button of the main window is under Toggles on shufrep, while the Equalizer group uses eqmain.
  SkinSheet sheet;
  // Each is x, y, width, height in sheet pixels. Within a row the states differ in position but
  // share width and height, so a control keeps its size when its state changes. The order follows
  // the state and not the place on the sheet: the normal volume thumb is at x 15 and the pressed
  // one to its left at x 0.
  std::vector<std::array<int, 4>> rects;
};

// Builds the table on the first call and returns the same object afterwards. Callers get a const
// reference, so they can keep pointers to rows, and no test can alter the data another test reads.
inline const std::vector<ExpectedSprites>& expectedSpriteTable() {
  // Toggles need the most care, as their steps differ. Equalizer.on starts at x 10; pressed adds
  // 118 and on adds 59, giving 10, 128, 69, 187. Toggles.equalizer adds 46 to x for pressed and 12
  // to y for on, and Toggles.repeatButton just goes down by 15. The clutter letters run
  // diagonally: each starts where the one before ends, so O at (304, 47) with size 8 by 8 puts A
  // at (312, 55). Their y values are 22 more than in the window layout.
  static const std::vector<ExpectedSprites> table{
      {"Main.background", "Sprite", SkinSheet::main, {{0, 0, 275, 116}}},
      {"TitleBar.active", "Sprite", SkinSheet::titlebar, {{27, 0, 275, 14}}},
      {"TitleBar.inactive", "Sprite", SkinSheet::titlebar, {{27, 15, 275, 14}}},
      {"TitleBar.options", "ButtonSprites", SkinSheet::titlebar, {{0, 0, 9, 9}, {0, 9, 9, 9}}},
      {"TitleBar.minimize", "ButtonSprites", SkinSheet::titlebar, {{9, 0, 9, 9}, {9, 9, 9, 9}}},
      {"TitleBar.shade", "ButtonSprites", SkinSheet::titlebar, {{0, 18, 9, 9}, {9, 18, 9, 9}}},
      {"TitleBar.close", "ButtonSprites", SkinSheet::titlebar, {{18, 0, 9, 9}, {18, 9, 9, 9}}},
      {"TitleBar.clutterBar", "Sprite", SkinSheet::titlebar, {{304, 0, 8, 43}}},
      {"TitleBar.clutterBarDisabled", "Sprite", SkinSheet::titlebar, {{312, 0, 8, 43}}},
      {"TitleBar.clutterO", "Sprite", SkinSheet::titlebar, {{304, 47, 8, 8}}},
      {"TitleBar.clutterA", "Sprite", SkinSheet::titlebar, {{312, 55, 8, 7}}},
      {"TitleBar.clutterI", "Sprite", SkinSheet::titlebar, {{320, 62, 8, 7}}},
      {"TitleBar.clutterD", "Sprite", SkinSheet::titlebar, {{328, 69, 8, 8}}},
      {"TitleBar.clutterV", "Sprite", SkinSheet::titlebar, {{336, 77, 8, 7}}},
      {"MainShade.background", "FocusSprites", SkinSheet::titlebar, {{27, 29, 275, 14}, {27, 42, 275, 14}}},
      {"MainShade.unshade", "ButtonSprites", SkinSheet::titlebar, {{0, 27, 9, 9}, {9, 27, 9, 9}}},
      {"MainShade.positionBackground", "Sprite", SkinSheet::titlebar, {{0, 36, 17, 7}}},
      {"Transport.previous", "ButtonSprites", SkinSheet::cbuttons, {{0, 0, 23, 18}, {0, 18, 23, 18}}},
      {"Transport.play", "ButtonSprites", SkinSheet::cbuttons, {{23, 0, 23, 18}, {23, 18, 23, 18}}},
      {"Transport.pause", "ButtonSprites", SkinSheet::cbuttons, {{46, 0, 23, 18}, {46, 18, 23, 18}}},
      {"Transport.stop", "ButtonSprites", SkinSheet::cbuttons, {{69, 0, 23, 18}, {69, 18, 23, 18}}},
      {"Transport.next", "ButtonSprites", SkinSheet::cbuttons, {{92, 0, 22, 18}, {92, 18, 22, 18}}},
      {"Transport.eject", "ButtonSprites", SkinSheet::cbuttons, {{114, 0, 22, 16}, {114, 16, 22, 16}}},
      {"Channels.stereoOn", "Sprite", SkinSheet::monoster, {{0, 0, 29, 12}}},
      {"Channels.stereoOff", "Sprite", SkinSheet::monoster, {{0, 12, 29, 12}}},
      {"Channels.monoOn", "Sprite", SkinSheet::monoster, {{29, 0, 27, 12}}},
      {"Channels.monoOff", "Sprite", SkinSheet::monoster, {{29, 12, 27, 12}}},
      {"PlayState.playing", "Sprite", SkinSheet::playpaus, {{0, 0, 9, 9}}},
      {"PlayState.paused", "Sprite", SkinSheet::playpaus, {{9, 0, 9, 9}}},
      {"PlayState.stopped", "Sprite", SkinSheet::playpaus, {{18, 0, 9, 9}}},
      {"PlayState.synced", "Sprite", SkinSheet::playpaus, {{36, 0, 3, 9}}},
      {"PlayState.buffering", "Sprite", SkinSheet::playpaus, {{39, 0, 3, 9}}},
      {"Position.background", "Sprite", SkinSheet::posbar, {{0, 0, 248, 10}}},
      {"Position.thumb", "ButtonSprites", SkinSheet::posbar, {{248, 0, 29, 10}, {278, 0, 29, 10}}},
      {"Volume.thumb", "ButtonSprites", SkinSheet::volume, {{15, 422, 14, 11}, {0, 422, 14, 11}}},
      {"Balance.thumb", "ButtonSprites", SkinSheet::balance, {{15, 422, 14, 11}, {0, 422, 14, 11}}},
      {"Toggles.repeatButton", "ToggleSprites", SkinSheet::shufrep, {{0, 0, 28, 15}, {0, 15, 28, 15}, {0, 30, 28, 15}, {0, 45, 28, 15}}},
      {"Toggles.shuffle", "ToggleSprites", SkinSheet::shufrep, {{28, 0, 47, 15}, {28, 15, 47, 15}, {28, 30, 47, 15}, {28, 45, 47, 15}}},
      {"Toggles.equalizer", "ToggleSprites", SkinSheet::shufrep, {{0, 61, 23, 12}, {46, 61, 23, 12}, {0, 73, 23, 12}, {46, 73, 23, 12}}},
      {"Toggles.playlist", "ToggleSprites", SkinSheet::shufrep, {{23, 61, 23, 12}, {69, 61, 23, 12}, {23, 73, 23, 12}, {69, 73, 23, 12}}},
      {"Playlist.topLeft", "FocusSprites", SkinSheet::pledit, {{0, 0, 25, 20}, {0, 21, 25, 20}}},
      {"Playlist.title", "FocusSprites", SkinSheet::pledit, {{26, 0, 100, 20}, {26, 21, 100, 20}}},
      {"Playlist.topTile", "FocusSprites", SkinSheet::pledit, {{127, 0, 25, 20}, {127, 21, 25, 20}}},
      {"Playlist.topRight", "FocusSprites", SkinSheet::pledit, {{153, 0, 25, 20}, {153, 21, 25, 20}}},
      {"Playlist.leftTile", "Sprite", SkinSheet::pledit, {{0, 42, 12, 29}}},
      {"Playlist.rightTile", "Sprite", SkinSheet::pledit, {{31, 42, 20, 29}}},
      {"Playlist.bottomTile", "Sprite", SkinSheet::pledit, {{179, 0, 25, 38}}},
      {"Playlist.bottomLeft", "Sprite", SkinSheet::pledit, {{0, 72, 125, 38}}},
      {"Playlist.bottomRight", "Sprite", SkinSheet::pledit, {{126, 72, 150, 38}}},
      {"Playlist.visualizerBackground", "Sprite", SkinSheet::pledit, {{205, 0, 75, 38}}},
      {"Playlist.scrollHandle", "ButtonSprites", SkinSheet::pledit, {{52, 53, 8, 18}, {61, 53, 8, 18}}},
      {"Playlist.closePressed", "Sprite", SkinSheet::pledit, {{52, 42, 9, 9}}},
      {"Playlist.shadePressed", "Sprite", SkinSheet::pledit, {{62, 42, 9, 9}}},
      {"Playlist.shadeLeft", "Sprite", SkinSheet::pledit, {{72, 42, 25, 14}}},
      {"Playlist.shadeTile", "Sprite", SkinSheet::pledit, {{72, 57, 25, 14}}},
      {"Playlist.shadeRight", "FocusSprites", SkinSheet::pledit, {{99, 42, 50, 14}, {99, 57, 50, 14}}},
      {"Playlist.unshadePressed", "Sprite", SkinSheet::pledit, {{150, 42, 9, 9}}},
      {"Equalizer.background", "Sprite", SkinSheet::eqmain, {{0, 0, 275, 116}}},
      {"Equalizer.titleBar", "FocusSprites", SkinSheet::eqmain, {{0, 134, 275, 14}, {0, 149, 275, 14}}},
      {"Equalizer.closePressed", "Sprite", SkinSheet::eqmain, {{0, 125, 9, 9}}},
      {"Equalizer.thumb", "ButtonSprites", SkinSheet::eqmain, {{0, 164, 11, 11}, {0, 176, 11, 11}}},
      {"Equalizer.on", "ToggleSprites", SkinSheet::eqmain, {{10, 119, 26, 12}, {128, 119, 26, 12}, {69, 119, 26, 12}, {187, 119, 26, 12}}},
      {"Equalizer.autoButton", "ToggleSprites", SkinSheet::eqmain, {{36, 119, 32, 12}, {154, 119, 32, 12}, {95, 119, 32, 12}, {213, 119, 32, 12}}},
      {"Equalizer.presets", "ButtonSprites", SkinSheet::eqmain, {{224, 164, 44, 12}, {224, 176, 44, 12}}},
      {"Equalizer.graphBackground", "Sprite", SkinSheet::eqmain, {{0, 294, 113, 19}}},
      {"Equalizer.graphLineColors", "Sprite", SkinSheet::eqmain, {{115, 294, 1, 19}}},
      {"Equalizer.preampLine", "Sprite", SkinSheet::eqmain, {{0, 314, 113, 1}}},
      {"EqualizerShade.background", "FocusSprites", SkinSheet::eqEx, {{0, 0, 275, 14}, {0, 15, 275, 14}}},
      {"EqualizerShade.shadePressed", "Sprite", SkinSheet::eqEx, {{1, 38, 9, 9}}},
      {"EqualizerShade.unshadePressed", "Sprite", SkinSheet::eqEx, {{1, 47, 9, 9}}},
      {"EqualizerShade.closePressed", "Sprite", SkinSheet::eqEx, {{11, 47, 9, 9}}},
      {"Gen.topLeft", "FocusSprites", SkinSheet::gen, {{0, 0, 25, 20}, {0, 21, 25, 20}}},
      {"Gen.topLeftEnd", "FocusSprites", SkinSheet::gen, {{26, 0, 25, 20}, {26, 21, 25, 20}}},
      {"Gen.topCenterFill", "FocusSprites", SkinSheet::gen, {{52, 0, 25, 20}, {52, 21, 25, 20}}},
      {"Gen.topRightEnd", "FocusSprites", SkinSheet::gen, {{78, 0, 25, 20}, {78, 21, 25, 20}}},
      {"Gen.topFill", "FocusSprites", SkinSheet::gen, {{104, 0, 25, 20}, {104, 21, 25, 20}}},
      {"Gen.topRight", "FocusSprites", SkinSheet::gen, {{130, 0, 25, 20}, {130, 21, 25, 20}}},
      {"Gen.bottomLeft", "Sprite", SkinSheet::gen, {{0, 42, 125, 14}}},
      {"Gen.bottomRight", "Sprite", SkinSheet::gen, {{0, 57, 125, 14}}},
      {"Gen.bottomFill", "Sprite", SkinSheet::gen, {{127, 72, 25, 14}}},
      {"Gen.middleLeft", "Sprite", SkinSheet::gen, {{127, 42, 11, 29}}},
      {"Gen.middleLeftBottom", "Sprite", SkinSheet::gen, {{158, 42, 11, 24}}},
      {"Gen.middleRight", "Sprite", SkinSheet::gen, {{139, 42, 8, 29}}},
      {"Gen.middleRightBottom", "Sprite", SkinSheet::gen, {{170, 42, 8, 24}}},
      {"Gen.closePressed", "Sprite", SkinSheet::gen, {{148, 42, 9, 9}}},
      {"Digits.minus", "Sprite", SkinSheet::numbers, {{20, 6, 5, 1}}},
      {"Digits.noMinus", "Sprite", SkinSheet::numbers, {{9, 6, 5, 1}}},
      {"DigitsEx.blank", "Sprite", SkinSheet::numsEx, {{90, 0, 9, 13}}},
      {"DigitsEx.minus", "Sprite", SkinSheet::numsEx, {{99, 0, 9, 13}}},
  };
  // Many sizes here recur in the layout table, so a changed size concerns both: Transport.next is
  // 22 by 18 and Transport.eject 22 by 16, as are Main.next and Main.eject. The two minus signs
  // differ in size instead: 5 by 1 in Digits, cut at y 6, and 9 by 13 in DigitsEx, cut at y 0.
  // Their window positions differ by the same 6, with Main.minus at y 32 and Main.minusEx at y 26.
  return table;
}

}  // namespace ondrel::testing
