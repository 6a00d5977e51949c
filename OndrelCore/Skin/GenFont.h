// The general windows' title alphabet, found on a skin's gen sheet: two rows of capital letters
// (focused at rows 88 to 94, unfocused at rows 96 to 102) separated by columns of a separator
// colour. Plain value; every member is pure and thread-safe.
#pragma once

#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include "OndrelCore/Skin/Sprite.h"

class QImage;

namespace ondrel {

struct GenFont {
  struct Letter {
    int x = 0;      // first column on the gen sheet
    int width = 0;  // at least 1
    friend bool operator==(const Letter&, const Letter&) = default;
  };

  static constexpr int height = 7;
  static constexpr int spaceWidth = 5;
  static constexpr int activeRow = 88;
  static constexpr int inactiveRow = 96;

  // Keys are the capital letters "A" to "Z" that were found.
  std::map<char, Letter> active;
  std::map<char, Letter> inactive;

  static GenFont empty() { return {}; }

  // Finds the letters on the gen sheet. Gives the font and the sheet to draw from afterwards: a
  // copy whose separator-coloured pixels in the two letter bands are transparent (the sheet itself
  // when it is under 103 pixels high, which gives no letters). Any thread; include <QImage>.
  static std::pair<GenFont, QImage> scan(const QImage& sheet);

  // The letter of a character (one user-perceived character in UTF-8; only the first of its
  // upper-case form counts), else none.
  std::optional<Sprite> sprite(std::string_view character, bool focused) const;
  // The letter's width, else spaceWidth.
  int advance(std::string_view character, bool focused) const;
  // The sum of the advances of the text's characters.
  int width(std::string_view text, bool focused) const;

  friend bool operator==(const GenFont&, const GenFont&) = default;
};

}  // namespace ondrel
