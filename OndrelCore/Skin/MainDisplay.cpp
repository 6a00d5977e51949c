/*
 * Turns player values into the strings, digits and strip frame indexes of the main window. Nothing
 * is stored, so the functions may be called in any order. Floating-point values are rounded,
 * truncated or limited before they become integers, and times get their text from Clock. The two
 * slider strips share one 0...27 scale.
 */
#include "OndrelCore/Skin/MainDisplay.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "OndrelCore/Skin/ClockText.h"
#include "OndrelCore/Tracks/TrackInfo.h"
#include "Platform/Foundation/Numbers.h"

namespace ondrel::MainDisplay {
namespace {

std::string padLeft(std::string text, std::size_t width) {
  // The test also keeps the unsigned subtraction from wrapping; a longer text is returned whole.
  if (text.size() < width) text.insert(0, width - text.size(), ' ');
  return text;
}

// A single-precision value rounded half away from zero, as a saturating integer.
std::int64_t roundedPercent(float value) noexcept {
  return roundedInteger<std::int64_t>(static_cast<double>(std::round(value)));
}

}  // namespace

std::array<int, 4> timeDigits(double seconds) noexcept {
  auto n =
      static_cast<int>(std::clamp<std::int64_t>(saturatingInteger<std::int64_t>(seconds), 0, 5999));
  // 245 seconds gives 0, 4, 0, 5. The last digit needs no n % 60 first because 60 is a multiple of
  // 10.
  return {n / 600, n / 60 % 10, n % 60 / 10, n % 10};
}

std::string kbps(std::int64_t kilobitsPerSecond) {
  // The hundreds are cut, not rounded, so they stay a single digit: 1999 gives "1k9".
  std::string text = kilobitsPerSecond >= 1000
                         ? fmt::format("{}k{}", kilobitsPerSecond / 1000,
                                       kilobitsPerSecond % 1000 / 100)
                         : fmt::format("{}", kilobitsPerSecond);
  return padLeft(std::move(text), 3);
}

std::string khz(double hertz) {
  std::string text = padLeft(fmt::format("{}", roundedInteger<std::int64_t>(hertz / 1000)), 2);
  // The padding guarantees two characters here; 192 keeps only its leading "19".
  return text.substr(0, 2);
}

std::string marqueeTitle(std::string_view title, std::optional<std::string_view> artist,
                         double duration, std::optional<std::int64_t> number) {
  std::string text;
  if (number) text += fmt::format("{}. ", *number);
  if (artist) {
    text += *artist;
    text += " - ";
  }
  text += title;
  text += " (";
  text += Clock::text(Clock::length(duration), false);
  text += ")";
  return text;
}

std::string marqueeTitle(const TrackInfo& track, std::optional<std::int64_t> number) {
  std::optional<std::string_view> artist;
  if (track.artist()) artist = *track.artist();
  return marqueeTitle(track.title(), artist, track.duration(), number);
}

std::string seekText(double target, double duration) {
  // The test avoids dividing by a zero, negative or NaN duration. 75 of 200 is 37.5 and shows as
  // 38.
  std::int64_t percent =
      duration > 0 ? roundedInteger<std::int64_t>(target / duration * 100) : 0;
  return fmt::format("SEEK TO: {}/{} ({}%)",
                     Clock::text(saturatingInteger<std::int64_t>(target), false),
                     Clock::text(Clock::length(duration), false), percent);
}

std::string volumeText(float volume) {
  return fmt::format("VOLUME: {}%", roundedPercent(volume * 100.0f));
}

std::string balanceText(float balance) {
  std::int64_t p = roundedPercent(std::fabs(balance) * 100.0f);
  if (p == 0) return "BALANCE: CENTER";
  return fmt::format("BALANCE: {}% {}", p, balance < 0 ? "LEFT" : "RIGHT");
}

int volumeFrame(float volume) noexcept {
  if (!(volume > 0)) return 0;  // also NaN
  return static_cast<int>(std::round(std::min(volume, 1.0f) * 27.0f));
}

int balanceFrame(float balance) noexcept {
  float magnitude = std::fabs(balance);
  // std::min would pass a NaN on to the integer cast, where the result is undefined.
  if (std::isnan(magnitude)) return 0;
  return static_cast<int>(std::round(std::min(magnitude, 1.0f) * 27.0f));
}

float balance(double fraction) noexcept {
  float b = 2.0f * static_cast<float>(fraction) - 1.0f;
  // The comparison is strict: fraction 0.375 gives exactly -0.25 and is kept, while 0.4 gives
  // about -0.2 and becomes 0.
  return std::fabs(b) < 0.25f ? 0.0f : b;
}

}  // namespace ondrel::MainDisplay
