/*
 * Picks cells on the skin sheets by arithmetic on their grids. Frame numbers and fractions outside
 * their range still end on one of the intended cells, while digits are used unchecked. The hash at
 * the end builds on rawValue, so it depends on the sheet's name rather than its enum position.
 */
#include "OndrelCore/Skin/Sprite.h"

#include <algorithm>
#include <cmath>

#include "Platform/Foundation/Numbers.h"

namespace ondrel {

Sprite Sprite::Volume::background(int frame) noexcept {
  // Frames are 13 high but start 15 apart: frame 30 is clamped to 27 and gives y 405.
  int n = std::clamp(frame, 0, frameCount - 1);
  return {SkinSheet::volume, 0, 15 * n, 68, 13};
}

Sprite Sprite::Balance::background(int frame) noexcept {
  int n = std::clamp(frame, 0, Volume::frameCount - 1);
  return {SkinSheet::balance, 9, 15 * n, 38, 13};
}

Sprite Sprite::Equalizer::sliderBackground(int frame) noexcept {
  int c = std::clamp(frame, 0, sliderFrameCount - 1);
  // Testing the unclamped frame picks the same row as c would, since clamping never crosses 14.
  // Frame 20 gives x 103 in the lower row.
  if (frame < 14) return {SkinSheet::eqmain, 13 + 15 * c, 164, 14, 63};
  return {SkinSheet::eqmain, 13 + 15 * (c - 14), 229, 14, 63};
}

Sprite Sprite::MainShade::positionThumb(double fraction) noexcept {
  int x = 20;
  // NaN fails both comparisons and keeps the middle cell.
  if (fraction <= 0.33) {
    x = 17;
  } else if (fraction >= 0.66) {
    x = 23;
  }
  return {SkinSheet::titlebar, x, 36, 3, 7};
}

namespace {

// 0, 1 or 2: the cell of a shaded equalizer thumb for a fraction.
int shadeThumbStep(double fraction) noexcept {
  if (!(fraction > 0)) return 0;  // also NaN
  // Doubling spreads the fraction over three steps: 0.8 becomes 1.6 and rounds to 2, which puts
  // the volume thumb at x 7.
  return static_cast<int>(roundHalfAway(std::min(fraction, 1.0) * 2));
}

}  // namespace

Sprite Sprite::EqualizerShade::volumeThumb(double fraction) noexcept {
  return {SkinSheet::eqEx, 1 + 3 * shadeThumbStep(fraction), 30, 3, 7};
}

Sprite Sprite::EqualizerShade::balanceThumb(double fraction) noexcept {
  return {SkinSheet::eqEx, 11 + 3 * shadeThumbStep(fraction), 30, 3, 7};
}

Sprite Sprite::Digits::digit(int n) noexcept { return {SkinSheet::numbers, 9 * n, 0, 9, 13}; }

// Here 10 lands on the blank cell at x 90 and 11 on the minus at x 99.
Sprite Sprite::DigitsEx::digit(int n) noexcept { return {SkinSheet::numsEx, 9 * n, 0, 9, 13}; }

Sprite::Playlist::MenuSprites Sprite::Playlist::menu(PlaylistMenu menu) {
  // Each entry's pressed cell lies 23 pixels right of its normal cell; every cell is 22 by 18.
  auto button = [](int x, int y) {
    return ButtonSprites{{SkinSheet::pledit, x, y, 22, 18}, {SkinSheet::pledit, x + 23, y, 22, 18}};
  };
  auto bar = [](int x, int height) { return Sprite{SkinSheet::pledit, x, 111, 3, height}; };
  switch (menu) {
    case PlaylistMenu::add:
      return {{button(0, 111), button(0, 130), button(0, 149)}, bar(48, 54)};
    case PlaylistMenu::remove:
      // The first entry's cell is the lowest on the sheet, so the list order must not be sorted by
      // y. The bar has 18 pixels per entry, hence 72 for four.
      return {{button(54, 168), button(54, 111), button(54, 130), button(54, 149)}, bar(100, 72)};
    case PlaylistMenu::select:
      return {{button(104, 111), button(104, 130), button(104, 149)}, bar(150, 54)};
    case PlaylistMenu::misc:
      return {{button(154, 111), button(154, 130), button(154, 149)}, bar(200, 54)};
    case PlaylistMenu::list:
      return {{button(204, 111), button(204, 130), button(204, 149)}, bar(250, 54)};
  }
  return {};
}

}  // namespace ondrel

std::size_t std::hash<ondrel::Sprite>::operator()(const ondrel::Sprite& sprite) const noexcept {
  std::size_t h = std::hash<std::string_view>{}(ondrel::rawValue(sprite.sheet));
  for (int v : {sprite.x, sprite.y, sprite.width, sprite.height}) {
    // Mixing in the shifted running hash makes the order of the fields matter, so swapping x and y
    // normally changes the result.
    h ^= std::hash<int>{}(v) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  }
  return h;
}
