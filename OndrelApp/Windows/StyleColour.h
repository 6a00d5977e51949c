// The skin's list colours (PlaylistStyle, from "pledit.txt") as Qt colours, for every view that
// draws with them: the playlist editor, the library, the lyrics and the skinned lists. Pure; any
// thread.
#pragma once

#include <QColor>

#include "OndrelCore/Skin/PlaylistStyle.h"

namespace ondrel {

// The colour with `alpha` as its opacity (1: opaque).
inline QColor colour(const PlaylistStyle::RGB& rgb, double alpha = 1) {
  QColor c(rgb.red, rgb.green, rgb.blue);
  c.setAlphaF(float(alpha));
  return c;
}

// A darker shade: every channel shifted right by `shift` bits (1 halves it).
constexpr PlaylistStyle::RGB darkened(const PlaylistStyle::RGB& rgb, int shift) noexcept {
  return {std::uint8_t(rgb.red >> shift), std::uint8_t(rgb.green >> shift), std::uint8_t(rgb.blue >> shift)};
}

}  // namespace ondrel
