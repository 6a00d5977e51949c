#include "OndrelCore/Skin/VisColors.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <string>

#include "Platform/Foundation/Numbers.h"
#include "Platform/Foundation/Text.h"

namespace ondrel {
namespace {

// Any character with a numeric value (digits of every script, fractions, numerals); only ASCII
// digits read as numbers later, the others still cut and start runs.
bool isNumeric(char32_t c) noexcept {
  return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// The first `limit` runs of numeric characters, as UTF-8 texts.
std::vector<std::string> numericRuns(const std::u32string& line, std::size_t limit) {
  std::vector<std::string> runs;
  std::u32string run;
  for (char32_t c : line) {
    if (isNumeric(c)) {
      run.push_back(c);
      continue;
    }
    if (!run.empty()) {
      runs.push_back(encodeUTF8(run));
      run.clear();
      if (runs.size() == limit) return runs;
    }
  }
  if (!run.empty() && runs.size() < limit) runs.push_back(encodeUTF8(run));
  return runs;
}

std::optional<PlaylistStyle::RGB> colourOfLine(std::string_view line) {
  const std::u32string scalars = decodeScalars(line);
  auto first = std::find_if(scalars.begin(), scalars.end(),
                            [](char32_t c) { return c != U' ' && c != U'\t'; });
  if (first == scalars.end() || !isNumeric(*first)) return std::nullopt;
  std::vector<std::uint8_t> components;
  for (const std::string& run : numericRuns(scalars, 3)) {
    // Plain decimal digits only: a run of other numerals, or one that overflows, is left out.
    if (!std::all_of(run.begin(), run.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    auto value = parseInt64(run);
    if (!value) continue;
    components.push_back(static_cast<std::uint8_t>(std::min<std::int64_t>(*value, 255)));
  }
  if (components.size() != 3) return std::nullopt;
  return PlaylistStyle::RGB{components[0], components[1], components[2]};
}

}  // namespace

const std::array<PlaylistStyle::RGB, VisColors::count>& VisColors::base() noexcept {
  static constexpr std::array<PlaylistStyle::RGB, count> palette{{
      {0, 0, 0},       {24, 33, 41},    {239, 49, 16},   {206, 41, 16},   {214, 90, 0},
      {214, 102, 0},   {214, 115, 0},   {198, 123, 8},   {222, 165, 24},  {214, 181, 33},
      {189, 222, 41},  {148, 222, 33},  {41, 206, 16},   {50, 190, 16},   {57, 181, 16},
      {49, 156, 8},    {41, 148, 0},    {24, 132, 8},    {255, 255, 255}, {214, 214, 222},
      {181, 189, 189}, {160, 170, 175}, {148, 156, 165}, {150, 150, 150},
  }};
  return palette;
}

std::optional<std::vector<PlaylistStyle::RGB>> VisColors::parse(std::string_view text) {
  std::vector<PlaylistStyle::RGB> colours;
  for (const std::string& line : split(text, isNewline)) {
    if (colours.size() == count) break;
    if (auto colour = colourOfLine(line)) colours.push_back(*colour);
  }
  if (colours.empty()) return std::nullopt;
  const auto& palette = base();
  for (std::size_t i = colours.size(); i < count; ++i) colours.push_back(palette[i]);
  return colours;
}

}  // namespace ondrel
