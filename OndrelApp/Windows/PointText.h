// A point as stored text: "{x, y}" with each number in its shortest form that reads back to the
// same double ("{10, 20}", "{-3.5, 0.1}"). Reading accepts blanks around the parts; a text that is
// not of this form reads as (0, 0). Pure; any thread; never throws.
#pragma once

#include <charconv>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "OndrelCore/Skin/Geometry.h"

namespace ondrel {

inline std::string pointText(Point point) { return fmt::format("{{{}, {}}}", point.x, point.y); }

inline Point pointFromText(std::string_view text) {
  auto skipBlanks = [&] {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  };
  auto expect = [&](char c) {
    skipBlanks();
    if (text.empty() || text.front() != c) return false;
    text.remove_prefix(1);
    return true;
  };
  auto number = [&](double& out) {
    skipBlanks();
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    if (error != std::errc()) return false;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return true;
  };
  Point point;
  if (!expect('{') || !number(point.x) || !expect(',') || !number(point.y) || !expect('}')) return {};
  skipBlanks();
  return text.empty() ? point : Point{};
}

}  // namespace ondrel
