/*
 * Reads a skin's list colours and font from sectioned key=value text, keeping the default for
 * whatever is absent or unusable. The parser walks the lines once, with a flag telling whether the
 * current section counts, and hands colour values to RGB::hex, which returns none for bad ones. A
 * later setting overrides an earlier one of the same key, but only when it is usable.
 */
#include "OndrelCore/Skin/PlaylistStyle.h"

#include <vector>

#include "Platform/Foundation/SkinText.h"
#include "Platform/Foundation/Text.h"

namespace ondrel {
namespace {

int hexDigit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An unsigned hexadecimal number: an optional sign ("-" only with a zero value), then at least
// one digit of either case, nothing else.
std::optional<std::uint32_t> unsignedHex(std::string_view text) {
  bool negative = false;
  // The sign uses up one of the caller's six characters, so "+0FF00" is read as the five digits
  // 0FF00.
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    int d = hexDigit(c);
    if (d < 0) return std::nullopt;
    value = value * 16 + static_cast<std::uint32_t>(d);  // at most six digits: no overflow
  }
  if (negative && value != 0) return std::nullopt;
  return value;
}

}  // namespace

std::optional<PlaylistStyle::RGB> PlaylistStyle::RGB::hex(std::string_view text) {
  std::string trimmed = trimWhitespace(text);
  // A view into trimmed, which must stay alive until the digits have been read.
  std::string_view rest = trimmed;
  while (!rest.empty() && rest.front() == '#') rest.remove_prefix(1);
  // Whatever follows the sixth character is ignored, so "FF0000 ; red" still gives 255, 0, 0.
  std::string_view six = skintext::characterPrefix(rest, 6);
  if (skintext::characterCount(six) < 6) return std::nullopt;
  auto value = unsignedHex(six);
  if (!value) return std::nullopt;
  return RGB{static_cast<std::uint8_t>(*value >> 16 & 0xFF),
             static_cast<std::uint8_t>(*value >> 8 & 0xFF),
             static_cast<std::uint8_t>(*value & 0xFF)};
}

PlaylistStyle PlaylistStyle::parse(std::string_view text) {
  PlaylistStyle style;
  bool inTextSection = false;
  for (const std::string& rawLine : split(text, isNewline, SIZE_MAX, /*omitEmpty=*/true)) {
    std::string line = trimWhitespace(rawLine);
    if (!line.empty() && line.front() == '[') {
      // The header must stand alone: "[Text] ; comment" closes the section like any other header.
      inTextSection = lowercased(line) == "[text]";
      continue;
    }
    if (!inTextSection) continue;
    // Splitting once at most keeps further "=" signs in the value: "Font=A=B" gives "A=B". A line
    // with nothing on one side is skipped.
    std::vector<std::string> pieces = split(line, U'=', 1, /*omitEmpty=*/true);
    if (pieces.size() != 2) continue;
    std::string key = lowercased(trimWhitespace(pieces[0]));
    std::string value = trimWhitespace(pieces[1]);
    // The field to overwrite; stays null for an unknown key, which is then ignored.
    RGB* colour = nullptr;
    if (key == "normal") {
      colour = &style.normal;
    } else if (key == "current") {
      colour = &style.current;
    } else if (key == "normalbg") {
      colour = &style.normalBackground;
    } else if (key == "selectedbg") {
      colour = &style.selectedBackground;
    } else if (key == "font") {
      if (!value.empty()) style.font = value;
      continue;
    }
    if (colour) {
      // A value such as "red" leaves the field as it was.
      if (auto rgb = RGB::hex(value)) *colour = *rgb;
    }
  }
  return style;
}

}  // namespace ondrel
