/*
 * Turns the text of a region file into one window shape per recognised section. sections()
 * collects the raw values of each window's two keys, polygonsOf() splits the flat coordinate list
 * into outlines by the counts, and parse() hands those to WindowShape::make with the window's mask
 * size. Malformed input raises no error of its own here: the polygon or window concerned is left
 * out and the others still load. No state is kept between calls.
 */
#include "OndrelCore/Skin/SkinRegion.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "Platform/Foundation/Numbers.h"
#include "Platform/Foundation/Text.h"

namespace ondrel {
namespace {

using KeyMap = std::map<std::string, std::string>;  // "numpoints" / "pointlist" -> value

// The match is exact, so the caller passes the name already trimmed and lower-cased.
std::optional<SkinRegion::Window> windowNamed(std::string_view name) {
  for (SkinRegion::Window window : SkinRegion::allWindows) {
    if (SkinRegion::sectionName(window) == name) return window;
  }
  return std::nullopt;
}

std::map<SkinRegion::Window, KeyMap> sections(std::string_view text) {
  std::map<SkinRegion::Window, KeyMap> result;
  // Null while the lines being read belong to no section that is kept.
  KeyMap* current = nullptr;
  for (const std::string& rawLine : split(text, isNewline)) {
    std::string_view uncommented(rawLine);
    uncommented = uncommented.substr(0, uncommented.find(';'));
    std::string line = trimWhitespace(uncommented);
    if (!line.empty() && line.front() == '[') {
      std::string_view rest = std::string_view(line).substr(1);
      rest = rest.substr(0, rest.find(']'));
      current = nullptr;
      if (auto window = windowNamed(lowercased(trimWhitespace(rest)))) {
        // Only a window's first section counts: a repeated or unknown header leaves `current`
        // null, so the lines below it are skipped.
        if (!result.contains(*window)) current = &result[*window];
      }
      continue;
    }
    if (current == nullptr) continue;
    std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string key = lowercased(trimWhitespace(std::string_view(line).substr(0, equals)));
    if ((key != "numpoints" && key != "pointlist") || current->contains(key)) continue;
    // A second "=" ends the value: "NumPoints=4=5" gives "4".
    std::string_view value = std::string_view(line).substr(equals + 1);
    (*current)[key] = std::string(value.substr(0, value.find('=')));
  }
  return result;
}

// The length of the UTF-8 sequence at s[i] (the text is valid UTF-8) and its scalar.
char32_t scalarAt(std::string_view s, std::size_t i, std::size_t& length) noexcept {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char lead = byte(i);
  if (lead < 0x80) {
    length = 1;
    return lead;
  }
  std::size_t n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  // A sequence cut off by the end of the view counts as one byte, so nothing past the end is read
  // and the caller still advances.
  if (i + n > s.size()) {
    length = 1;
    return 0xFFFD;
  }
  // The mask keeps the lead byte's payload bits: for E3 80 80, n is 3, 0xE3 & 0x0F is 3, and two
  // shifts by six give U+3000.
  char32_t c = lead & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (byte(i + k) & 0x3F);
  length = n;
  return c;
}

// The first `limit` pieces of the value cut at commas, quotes and white space.
std::vector<std::string_view> tokens(std::string_view value, std::size_t limit) {
  std::vector<std::string_view> result;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < value.size() && result.size() < limit) {
    std::size_t length = 1;
    char32_t c = scalarAt(value, i, length);
    if (c == U',' || c == U'"' || c == U'\'' || isUnicodeWhiteSpace(c)) {
      // Adjacent separators yield no empty piece: "4, 4" gives "4" and "4".
      if (i > start) result.push_back(value.substr(start, i - start));
      start = i + length;
    }
    i += length;
  }
  if (result.size() < limit && start < value.size()) result.push_back(value.substr(start));
  return result;
}

std::optional<std::vector<WindowShape::Polygon>> polygonsOf(const KeyMap& keys) {
  auto countsValue = keys.find("numpoints");
  auto pointsValue = keys.find("pointlist");
  if (countsValue == keys.end() || pointsValue == keys.end()) return std::nullopt;

  std::vector<std::int64_t> counts;
  // One token more than allowed is read, so that a list that is too long can be told from a full
  // one.
  for (std::string_view token :
       tokens(countsValue->second, static_cast<std::size_t>(SkinRegion::maxPolygons) + 1)) {
    auto count = parseInt64(token);
    // The first token that is not a count ends the list; the counts before it stand.
    if (!count || *count < 0) break;
    counts.push_back(*count);
  }
  if (counts.size() > static_cast<std::size_t>(SkinRegion::maxPolygons)) return std::nullopt;
  std::int64_t total = 0;
  // Each count is capped just above maxPoints before it is added, so a huge one still fails the
  // check below without overflowing the sum.
  for (std::int64_t count : counts) total += std::min<std::int64_t>(count, SkinRegion::maxPoints + 1);
  if (total > SkinRegion::maxPoints) return std::nullopt;

  // A coordinate that does not read as a number is none; the others are clamped.
  std::vector<std::optional<double>> values;
  for (std::string_view token : tokens(pointsValue->second, static_cast<std::size_t>(2 * total))) {
    auto value = parseDouble(token);
    // An unreadable value keeps its slot, so later x/y pairs do not shift. NaN is caught here
    // because clamping cannot bring it into range.
    if (!value || std::isnan(*value)) {
      values.push_back(std::nullopt);
    } else {
      values.push_back(std::clamp(*value, -SkinRegion::coordinateLimit, SkinRegion::coordinateLimit));
    }
  }
  // An odd last coordinate has no partner and is dropped.
  const std::size_t pointCount = values.size() / 2;

  std::vector<WindowShape::Polygon> polygons;
  std::size_t s = 0;
  for (std::int64_t count : counts) {
    // A list that ends early shortens the polygon: counts 4 and 4 with 14 coordinates give 7
    // points, so the second runs from 4 to 7 and stays as a triangle.
    std::size_t end = std::min(s + static_cast<std::size_t>(count), pointCount);
    if (s < end && end - s >= 3) {
      WindowShape::Polygon polygon;
      bool valid = true;
      for (std::size_t p = s; p < end && valid; ++p) {
        const auto& x = values[2 * p];
        const auto& y = values[2 * p + 1];
        valid = x.has_value() && y.has_value();
        if (valid) polygon.push_back({*x, *y});
      }
      if (valid) polygons.push_back(std::move(polygon));
    }
    // Advances by the declared count even when the polygon was dropped, so the next one starts at
    // its own points.
    s += static_cast<std::size_t>(count);
  }
  if (polygons.empty()) return std::nullopt;
  return polygons;
}

}  // namespace

std::string_view SkinRegion::sectionName(Window window) noexcept {
  switch (window) {
    case Window::main: return "normal";
    case Window::mainShade: return "windowshade";
    case Window::equalizer: return "equalizer";
    case Window::equalizerShade: return "equalizerws";
  }
  return "";
}

int SkinRegion::maskWidth(Window) noexcept { return 275; }

int SkinRegion::maskHeight(Window window) noexcept {
  return window == Window::main || window == Window::equalizer ? 116 : 14;
}

std::map<SkinRegion::Window, std::vector<WindowShape::Polygon>> SkinRegion::polygons(
    std::string_view text) {
  std::map<Window, std::vector<WindowShape::Polygon>> result;
  for (const auto& [window, keys] : sections(text)) {
    if (auto found = polygonsOf(keys)) result[window] = std::move(*found);
  }
  return result;
}

std::map<SkinRegion::Window, WindowShape> SkinRegion::parse(std::string_view text) {
  std::map<Window, WindowShape> result;
  for (const auto& [window, outlines] : polygons(text)) {
    // A window whose outlines make no shape gets no entry, just like one without a section.
    if (auto shape = WindowShape::make(outlines, maskWidth(window), maskHeight(window))) {
      result.emplace(window, std::move(*shape));
    }
  }
  return result;
}

}  // namespace ondrel
