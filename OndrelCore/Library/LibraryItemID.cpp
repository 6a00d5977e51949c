#include "OndrelCore/Library/LibraryItemID.h"

#include <fmt/core.h>

#include "Platform/Foundation/UUID.h"

namespace ondrel {

namespace {

bool isDecimalDigit(char c) noexcept { return c >= '0' && c <= '9'; }

bool isHexDigit(char c) noexcept {
  return isDecimalDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A decimal text of at most 18 digits always fits a signed 64-bit integer.
std::optional<std::int64_t> trackNumber(std::string_view text) noexcept {
  if (text.size() > 18) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (!isDecimalDigit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::optional<std::uint64_t> hashNumber(std::string_view text) noexcept {
  if (text.size() != 16) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (!isHexDigit(c)) return std::nullopt;
    const int digit = isDecimalDigit(c) ? c - '0' : (c >= 'a' ? c - 'a' + 10 : c - 'A' + 10);
    value = (value << 4) | static_cast<std::uint64_t>(digit);
  }
  return value;
}

std::uint64_t processSeed() noexcept {
  static const std::uint64_t seed = [] {
    std::uint64_t value = 0;
    try {
      randomBytes(&value, sizeof value);
    } catch (...) {
      // No random source: hashes stay valid, only the same across launches.
      value = 0x5851F42D4C957F2Dull;
    }
    return value;
  }();
  return seed;
}

// A 64-bit finaliser (splitmix64) so that every input bit moves every output bit.
std::uint64_t mix(std::uint64_t x) noexcept {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

}  // namespace

std::optional<LibraryItemID> LibraryItemID::parse(std::string_view text) noexcept {
  // Split at the first ":" that follows a non-empty kind word: colons at the very start make only
  // empty pieces, which are skipped; everything after the split (further colons too) is the number.
  std::size_t start = 0;
  while (start < text.size() && text[start] == ':') ++start;
  const std::size_t colon = text.find(':', start);
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view kind = text.substr(start, colon - start);
  const std::string_view number = text.substr(colon + 1);
  if (number.empty()) return std::nullopt;

  if (kind == "t") {
    if (auto value = trackNumber(number)) return track(*value);
    return std::nullopt;
  }
  if (kind == "al" || kind == "ar") {
    auto value = hashNumber(number);
    if (!value) return std::nullopt;
    return kind == "al" ? album(*value) : artist(*value);
  }
  return std::nullopt;
}

std::string LibraryItemID::description() const {
  switch (kind_) {
    case Kind::track:
      return fmt::format("t:{}", trackRowID());
    case Kind::album:
      return fmt::format("al:{:016x}", number_);
    case Kind::artist:
    default:
      return fmt::format("ar:{:016x}", number_);
  }
}

std::size_t LibraryItemID::hashValue() const noexcept {
  const std::uint64_t h = mix(processSeed() ^ static_cast<std::uint64_t>(kind_));
  return static_cast<std::size_t>(mix(h ^ number_));
}

}  // namespace ondrel
