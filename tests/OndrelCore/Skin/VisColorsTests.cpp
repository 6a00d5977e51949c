#include <gtest/gtest.h>

#include <string>

#include "OndrelCore/Skin/VisColors.h"

namespace ondrel {
namespace {

using RGB = PlaylistStyle::RGB;

std::string lines(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += std::to_string(i) + "," + std::to_string(i + 1) + ",7\r\n";
  return text;
}

TEST(VisColorsTest, ParsesLinesAndCompletesFromTheBasePalette) {
  auto thirty = VisColors::parse(lines(30));
  ASSERT_TRUE(thirty);
  ASSERT_EQ(thirty->size(), 24u);
  EXPECT_EQ(thirty->back(), RGB(23, 24, 7));

  auto five = VisColors::parse(lines(5));
  ASSERT_TRUE(five);
  ASSERT_EQ(five->size(), 24u);
  EXPECT_EQ((*five)[4], RGB(4, 5, 7));
  for (std::size_t i = 5; i < 24; ++i) EXPECT_EQ((*five)[i], VisColors::base()[i]) << i;
}

TEST(VisColorsTest, LineRules) {
  struct Case {
    const char* line;
    std::optional<RGB> colour;
  } cases[] = {
      {"24,33,41, // comment with 9 digits 77", RGB(24, 33, 41)},
      {"  \t1 2 3", RGB(1, 2, 3)},
      {"// 1,2,3", std::nullopt},              // begins with a comment
      {"10,20", std::nullopt},                 // two numbers
      {"300,0,256", RGB(255, 0, 255)},         // capped
      {"0x10,20,30", RGB(0, 10, 20)},          // the x separates
      {"1,2,99999999999999999999999", std::nullopt},  // overflow leaves two integers
      {"1,\u0662,3,4", std::nullopt},          // an Arabic-Indic digit is a run that does not parse
      {"\u0661,2,3,4", std::nullopt},          // it also starts a line as a numeric character
      {"1;2;3", RGB(1, 2, 3)},
      {"-1,-2,-3", std::nullopt},              // the first character is no digit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto result = VisColors::parse(c.line);
    if (!c.colour) {
      EXPECT_FALSE(result);
    } else {
      ASSERT_TRUE(result);
      EXPECT_EQ(result->front(), *c.colour);
    }
  }
}

TEST(VisColorsTest, EveryNewlineSeparatesAndEmptyTextGivesNone) {
  auto result = VisColors::parse("1,1,1\n2,2,2\r3,3,3\v4,4,4\f5,5,5\u00856,6,6\u20287,7,7\u20298,8,8");
  ASSERT_TRUE(result);
  for (int i = 0; i < 8; ++i) EXPECT_EQ((*result)[static_cast<std::size_t>(i)], RGB(i + 1, i + 1, i + 1));
  EXPECT_FALSE(VisColors::parse(""));
  EXPECT_FALSE(VisColors::parse("no numbers here\n"));
}

}  // namespace
}  // namespace ondrel
