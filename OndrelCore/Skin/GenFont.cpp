/*
 * Finds title letters on a skin sheet and measures text with them. scan() reads two bands of the
 * sheet, recording where each capital lies, and hands back the font together with the cleaned
 * picture its coordinates refer to. Afterwards sprite() looks a character up in the focused or
 * unfocused map, and advance() and width() build on that lookup, so measuring and drawing agree on
 * which characters have a letter.
 */
#include "OndrelCore/Skin/GenFont.h"

#include <QImage>

#include <cstdint>
#include <string>

#include "Platform/Foundation/SkinText.h"
#include "Platform/Foundation/Text.h"

namespace ondrel {
namespace {

constexpr int kBandRows = GenFont::height;
constexpr int kMinimumHeight = GenFont::inactiveRow + kBandRows;  // 103

// One band's letters: cells between separator-coloured pixels of the band's first row.
std::map<char, GenFont::Letter> scanBand(const QImage& image, int row) {
  std::map<char, GenFont::Letter> letters;
  const auto* pixels = reinterpret_cast<const std::uint32_t*>(image.constScanLine(row));
  const int width = image.width();
  // The band's top-left pixel defines the separator colour, which is why the first cell starts at
  // column 1.
  const std::uint32_t separator = pixels[0];
  int x = 1;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    int end = x;
    while (end < width && pixels[end] != separator) ++end;
    // An empty cell uses up its letter without an entry. With separators at columns 0, 6 and 7, A
    // gets x 1 and width 5, B is left out, and C starts at column 8.
    if (end > x) letters[letter] = GenFont::Letter{x, end - x};
    x = end + 1;
    if (x >= width) break;
  }
  return letters;
}

void clearSeparators(QImage& image, int row) {
  // Copied before the loop, because the first pixel cleared is the one it was read from.
  const std::uint32_t separator = reinterpret_cast<const std::uint32_t*>(image.constScanLine(row))[0];
  for (int y = row; y < row + kBandRows; ++y) {
    auto* pixels = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      if (pixels[x] == separator) pixels[x] = 0;
    }
  }
}

}  // namespace

std::pair<GenFont, QImage> GenFont::scan(const QImage& sheet) {
  if (sheet.isNull() || sheet.height() < kMinimumHeight || sheet.width() < 1) {
    return {GenFont::empty(), sheet};
  }
  // A private premultiplied copy: pixels compare exactly as whole 32-bit values.
  QImage image = sheet.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  image.detach();
  if (image.isNull()) return {GenFont::empty(), sheet};

  GenFont font;
  font.active = scanBand(image, activeRow);
  font.inactive = scanBand(image, inactiveRow);
  // Clearing waits until the scans are done: it turns separators into 0, which would make them
  // equal to pixels that were transparent already.
  clearSeparators(image, activeRow);
  clearSeparators(image, inactiveRow);
  return {std::move(font), std::move(image)};
}

std::optional<Sprite> GenFont::sprite(std::string_view character, bool focused) const {
  std::string upper = uppercased(skintext::characterPrefix(character, 1));
  std::string_view key = skintext::characterPrefix(upper, 1);
  if (key.size() != 1) return std::nullopt;  // a blank for an empty form; never a capital
  const auto& letters = focused ? active : inactive;
  // Digits and punctuation get this far as single bytes, but the maps hold only A to Z.
  auto it = letters.find(key[0]);
  if (it == letters.end()) return std::nullopt;
  return Sprite{SkinSheet::gen, it->second.x, focused ? activeRow : inactiveRow, it->second.width,
                height};
}

int GenFont::advance(std::string_view character, bool focused) const {
  auto letter = sprite(character, focused);
  return letter ? letter->width : spaceWidth;
}

// A 6-pixel letter followed by a digit measures 6 + 5 = 11.
int GenFont::width(std::string_view text, bool focused) const {
  int total = 0;
  for (std::string_view character : skintext::characters(text)) total += advance(character, focused);
  return total;
}

}  // namespace ondrel
