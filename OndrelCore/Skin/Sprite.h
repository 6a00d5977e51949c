// Every picture of the classic windows as a rectangle on one skin sheet, and the rules that pick a
// rectangle from a value (slider frames, thumbs, digits, letters, playlist menu buttons).
//
// Values are in pixels of the unscaled sheet, y counted downwards from the sheet's top edge; the
// windows scale the drawing, never these tables. Everything here is pure, thread-safe and
// noexcept unless stated.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include "OndrelCore/Skin/PlaylistMenu.h"
#include "OndrelCore/Skin/SkinSheet.h"

namespace ondrel {

struct ButtonSprites;

// One rectangle on one sheet. Equal when all five fields are equal; hashable (std::hash) so that
// it can key a skin's image cache.
struct Sprite {
  SkinSheet sheet = SkinSheet::main;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  constexpr Sprite() noexcept = default;
  constexpr Sprite(SkinSheet sheet_, int x_, int y_, int width_, int height_) noexcept
      : sheet(sheet_), x(x_), y(y_), width(width_), height(height_) {}
  friend constexpr bool operator==(const Sprite&, const Sprite&) = default;

  // The tables, by window part (defined below).
  struct Main;
  struct TitleBar;
  struct MainShade;
  struct Transport;
  struct Channels;
  struct PlayState;
  struct Position;
  struct Volume;
  struct Balance;
  struct Toggles;
  struct Playlist;
  struct Equalizer;
  struct EqualizerShade;
  struct Gen;
  struct Digits;
  struct DigitsEx;
  struct Font;
};

// A push button: its normal and pressed look.
struct ButtonSprites {
  Sprite normal;
  Sprite pressed;
  friend constexpr bool operator==(const ButtonSprites&, const ButtonSprites&) = default;
};

// A window part's look in a focused (active) and an unfocused (inactive) window.
struct FocusSprites {
  Sprite active;
  Sprite inactive;
  constexpr const Sprite& operator()(bool isActive) const noexcept {
    return isActive ? active : inactive;
  }
  friend constexpr bool operator==(const FocusSprites&, const FocusSprites&) = default;
};

// A two-state button: four looks (off, off pressed, on, on pressed).
struct ToggleSprites {
  ButtonSprites off;
  ButtonSprites on;
  friend constexpr bool operator==(const ToggleSprites&, const ToggleSprites&) = default;
};

struct Sprite::Main {
  static constexpr Sprite background{SkinSheet::main, 0, 0, 275, 116};
};

struct Sprite::TitleBar {
 private:
  static constexpr SkinSheet s = SkinSheet::titlebar;

 public:
  static constexpr Sprite active{s, 27, 0, 275, 14};
  static constexpr Sprite inactive{s, 27, 15, 275, 14};
  static constexpr ButtonSprites options{{s, 0, 0, 9, 9}, {s, 0, 9, 9, 9}};
  static constexpr ButtonSprites minimize{{s, 9, 0, 9, 9}, {s, 9, 9, 9, 9}};
  static constexpr ButtonSprites shade{{s, 0, 18, 9, 9}, {s, 9, 18, 9, 9}};
  static constexpr ButtonSprites close{{s, 18, 0, 9, 9}, {s, 18, 9, 9, 9}};
  static constexpr Sprite clutterBar{s, 304, 0, 8, 43};
  static constexpr Sprite clutterBarDisabled{s, 312, 0, 8, 43};
  static constexpr Sprite clutterO{s, 304, 47, 8, 8};
  static constexpr Sprite clutterA{s, 312, 55, 8, 7};
  static constexpr Sprite clutterI{s, 320, 62, 8, 7};
  static constexpr Sprite clutterD{s, 328, 69, 8, 8};
  static constexpr Sprite clutterV{s, 336, 77, 8, 7};
};

struct Sprite::MainShade {
 private:
  static constexpr SkinSheet s = SkinSheet::titlebar;

 public:
  static constexpr FocusSprites background{{s, 27, 29, 275, 14}, {s, 27, 42, 275, 14}};
  static constexpr ButtonSprites unshade{{s, 0, 27, 9, 9}, {s, 9, 27, 9, 9}};
  static constexpr Sprite positionBackground{s, 0, 36, 17, 7};
  // Thumb of the shaded window's position bar: x 17 up to 0.33, x 23 from 0.66, else x 20.
  static Sprite positionThumb(double fraction) noexcept;
};

struct Sprite::Transport {
 private:
  static constexpr SkinSheet s = SkinSheet::cbuttons;

 public:
  static constexpr ButtonSprites previous{{s, 0, 0, 23, 18}, {s, 0, 18, 23, 18}};
  static constexpr ButtonSprites play{{s, 23, 0, 23, 18}, {s, 23, 18, 23, 18}};
  static constexpr ButtonSprites pause{{s, 46, 0, 23, 18}, {s, 46, 18, 23, 18}};
  static constexpr ButtonSprites stop{{s, 69, 0, 23, 18}, {s, 69, 18, 23, 18}};
  static constexpr ButtonSprites next{{s, 92, 0, 22, 18}, {s, 92, 18, 22, 18}};
  static constexpr ButtonSprites eject{{s, 114, 0, 22, 16}, {s, 114, 16, 22, 16}};
};

struct Sprite::Channels {
 private:
  static constexpr SkinSheet s = SkinSheet::monoster;

 public:
  static constexpr Sprite stereoOn{s, 0, 0, 29, 12};
  static constexpr Sprite stereoOff{s, 0, 12, 29, 12};
  static constexpr Sprite monoOn{s, 29, 0, 27, 12};
  static constexpr Sprite monoOff{s, 29, 12, 27, 12};
};

struct Sprite::PlayState {
 private:
  static constexpr SkinSheet s = SkinSheet::playpaus;

 public:
  static constexpr Sprite playing{s, 0, 0, 9, 9};
  static constexpr Sprite paused{s, 9, 0, 9, 9};
  static constexpr Sprite stopped{s, 18, 0, 9, 9};
  static constexpr Sprite synced{s, 36, 0, 3, 9};
  static constexpr Sprite buffering{s, 39, 0, 3, 9};
};

struct Sprite::Position {
 private:
  static constexpr SkinSheet s = SkinSheet::posbar;

 public:
  static constexpr Sprite background{s, 0, 0, 248, 10};
  // The pressed look is the cell at x 278, not the one next to the normal look.
  static constexpr ButtonSprites thumb{{s, 248, 0, 29, 10}, {s, 278, 0, 29, 10}};
};

struct Sprite::Volume {
 private:
  static constexpr SkinSheet s = SkinSheet::volume;

 public:
  static constexpr int frameCount = 28;
  // Normal look at x 15, pressed look at x 0.
  static constexpr ButtonSprites thumb{{s, 15, 422, 14, 11}, {s, 0, 422, 14, 11}};
  // Slider strip frame; the index is clamped into 0...27.
  static Sprite background(int frame) noexcept;
};

struct Sprite::Balance {
 private:
  static constexpr SkinSheet s = SkinSheet::balance;

 public:
  static constexpr ButtonSprites thumb{{s, 15, 422, 14, 11}, {s, 0, 422, 14, 11}};
  // Slider strip frame; the index is clamped into 0...27.
  static Sprite background(int frame) noexcept;
};

struct Sprite::Toggles {
 private:
  static constexpr SkinSheet s = SkinSheet::shufrep;

 public:
  static constexpr ToggleSprites repeatButton{{{s, 0, 0, 28, 15}, {s, 0, 15, 28, 15}},
                                              {{s, 0, 30, 28, 15}, {s, 0, 45, 28, 15}}};
  static constexpr ToggleSprites shuffle{{{s, 28, 0, 47, 15}, {s, 28, 15, 47, 15}},
                                         {{s, 28, 30, 47, 15}, {s, 28, 45, 47, 15}}};
  static constexpr ToggleSprites equalizer{{{s, 0, 61, 23, 12}, {s, 46, 61, 23, 12}},
                                           {{s, 0, 73, 23, 12}, {s, 46, 73, 23, 12}}};
  static constexpr ToggleSprites playlist{{{s, 23, 61, 23, 12}, {s, 69, 61, 23, 12}},
                                          {{s, 23, 73, 23, 12}, {s, 69, 73, 23, 12}}};
};

struct Sprite::Playlist {
 private:
  static constexpr SkinSheet s = SkinSheet::pledit;

 public:
  static constexpr FocusSprites topLeft{{s, 0, 0, 25, 20}, {s, 0, 21, 25, 20}};
  static constexpr FocusSprites title{{s, 26, 0, 100, 20}, {s, 26, 21, 100, 20}};
  static constexpr FocusSprites topTile{{s, 127, 0, 25, 20}, {s, 127, 21, 25, 20}};
  static constexpr FocusSprites topRight{{s, 153, 0, 25, 20}, {s, 153, 21, 25, 20}};
  static constexpr Sprite leftTile{s, 0, 42, 12, 29};
  static constexpr Sprite rightTile{s, 31, 42, 20, 29};
  static constexpr Sprite bottomTile{s, 179, 0, 25, 38};
  static constexpr Sprite bottomLeft{s, 0, 72, 125, 38};
  static constexpr Sprite bottomRight{s, 126, 72, 150, 38};
  static constexpr Sprite visualizerBackground{s, 205, 0, 75, 38};
  static constexpr ButtonSprites scrollHandle{{s, 52, 53, 8, 18}, {s, 61, 53, 8, 18}};
  static constexpr Sprite closePressed{s, 52, 42, 9, 9};
  static constexpr Sprite shadePressed{s, 62, 42, 9, 9};
  static constexpr Sprite shadeLeft{s, 72, 42, 25, 14};
  static constexpr Sprite shadeTile{s, 72, 57, 25, 14};
  static constexpr FocusSprites shadeRight{{s, 99, 42, 50, 14}, {s, 99, 57, 50, 14}};
  static constexpr Sprite unshadePressed{s, 150, 42, 9, 9};

  // A menu button's pop-up: one ButtonSprites per entry of PlaylistMenu::items(), in that order,
  // and the bar drawn beside the entries.
  struct MenuSprites {
    std::vector<ButtonSprites> items;
    Sprite bar;
    friend bool operator==(const MenuSprites&, const MenuSprites&) = default;
  };
  // May allocate (the item list); otherwise pure.
  static MenuSprites menu(PlaylistMenu menu);
};

struct Sprite::Equalizer {
 private:
  static constexpr SkinSheet s = SkinSheet::eqmain;

 public:
  static constexpr int sliderFrameCount = 28;
  static constexpr Sprite background{s, 0, 0, 275, 116};
  static constexpr FocusSprites titleBar{{s, 0, 134, 275, 14}, {s, 0, 149, 275, 14}};
  static constexpr Sprite closePressed{s, 0, 125, 9, 9};
  static constexpr ButtonSprites thumb{{s, 0, 164, 11, 11}, {s, 0, 176, 11, 11}};
  static constexpr ToggleSprites on{{{s, 10, 119, 26, 12}, {s, 128, 119, 26, 12}},
                                    {{s, 69, 119, 26, 12}, {s, 187, 119, 26, 12}}};
  // "auto" in the equalizer's own words; renamed because auto is a C++ keyword.
  static constexpr ToggleSprites autoButton{{{s, 36, 119, 32, 12}, {s, 154, 119, 32, 12}},
                                            {{s, 95, 119, 32, 12}, {s, 213, 119, 32, 12}}};
  static constexpr ButtonSprites presets{{s, 224, 164, 44, 12}, {s, 224, 176, 44, 12}};
  static constexpr Sprite graphBackground{s, 0, 294, 113, 19};
  static constexpr Sprite graphLineColors{s, 115, 294, 1, 19};
  static constexpr Sprite preampLine{s, 0, 314, 113, 1};
  // Slider frame 0...27 (clamped): frames 0 to 13 along the row at y 164, 14 to 27 at y 229.
  static Sprite sliderBackground(int frame) noexcept;
};

struct Sprite::EqualizerShade {
 private:
  static constexpr SkinSheet s = SkinSheet::eqEx;

 public:
  static constexpr FocusSprites background{{s, 0, 0, 275, 14}, {s, 0, 15, 275, 14}};
  static constexpr Sprite shadePressed{s, 1, 38, 9, 9};
  static constexpr Sprite unshadePressed{s, 1, 47, 9, 9};
  static constexpr Sprite closePressed{s, 11, 47, 9, 9};
  // Thumbs of the shaded equalizer's sliders: one of three cells for the fraction.
  static Sprite volumeThumb(double fraction) noexcept;
  static Sprite balanceThumb(double fraction) noexcept;
};

struct Sprite::Gen {
 private:
  static constexpr SkinSheet s = SkinSheet::gen;

 public:
  static constexpr FocusSprites topLeft{{s, 0, 0, 25, 20}, {s, 0, 21, 25, 20}};
  static constexpr FocusSprites topLeftEnd{{s, 26, 0, 25, 20}, {s, 26, 21, 25, 20}};
  static constexpr FocusSprites topCenterFill{{s, 52, 0, 25, 20}, {s, 52, 21, 25, 20}};
  static constexpr FocusSprites topRightEnd{{s, 78, 0, 25, 20}, {s, 78, 21, 25, 20}};
  static constexpr FocusSprites topFill{{s, 104, 0, 25, 20}, {s, 104, 21, 25, 20}};
  static constexpr FocusSprites topRight{{s, 130, 0, 25, 20}, {s, 130, 21, 25, 20}};
  static constexpr Sprite bottomLeft{s, 0, 42, 125, 14};
  static constexpr Sprite bottomRight{s, 0, 57, 125, 14};
  static constexpr Sprite bottomFill{s, 127, 72, 25, 14};
  static constexpr Sprite middleLeft{s, 127, 42, 11, 29};
  static constexpr Sprite middleLeftBottom{s, 158, 42, 11, 24};
  static constexpr Sprite middleRight{s, 139, 42, 8, 29};
  static constexpr Sprite middleRightBottom{s, 170, 42, 8, 24};
  static constexpr Sprite closePressed{s, 148, 42, 9, 9};
};

struct Sprite::Digits {
  static constexpr Sprite minus{SkinSheet::numbers, 20, 6, 5, 1};
  static constexpr Sprite noMinus{SkinSheet::numbers, 9, 6, 5, 1};
  // The cell of a digit 0...9 (not clamped).
  static Sprite digit(int n) noexcept;
};

struct Sprite::DigitsEx {
  static constexpr Sprite blank{SkinSheet::numsEx, 90, 0, 9, 13};
  static constexpr Sprite minus{SkinSheet::numsEx, 99, 0, 9, 13};
  // The cell of a digit 0...9 (not clamped).
  static Sprite digit(int n) noexcept;
};

struct Sprite::Font {
  static constexpr int glyphWidth = 5;
  static constexpr int glyphHeight = 6;
  // The text-sheet cell of one character, given as UTF-8 (one user-perceived character; only the
  // first one counts when more are given). Upper case draws as lower case, letters with
  // diacritics as their base letter, a few look-alikes (ø, ł, curly quotes, dashes) as their
  // plain forms; anything without a cell draws as the space cell. Thread-safe (its tables are
  // built once, on first use); may allocate.
  static Sprite glyph(std::string_view character);
};

}  // namespace ondrel

template <>
struct std::hash<ondrel::Sprite> {
  // Combines the sheet's raw value text, then x, y, width and height.
  std::size_t operator()(const ondrel::Sprite& sprite) const noexcept;
};
