// Rounding and conversions of outside numbers. Rounding is half away from zero everywhere;
// converting a double to an integer never has undefined behaviour.
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace ondrel {

// Half away from zero (2.5 -> 3, -2.5 -> -3). NaN and infinities pass through.
inline double roundHalfAway(double x) noexcept { return std::round(x); }

// The integer a double stands for exactly, or none (fraction, NaN, infinity, out of range).
template <std::integral Int>
std::optional<Int> exactInteger(double x) noexcept {
  if (!std::isfinite(x) || x != std::trunc(x)) return std::nullopt;
  // Compare in double space against bounds that are exactly representable.
  constexpr double lo = static_cast<double>(std::numeric_limits<Int>::min());
  constexpr double hiExclusive = static_cast<double>(std::numeric_limits<Int>::max() / 2 + 1) * 2.0;
  if (x < lo || x >= hiExclusive) return std::nullopt;
  return static_cast<Int>(x);
}

// Truncates toward zero and clamps to Int's range; NaN gives nanValue.
template <std::integral Int>
Int saturatingInteger(double x, Int nanValue = 0) noexcept {
  if (std::isnan(x)) return nanValue;
  constexpr double lo = static_cast<double>(std::numeric_limits<Int>::min());
  constexpr double hiExclusive = static_cast<double>(std::numeric_limits<Int>::max() / 2 + 1) * 2.0;
  if (x <= lo) return std::numeric_limits<Int>::min();
  if (x >= hiExclusive) return std::numeric_limits<Int>::max();
  return static_cast<Int>(x);
}

// Rounds half away from zero, then saturates as above.
template <std::integral Int>
Int roundedInteger(double x, Int nanValue = 0) noexcept {
  return saturatingInteger<Int>(roundHalfAway(x), nanValue);
}

// Parses a number the way the file formats read numbers: the C library's string-to-double
// conversion in the C locale (signs, fractions, exponents, hexadecimal forms such as "0x1p3",
// "inf", "infinity" and "nan" in any letter case). The whole text must be used and the first
// character must not be white space. A text beyond double's range gives what the conversion gives
// (an infinity, or zero or a subnormal). Thread-safe.
std::optional<double> parseDouble(std::string_view text) noexcept;
// An optional "+" or "-" followed by one or more ASCII digits (leading zeros allowed), within the
// signed 64-bit range; none for anything else. Thread-safe.
std::optional<std::int64_t> parseInt64(std::string_view text) noexcept;

}  // namespace ondrel
