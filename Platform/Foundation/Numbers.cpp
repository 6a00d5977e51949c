#include "Platform/Foundation/Numbers.h"

#include <locale.h>
#include <stdlib.h>

#include <string>

namespace ondrel {

namespace {

locale_t cLocale() noexcept {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

bool isCSpace(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::optional<double> parseDouble(std::string_view text) noexcept {
  // strtod skips leading white space and stops at a NUL byte; neither may hide in a number.
  if (text.empty() || isCSpace(text.front()) || text.find('\0') != std::string_view::npos)
    return std::nullopt;
  try {
    std::string copy(text);
    char* end = nullptr;
    double value = strtod_l(copy.c_str(), &end, cLocale());
    if (end != copy.c_str() + copy.size()) return std::nullopt;
    // Out-of-range texts keep strtod's result (an infinity or a tiny value), as the formats do.
    return value;
  } catch (...) {
    return std::nullopt;  // allocation failure
  }
}

std::optional<std::int64_t> parseInt64(std::string_view text) noexcept {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return std::nullopt;
  // Accumulate towards the negative side, which holds the whole range.
  constexpr std::int64_t minValue = std::numeric_limits<std::int64_t>::min();
  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    int digit = c - '0';
    if (value < (minValue + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (negative) return value;
  if (value == minValue) return std::nullopt;
  return -value;
}

}  // namespace ondrel
