/*
 * Checks the conversions between doubles, integers and text at the edges of their ranges. Rounding
 * goes away from zero on ties; exactInteger gives no value when the number does not fit, while
 * saturatingInteger clamps it. The parsers accept a text only as a whole and return an empty
 * optional otherwise, and parseDouble does not depend on the process locale.
 */
#include "Platform/Foundation/Numbers.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

namespace ondrel {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(NumbersTest, RoundsHalfAwayFromZero) {
  // 0.49999999999999994 is the largest double below one half. Adding 0.5 to it gives exactly 1.0,
  // so rounding by floor(x + 0.5) would answer 1 instead of 0.
  const std::pair<double, double> cases[] = {{2.5, 3},   {-2.5, -3}, {215.5, 216}, {2.4, 2},
                                             {-0.5, -1}, {0.49999999999999994, 0}, {1e300, 1e300}};
  for (auto [x, r] : cases) EXPECT_EQ(roundHalfAway(x), r) << x;
  EXPECT_TRUE(std::isnan(roundHalfAway(nan)));
  EXPECT_EQ(roundedInteger<int64_t>(215.5), 216);
  EXPECT_EQ(roundedInteger<int>(-2.5), -3);
}

TEST(NumbersTest, ExactIntegerRefusesWhatItCannotHold) {
  EXPECT_EQ(exactInteger<int64_t>(42.0), 42);
  EXPECT_EQ(exactInteger<int64_t>(-9223372036854775808.0), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(exactInteger<uint8_t>(255.0), 255);
  // 9223372036854775808.0 is 2^63, one past the largest int64_t, whereas -2^63 above is the
  // smallest and fits.
  for (double x : {0.5, nan, inf, -inf, 9223372036854775808.0, 1e30})
    EXPECT_FALSE(exactInteger<int64_t>(x)) << x;
  EXPECT_FALSE(exactInteger<uint8_t>(256.0));
  EXPECT_FALSE(exactInteger<uint32_t>(-1.0));
}

TEST(NumbersTest, SaturatingIntegerClampsAndNeverOverflows) {
  constexpr int64_t lo = std::numeric_limits<int64_t>::min(), hi = std::numeric_limits<int64_t>::max();
  // The literal 9223372036854775807.0 has no exact double and becomes 2^63, so it must clamp to
  // the maximum; a plain cast of it would be undefined behaviour.
  const std::pair<double, int64_t> cases[] = {{1.9, 1}, {-1.9, -1}, {1e30, hi}, {-1e30, lo}, {inf, hi},
                                              {-inf, lo}, {9223372036854775807.0, hi}};
  for (auto [x, r] : cases) EXPECT_EQ(saturatingInteger<int64_t>(x), r) << x;
  // NaN has no nearest end to clamp to, so the second argument supplies the answer.
  EXPECT_EQ(saturatingInteger<int64_t>(nan, -1), -1);
  EXPECT_EQ(saturatingInteger<int32_t>(3e9), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(saturatingInteger<uint16_t>(-5.0), 0);
  EXPECT_EQ(roundedInteger<int32_t>(nan, -1), -1);
}

TEST(NumbersTest, ParsesDoublesLikeTheCLibraryInTheCLocale) {
  // Hexadecimal texts count too: 0x1p3 is 1 times 2^3, or 8. A leading zero does not mean octal,
  // and 1e400 overflows to infinity instead of failing.
  const std::pair<const char*, double> numbers[] = {
      {"123", 123},  {"-1", -1},     {"+2.5", 2.5},   {".5", 0.5},     {"5.", 5},
      {"1e3", 1000}, {"1E-2", 0.01}, {"0x1p3", 8},    {"0X10", 16},    {"inf", inf},
      {"-INF", -inf}, {"Infinity", inf}, {"1e400", inf}, {"007", 7}, {"1e30", 1e30}};
  for (auto [text, value] : numbers) {
    auto parsed = parseDouble(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(*parsed, value) << text;
  }
  for (const char* text : {"nan", "NaN", "-nan", "nan(123)"}) {
    auto parsed = parseDouble(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_TRUE(std::isnan(*parsed)) << text;
  }
  for (const char* text : {"", " 1", "1 ", "\t1", "1,5", "abc", "1e", "--1", "0 tvg-id=x", "12abc", "+", "."})
    EXPECT_FALSE(parseDouble(text)) << '"' << text << '"';
  // The length 3 takes in the NUL and the 2; a parser that stopped at the NUL would accept this as
  // 1. The literal is split so that \0 and 2 do not join into one octal escape.
  EXPECT_FALSE(parseDouble(std::string_view("1\0" "2", 3)));
}

TEST(NumbersTest, ParseDoubleIgnoresTheProcessLocale) {
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  // The name is copied because the next setlocale call may overwrite the string the pointer refers
  // to.
  std::string saved = previous ? previous : "C";
  // A locale with a decimal comma; scripts/install-deps.sh generates it.
  ASSERT_TRUE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) << "the de_DE.UTF-8 locale is not installed";
  EXPECT_EQ(parseDouble("2.5"), 2.5);
  EXPECT_FALSE(parseDouble("2,5"));
  std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(NumbersTest, ParsesInt64) {
  const std::pair<const char*, int64_t> numbers[] = {{"0", 0},   {"01", 1},   {"+7", 7},  {"-0", 0},
                                                     {"-12", -12}, {"9223372036854775807", std::numeric_limits<int64_t>::max()},
                                                     {"-9223372036854775808", std::numeric_limits<int64_t>::min()}};
  for (auto [text, value] : numbers) EXPECT_EQ(parseInt64(text), value) << text;
  // The last text is a digit outside ASCII, and only ASCII digits count. The two nineteen-digit
  // numbers are one step beyond either end of the range.
  for (const char* text : {"", "+", "-", " 1", "1 ", "1.0", "0x10", "9223372036854775808",
                           "-9223372036854775809", "99999999999999999999", "1e3", "١"})
    EXPECT_FALSE(parseInt64(text)) << '"' << text << '"';
}

}  // namespace
}  // namespace ondrel
