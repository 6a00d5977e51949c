/*
 * Checks the texts and frame numbers of the main window: clock, bit rate, sample rate, marquee,
 * seek, volume and balance. The functions take plain values and return strings, digits or numbers,
 * so each case is an input with its expected result. Most cases sit at the edges, where rounding,
 * truncation, clamping and values that are not finite change the outcome. The clock tests come
 * first because the marquee and seek texts show times in the same form.
 */
#include "OndrelCore/Skin/MainDisplay.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <optional>
#include <string>

#include "OndrelCore/Skin/ClockText.h"
#include "OndrelCore/Tracks/TrackInfo.h"

namespace ondrel {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Without hours the minutes simply go on, so 3725 gives 62:05. With hours the hour part appears
// only from 3600 on, and then the minutes get two digits: 1:02:05. Negative times count as 0.
TEST(ClockTest, TextWithAndWithoutHours) {
  struct Case {
    std::int64_t seconds;
    bool hours;
    const char* text;
  };
  for (Case c : {Case{0, false, "0:00"}, Case{75, false, "1:15"}, Case{3725, false, "62:05"},
                 Case{-5, false, "0:00"}, Case{-5, true, "0:00"}, Case{59, true, "0:59"},
                 Case{3599, true, "59:59"}, Case{3600, true, "1:00:00"},
                 Case{3725, true, "1:02:05"}, Case{36000, true, "10:00:00"},
                 Case{360000, false, "6000:00"}, Case{90061, true, "25:01:01"}}) {
    EXPECT_EQ(Clock::text(c.seconds, c.hours), c.text) << c.seconds << " hours " << c.hours;
  }
}

// Turns a duration into whole seconds. Infinite and NaN input gives 0, while a finite value too
// large for the type gives its maximum.
TEST(ClockTest, LengthRoundsHalfAwayFromZero) {
  EXPECT_EQ(Clock::length(2.5), 3);
  EXPECT_EQ(Clock::length(-2.5), -3);
  EXPECT_EQ(Clock::length(2.4999), 2);
  EXPECT_EQ(Clock::length(0.5), 1);
  EXPECT_EQ(Clock::length(-0.4), 0);
  EXPECT_EQ(Clock::length(kInf), 0);
  EXPECT_EQ(Clock::length(-kInf), 0);
  EXPECT_EQ(Clock::length(kNaN), 0);
  EXPECT_EQ(Clock::length(1e300), std::numeric_limits<std::int64_t>::max());
}

// The digits are tens and ones of minutes, then of seconds: 754.2 is 12:34. The display ends at
// 99:59, so 6000 shows the same as 5999. Infinity also goes to that limit, unlike in
// Clock::length, where it gives 0.
TEST(MainDisplayTest, TimeDigitsTruncateAndClamp) {
  using D = std::array<int, 4>;
  EXPECT_EQ(MainDisplay::timeDigits(0), (D{0, 0, 0, 0}));
  EXPECT_EQ(MainDisplay::timeDigits(59.9), (D{0, 0, 5, 9}));
  EXPECT_EQ(MainDisplay::timeDigits(754.2), (D{1, 2, 3, 4}));
  EXPECT_EQ(MainDisplay::timeDigits(5999), (D{9, 9, 5, 9}));
  EXPECT_EQ(MainDisplay::timeDigits(6000), (D{9, 9, 5, 9}));
  EXPECT_EQ(MainDisplay::timeDigits(-3), (D{0, 0, 0, 0}));
  EXPECT_EQ(MainDisplay::timeDigits(kNaN), (D{0, 0, 0, 0}));
  EXPECT_EQ(MainDisplay::timeDigits(kInf), (D{9, 9, 5, 9}));
}

// Below 1000 the number is padded to three characters. From 1000 on it is thousands, "k" and the
// hundreds digit, cut off and not rounded, so 1999 gives 1k9.
TEST(MainDisplayTest, BitRateText) {
  struct Case {
    std::int64_t kbps;
    const char* text;
  };
  for (Case c : {Case{96, " 96"}, Case{5, "  5"}, Case{320, "320"}, Case{999, "999"},
                 Case{1000, "1k0"}, Case{1411, "1k4"}, Case{1999, "1k9"}, Case{12345, "12k3"},
                 Case{0, "  0"}}) {
    EXPECT_EQ(MainDisplay::kbps(c.kbps), c.text) << c.kbps;
  }
}

// Hertz are rounded to whole kilohertz, padded to two characters and cut after two: 9500 gives 10,
// and 192000 gives 192 and so "19".
TEST(MainDisplayTest, SampleRateText) {
  struct Case {
    double hertz;
    const char* text;
  };
  for (Case c : {Case{44100, "44"}, Case{8000, " 8"}, Case{22050, "22"}, Case{192000, "19"},
                 Case{0, " 0"}, Case{11025, "11"}, Case{48000, "48"}, Case{9500, "10"},
                 Case{8499, " 8"}}) {
    EXPECT_EQ(MainDisplay::khz(c.hertz), c.text) << c.hertz;
  }
}

// Number and artist are optional and leave out their separators when absent. The length is rounded
// before it is split, so 59.5 becomes 60 and shows as 1:00, and NaN shows as 0:00.
TEST(MainDisplayTest, MarqueeTitle) {
  EXPECT_EQ(MainDisplay::marqueeTitle("Title", "Artist", 245, 3), "3. Artist - Title (4:05)");
  EXPECT_EQ(MainDisplay::marqueeTitle("Intro", std::nullopt, 59.5, std::nullopt), "Intro (1:00)");
  EXPECT_EQ(MainDisplay::marqueeTitle("Long", std::nullopt, 3725, 1), "1. Long (62:05)");
  EXPECT_EQ(MainDisplay::marqueeTitle("Stream", std::nullopt, kNaN, std::nullopt), "Stream (0:00)");
  auto track = [](std::optional<std::string> artist, double duration) {
    return TrackInfo(URL::fileURL("/music/a.mp3"), "Title", std::move(artist), "Album", duration,
                     44100, 2, 320, std::nullopt, std::nullopt);
  };
  // The overload taking a track must give the same text as the one taking separate values.
  EXPECT_EQ(MainDisplay::marqueeTitle(track("Artist", 245), 3), "3. Artist - Title (4:05)");
  EXPECT_EQ(MainDisplay::marqueeTitle(track(std::nullopt, 59.5), std::nullopt), "Title (1:00)");
  // Only presence of the artist counts: an empty artist still puts " - " before the title.
  EXPECT_EQ(MainDisplay::marqueeTitle(track("", 1), std::nullopt), " - Title (0:01)");
  EXPECT_EQ(MainDisplay::marqueeSeparator, "  ***  ");
  EXPECT_EQ(MainDisplay::marqueeSeparator.size(), 7u);
}

// The position is truncated but the length is rounded: 75.9 shows as 1:15, and 199.5 as 3:20. The
// percentage uses the untruncated position, 75.9 / 200 = 37.95, hence 38. A length of 0 or NaN
// gives 0% instead of a division.
TEST(MainDisplayTest, SeekText) {
  EXPECT_EQ(MainDisplay::seekText(75.9, 200), "SEEK TO: 1:15/3:20 (38%)");
  EXPECT_EQ(MainDisplay::seekText(30, 0), "SEEK TO: 0:30/0:00 (0%)");
  EXPECT_EQ(MainDisplay::seekText(250, 200), "SEEK TO: 4:10/3:20 (125%)");  // not clamped
  EXPECT_EQ(MainDisplay::seekText(1, 200), "SEEK TO: 0:01/3:20 (1%)");    // 0.5 rounds up
  EXPECT_EQ(MainDisplay::seekText(3725, 7200), "SEEK TO: 62:05/120:00 (52%)");
  EXPECT_EQ(MainDisplay::seekText(10, kNaN), "SEEK TO: 0:10/0:00 (0%)");
  EXPECT_EQ(MainDisplay::seekText(10, 199.5), "SEEK TO: 0:10/3:20 (5%)");
}

TEST(MainDisplayTest, VolumeTextRoundsInSinglePrecision) {
  EXPECT_EQ(MainDisplay::volumeText(0.8f), "VOLUME: 80%");
  EXPECT_EQ(MainDisplay::volumeText(0.125f), "VOLUME: 13%");
  EXPECT_EQ(MainDisplay::volumeText(0.0f), "VOLUME: 0%");
  EXPECT_EQ(MainDisplay::volumeText(1.0f), "VOLUME: 100%");
  // 0.285f * 100 is 28.4999996 in double precision but exactly 28.5 in single precision.
  EXPECT_EQ(MainDisplay::volumeText(0.285f), "VOLUME: 29%");
  EXPECT_EQ(MainDisplay::volumeText(0.575f), "VOLUME: 58%");
}

// The side comes from the sign, and the number from the rounded size. The centre is decided after
// rounding, so 0.004 is 0% and reads CENTER, while 0.005 already reads 1%.
TEST(MainDisplayTest, BalanceText) {
  EXPECT_EQ(MainDisplay::balanceText(-0.25f), "BALANCE: 25% LEFT");
  EXPECT_EQ(MainDisplay::balanceText(1.0f), "BALANCE: 100% RIGHT");
  EXPECT_EQ(MainDisplay::balanceText(0.0f), "BALANCE: CENTER");
  EXPECT_EQ(MainDisplay::balanceText(-0.0f), "BALANCE: CENTER");
  EXPECT_EQ(MainDisplay::balanceText(0.004f), "BALANCE: CENTER");
  EXPECT_EQ(MainDisplay::balanceText(-0.004f), "BALANCE: CENTER");
  // Single precision: 0.005f * 100 is exactly 0.5 (0.49999999 in double precision).
  EXPECT_EQ(MainDisplay::balanceText(0.005f), "BALANCE: 1% RIGHT");
  EXPECT_EQ(MainDisplay::balanceText(-0.015f), "BALANCE: 2% LEFT");
}

// There are 28 frames, 0 to 27. Volume is multiplied by 27, rounded and clamped, and NaN takes
// frame 0. Balance uses its distance from the centre, so left and right share frames.
TEST(MainDisplayTest, SliderFrames) {
  EXPECT_EQ(MainDisplay::volumeFrame(0.5f), 14);  // 13.5 rounds up
  EXPECT_EQ(MainDisplay::volumeFrame(2.0f), 27);
  EXPECT_EQ(MainDisplay::volumeFrame(1.0f), 27);
  EXPECT_EQ(MainDisplay::volumeFrame(0.0f), 0);
  EXPECT_EQ(MainDisplay::volumeFrame(-1.0f), 0);
  EXPECT_EQ(MainDisplay::volumeFrame(std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_EQ(MainDisplay::balanceFrame(-1.0f), 27);
  EXPECT_EQ(MainDisplay::balanceFrame(1.0f), 27);
  EXPECT_EQ(MainDisplay::balanceFrame(-3.0f), 27);
  EXPECT_EQ(MainDisplay::balanceFrame(0.0f), 0);
  EXPECT_EQ(MainDisplay::balanceFrame(-0.5f), 14);
  EXPECT_EQ(MainDisplay::balanceFrame(0.25f), 7);  // 6.75
}

// A slider fraction f maps to 2f - 1. Results near the centre snap to exactly 0: 0.4 and 0.6 would
// give about 0.2 to either side and become 0, while 0.375 and 0.625 keep their 0.25.
TEST(MainDisplayTest, BalanceFromSliderSnapsToTheCentre) {
  EXPECT_EQ(MainDisplay::balance(0.6), 0.0f);
  EXPECT_EQ(MainDisplay::balance(0.5), 0.0f);
  EXPECT_EQ(MainDisplay::balance(0.4), 0.0f);
  EXPECT_EQ(MainDisplay::balance(0.625), 0.25f);
  EXPECT_EQ(MainDisplay::balance(0.375), -0.25f);
  EXPECT_EQ(MainDisplay::balance(0), -1.0f);
  EXPECT_EQ(MainDisplay::balance(1), 1.0f);
  EXPECT_EQ(MainDisplay::balance(0.8), 2.0f * 0.8f - 1.0f);
}

}  // namespace
}  // namespace ondrel
