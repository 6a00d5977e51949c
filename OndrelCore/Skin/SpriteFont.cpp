// The cells of the skin's 5 by 6 pixel bitmap font on the text sheet.
#include <string>
#include <unordered_map>
#include <utility>

#include "OndrelCore/Skin/Sprite.h"
#include "Platform/Foundation/SkinText.h"
#include "Platform/Foundation/Text.h"

namespace ondrel {
namespace {

using Cell = std::pair<int, int>;  // row, column

constexpr Cell kSpaceCell{0, 30};

// Character (UTF-8) to cell. Filled in order; a later entry replaces an earlier one.
const std::unordered_map<std::string, Cell>& layout() {
  static const auto table = [] {
    std::unordered_map<std::string, Cell> t;
    auto put = [&](std::string key, int row, int column) { t[std::move(key)] = {row, column}; };
    for (int i = 0; i < 26; ++i) put(std::string(1, static_cast<char>('a' + i)), 0, i);
    put("\"", 0, 26);
    put("@", 0, 27);
    put(" ", 0, 30);
    for (int i = 0; i < 10; ++i) put(std::string(1, static_cast<char>('0' + i)), 1, i);
    const char* const row1[] = {"\u2026", ".", ":", "(", ")", "-", "'",  "!", "_", "+", "\\",
                                "/",      "[", "]", "^", "&", "%", ",", "=",  "$", "#"};
    int column = 10;
    for (const char* c : row1) put(c, 1, column++);
    const char* const row2[] = {"\u00E5", "\u00F6", "\u00E4", "?", "*"};
    column = 0;
    for (const char* c : row2) put(c, 2, column++);
    put("<", 1, 22);
    put("{", 1, 22);
    put(">", 1, 23);
    put("}", 1, 23);
    return t;
  }();
  return table;
}

// Characters without a decomposition that still have a plain look-alike in the font.
const std::unordered_map<std::string, std::string>& lookalikes() {
  static const std::unordered_map<std::string, std::string> table{
      {"\u00F8", "o"},  {"\u0142", "l"},  {"\u0111", "d"},  {"\u2018", "'"},  {"\u2019", "'"},
      {"\u201C", "\""}, {"\u201D", "\""}, {"\u2013", "-"},  {"\u2014", "-"},
  };
  return table;
}

Sprite cellSprite(Cell cell) {
  return {SkinSheet::text, Sprite::Font::glyphWidth * cell.second,
          Sprite::Font::glyphHeight * cell.first, Sprite::Font::glyphWidth,
          Sprite::Font::glyphHeight};
}

}  // namespace

Sprite Sprite::Font::glyph(std::string_view character) {
  const auto& cells = layout();
  // Fast path for the common case of one ASCII character (no combining mark may follow it).
  if (character.size() == 1 && static_cast<unsigned char>(character[0]) < 0x80) {
    std::string key(1, asciiLowercased(character)[0]);
    auto it = cells.find(key);
    return cellSprite(it != cells.end() ? it->second : kSpaceCell);
  }
  std::string lower = lowercased(skintext::characterPrefix(character, 1));
  // Composed: a decomposed letter ("a" + ring above) is the same character as its composed form
  // and must find that form's cell.
  std::string c = precomposedNFC(skintext::characterPrefix(lower, 1));
  if (c.empty()) c.push_back(' ');
  if (auto it = cells.find(c); it != cells.end()) return cellSprite(it->second);

  if (auto alike = lookalikes().find(c); alike != lookalikes().end()) {
    c = alike->second;
  } else {
    std::string folded = skintext::foldingDiacritics(c);
    if (skintext::characterCount(folded) == 1) c = std::move(folded);
  }
  if (auto it = cells.find(c); it != cells.end()) return cellSprite(it->second);
  return cellSprite(kSpaceCell);
}

}  // namespace ondrel
