/*
 * Checks how a playlist's colours and font are read from a skin's text, and what happens when that
 * text is malformed. parse() starts from the default style and overwrites a field only when a line
 * inside the [Text] section gives a usable value, so the tests compare results with defaultStyle()
 * or a changed copy of it. RGB::hex() is tested alone first, as its rules decide which colour
 * lines count.
 */
#include "OndrelCore/Skin/PlaylistStyle.h"

#include <gtest/gtest.h>

#include <string>

namespace ondrel {
namespace {

using RGB = PlaylistStyle::RGB;

}  // namespace

// GoogleTest finds PrintTo through the argument's namespace, so both overloads must sit directly
// in ondrel; the unnamed namespace is closed above for that reason. The int casts make the
// components print as numbers.
static void PrintTo(const PlaylistStyle::RGB& c, std::ostream* os) {
  *os << "(" << int(c.red) << ", " << int(c.green) << ", " << int(c.blue) << ")";
}
static void PrintTo(const PlaylistStyle& s, std::ostream* os) {
  *os << "{";
  PrintTo(s.normal, os);
  PrintTo(s.current, os);
  PrintTo(s.normalBackground, os);
  PrintTo(s.selectedBackground, os);
  *os << " " << s.font << "}";
}

namespace {

TEST(PlaylistStyleTest, Defaults) {
  PlaylistStyle s = PlaylistStyle::defaultStyle();
  EXPECT_EQ(s.normal, RGB(0, 255, 0));
  EXPECT_EQ(s.current, RGB(255, 255, 255));
  EXPECT_EQ(s.normalBackground, RGB(0, 0, 0));
  EXPECT_EQ(s.selectedBackground, RGB(0, 0, 198));
  EXPECT_EQ(s.font, "Arial");
}

TEST(PlaylistStyleTest, ColourValues) {
  struct Case {
    const char* text;
    std::optional<RGB> colour;
  };
  // Surrounding blanks and leading # marks are dropped, then exactly six characters are read, all
  // hex digits apart from the sign. With "+00FF0" the sign uses one place, and the value 0x00FF0
  // splits into 00, 0F and F0.
  const Case cases[] = {
      {"#FF0000", RGB(255, 0, 0)},
      {"ff0000", RGB(255, 0, 0)},
      {"#FF0000FF", RGB(255, 0, 0)},  // only six digits are read
      {"##00FF80", RGB(0, 255, 128)},
      {"\t #0A0B0C\u00A0", RGB(10, 11, 12)},
      {"#aBcDeF", RGB(0xAB, 0xCD, 0xEF)},
      {"#F00", std::nullopt},
      {"#GG0000", std::nullopt},
      {"", std::nullopt},
      {"#", std::nullopt},
      {"0x00FF", std::nullopt},
      {"00 FF00", std::nullopt},
      // The sign rule: a leading sign counts as one of the six characters, and a minus sign is
      // accepted only with a zero value.
      {"+00FF0", RGB(0x00, 0x0F, 0xF0)},
      {"-00000", RGB(0, 0, 0)},
      {"-00001", std::nullopt},
      {"++0000", std::nullopt},
      {"#-FFFFF", std::nullopt},
      // Six characters as people see them: an accented letter is one character, not a digit.
      {"00FF0\u00E9", std::nullopt},
      {"\uFF10\uFF10FF00", std::nullopt},  // full-width digits
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RGB::hex(c.text), c.colour) << c.text;
  }
}

// The header must be the whole line once outer blanks are trimmed: a trailing comment or blanks
// inside the brackets make it a different line.
TEST(PlaylistStyleTest, TextsWithoutATextSectionGiveTheDefaults) {
  for (const char* text : {"", "Normal=#FF0000\n", "[Other]\nNormal=#FF0000\n",
                           "[Text] ; comment\nNormal=#FF0000\n", "[Text]x\nNormal=#FF0000\n",
                           "[ Text ]\nNormal=#FF0000\n"}) {
    EXPECT_EQ(PlaylistStyle::parse(text), PlaylistStyle::defaultStyle()) << text;
  }
}

TEST(PlaylistStyleTest, ReadsTheTextSection) {
  PlaylistStyle red = PlaylistStyle::defaultStyle();
  red.normal = RGB(255, 0, 0);
  // Every variant must set only the normal colour. Section and key ignore case, a leading = is
  // skipped, and U+2028 ends a line. In the last two texts the unusable value neither blocks a
  // later good one nor undoes an earlier one.
  for (const char* text :
       {"[Text]\nNormal=#FF0000\n", "[TEXT]\r\nNORMAL = ff0000\r\n", "  [tExT]  \nNormal=#FF0000FF",
        "[Text]\n=Normal=#FF0000\n", "[Text]\n\tNormal\t=\t#FF0000\t\n",
        "[Text]\u2028Normal=#FF0000", "[Text]\nNormal=#F00\nNormal=#FF0000\n",
        "[Text]\nNormal=#FF0000\nNormal=#GG0000\n"}) {
    EXPECT_EQ(PlaylistStyle::parse(text), red) << text;
  }
}

TEST(PlaylistStyleTest, EveryKey) {
  PlaylistStyle s = PlaylistStyle::parse(
      "; a skin's playlist file\n"
      "[Text]\n"
      "Normal=#00FF00\n"
      "Current=#AABBCC\n"
      "NormalBG=#010203\n"
      "SelectedBG=#102030\n"
      "Font=Tahoma Bold\n"
      "MbBG=#FFFFFF\n"
      "MbFG=#000000\n"
      "junk line\n");
  EXPECT_EQ(s.normal, RGB(0, 255, 0));
  EXPECT_EQ(s.current, RGB(0xAA, 0xBB, 0xCC));
  EXPECT_EQ(s.normalBackground, RGB(1, 2, 3));
  EXPECT_EQ(s.selectedBackground, RGB(0x10, 0x20, 0x30));
  EXPECT_EQ(s.font, "Tahoma Bold");
}

// A short or non-hex colour, an empty or blank value and a key without = each keep the default.
TEST(PlaylistStyleTest, ValuesThatAreNotUsableLeaveTheField) {
  PlaylistStyle s = PlaylistStyle::parse(
      "[Text]\nNormal=#F00\nCurrent=#GG0000\nNormalBG=\nFont=   \nSelectedBG\n");
  EXPECT_EQ(s, PlaylistStyle::defaultStyle());
  // Only the first = separates key from value; later ones belong to the value.
  EXPECT_EQ(PlaylistStyle::parse("[Text]\nFont=A=B\n").font, "A=B");
  EXPECT_EQ(PlaylistStyle::parse("[Text]\nfont=Lucida Grande\n").font, "Lucida Grande");
  // Broken bytes and stray characters are skipped like any unusable line.
  using namespace std::string_literals;
  PlaylistStyle s2 = PlaylistStyle::parse("\xFF\xFE[Text]\nNormal=#FF0000\n"s);
  EXPECT_EQ(s2, PlaylistStyle::defaultStyle());  // the header does not begin the line
  // The s suffix keeps the text after \0, where a plain literal would end for its reader. The
  // Current line is valid in itself, so the defaults result only if it does not count as part of
  // [Text] after the lone bracket.
  s2 = PlaylistStyle::parse("[Text]\n\0Normal=#FF0000\n=\n==\n[\nCurrent=#FF0000\n"s);
  EXPECT_EQ(s2, PlaylistStyle::defaultStyle());
  // The broken byte comes after the sixth digit, beyond what the colour reads.
  s2 = PlaylistStyle::parse("[Text]\nNormal=#FF00AA\xC3\nFont=Caf\xC3\n");
  EXPECT_EQ(s2.normal, RGB(255, 0, 170));
}

TEST(PlaylistStyleTest, LaterLinesWinAndOtherSectionsAreSkipped) {
  PlaylistStyle s = PlaylistStyle::parse("[Text]\nCurrent=#AA00BB\n[Other]\nCurrent=#CC00DD\n");
  EXPECT_EQ(s.current, RGB(170, 0, 187));
  s = PlaylistStyle::parse("[Other]\nCurrent=#CC00DD\n[text]\nCurrent=#AA00BB\nCurrent=#010101\n");
  EXPECT_EQ(s.current, RGB(1, 1, 1));
  // A key before the header belongs to no section, so current stays white.
  s = PlaylistStyle::parse("Current=#CC00DD\n[Text]\n");
  EXPECT_EQ(s.current, RGB(255, 255, 255));
}

}  // namespace
}  // namespace ondrel
