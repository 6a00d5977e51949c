// The 24 colours of a skin's small visualizer, read from "viscolor.txt".
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "OndrelCore/Skin/PlaylistStyle.h"

namespace ondrel {

struct VisColors {
  static constexpr std::size_t count = 24;

  // The palette used when a skin has no usable "viscolor.txt". Pure; noexcept.
  static const std::array<PlaylistStyle::RGB, count>& base() noexcept;

  // Reads the text of "viscolor.txt": each line whose first character after blanks and tabs is a
  // digit and whose first three runs of digits read as three integers gives one colour (components
  // capped at 255), up to 24 lines; the palette is completed from base(). None when no line gives
  // a colour. Pure; thread-safe; throws only std::bad_alloc.
  static std::optional<std::vector<PlaylistStyle::RGB>> parse(std::string_view text);
};

}  // namespace ondrel
