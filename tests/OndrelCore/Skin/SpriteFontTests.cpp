/*
 * Checks how Sprite::Font::glyph turns a string into a cell of the text sheet. Expected cells are
 * mostly built from a row and a column and compared as whole sprites, so sheet, position and size
 * all count. The first test fixes the cells themselves; the later ones rest on it when they say
 * that one character draws like another. Characters that cannot be matched must still give a
 * sprite, the space.
 */
#include <gtest/gtest.h>

#include "OndrelCore/Skin/GeometryPrinting.h"

#include "OndrelCore/Skin/Sprite.h"

namespace ondrel {
namespace {

// Cells are 5 wide and 6 high without gaps, so row 2, column 4 lies at 20, 12.
Sprite cell(int row, int column) { return {SkinSheet::text, 5 * column, 6 * row, 5, 6}; }

TEST(SpriteFontTest, CellsOfTheFontSheet) {
  struct Case {
    const char* character;
    int row, column;
  };
  // Several characters may share a cell: < and { use that of [ at row 1, column 22, and > and }
  // use that of ] beside it.
  const Case cases[] = {
      {"a", 0, 0},       {"z", 0, 25},       {"\"", 0, 26},     {"@", 0, 27},     {" ", 0, 30},
      {"0", 1, 0},       {"9", 1, 9},        {"\u2026", 1, 10}, {".", 1, 11},     {":", 1, 12},
      {"(", 1, 13},      {")", 1, 14},       {"-", 1, 15},      {"'", 1, 16},     {"!", 1, 17},
      {"_", 1, 18},      {"+", 1, 19},       {"\\", 1, 20},     {"/", 1, 21},     {"[", 1, 22},
      {"]", 1, 23},      {"^", 1, 24},       {"&", 1, 25},      {"%", 1, 26},     {",", 1, 27},
      {"=", 1, 28},      {"$", 1, 29},       {"#", 1, 30},      {"\u00E5", 2, 0}, {"\u00F6", 2, 1},
      {"\u00E4", 2, 2},  {"?", 2, 3},        {"*", 2, 4},       {"<", 1, 22},     {"{", 1, 22},
      {">", 1, 23},      {"}", 1, 23},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Sprite::Font::glyph(c.character), cell(c.row, c.column)) << c.character;
  }
  // The worked examples: space at 150, 0; # at 150, 6; * at 20, 12.
  EXPECT_EQ(Sprite::Font::glyph(" "), Sprite(SkinSheet::text, 150, 0, 5, 6));
  EXPECT_EQ(Sprite::Font::glyph("#"), Sprite(SkinSheet::text, 150, 6, 5, 6));
  EXPECT_EQ(Sprite::Font::glyph("*"), Sprite(SkinSheet::text, 20, 12, 5, 6));
}

TEST(SpriteFontTest, CaseDiacriticsAndLookalikesFold) {
  struct Case {
    const char* character;
    const char* sameAs;
  };
  // Å and Ö fold only in case, because they have cells of their own, while É loses its accent as
  // well. The letters ø, ł and đ have no Unicode decomposition, so dropping combining marks would
  // not be enough to reach o, l and d.
  const Case cases[] = {
      {"A", "a"},          {"Z", "z"},           {"\u00E9", "e"},       {"\u00C9", "e"},
      {"e\u0301", "e"},    {"\u00C5", "\u00E5"}, {"\u00D6", "\u00F6"},  {"\u00F1", "n"},
      {"\u00F8", "o"},     {"\u00D8", "o"},      {"\u0142", "l"},       {"\u0141", "l"},
      {"\u0111", "d"},     {"\u2018", "'"},      {"\u2019", "'"},       {"\u201C", "\""},
      {"\u201D", "\""},    {"\u2013", "-"},      {"\u2014", "-"},       {"\u0130", "i"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Sprite::Font::glyph(c.character), Sprite::Font::glyph(c.sameAs)) << c.character;
  }
}

TEST(SpriteFontTest, DecomposedLettersOfTheFontKeepTheirOwnCells) {
  // A letter with a cell of its own, written as base letter plus combining mark (as decomposed
  // file names and tags carry it), is the same character and draws with that cell, not the base's.
  struct Case {
    const char* character;
    int row, column;
  };
  // An a followed by U+030A must give row 2, column 0 and not the a at row 0, column 0, so the
  // mark may not be dropped before the composed letter has been looked up.
  const Case cases[] = {
      {"a\u030A", 2, 0}, {"A\u030A", 2, 0}, {"o\u0308", 2, 1},
      {"O\u0308", 2, 1}, {"a\u0308", 2, 2}, {"A\u0308", 2, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Sprite::Font::glyph(c.character), cell(c.row, c.column)) << c.character;
  }
}

TEST(SpriteFontTest, CharactersWithoutACellDrawAsTheSpace) {
  const Sprite space(SkinSheet::text, 150, 0, 5, 6);
  // The empty string and the lone byte 0xFF, which is not valid UTF-8, are included: glyph has to
  // accept them too.
  for (const char* c : {"\u20AC", "\u4E2D", "~", "|", "\u00DF", "", "\t", "\xFF"}) {
    EXPECT_EQ(Sprite::Font::glyph(c), space) << c;
  }
}

TEST(SpriteFontTest, OnlyTheFirstCharacterCounts) {
  // The b is ignored, and the A still folds to lower case.
  EXPECT_EQ(Sprite::Font::glyph("Ab"), Sprite::Font::glyph("a"));
}

}  // namespace
}  // namespace ondrel
