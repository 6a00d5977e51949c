// The part of a line of text from outside (lyrics, titles) that is laid out and drawn: the first
// 1,000 grapheme clusters, and of them at most 4,000 UTF-16 units. Laying out text takes time in
// proportion to its length, and a line of a megabyte (which a lyrics file may hold) would hold the
// main thread for seconds; a real line is far shorter than the cut.
//
// Pure; any thread; never throws but std::bad_alloc.
#pragma once

#include <QString>

#include <string_view>

namespace ondrel {

inline constexpr int kShownClusters = 1000;
// A cluster can be arbitrarily long (a letter under 100,000 combining marks), so the units are
// limited too.
inline constexpr qsizetype kShownUnits = 4000;

// The first `clusters` grapheme clusters of the UTF-8 `text`, and of them at most `units` UTF-16
// units (never half a surrogate pair). Only the bytes that can make those units are decoded.
QString shownText(std::string_view text, int clusters = kShownClusters, qsizetype units = kShownUnits);

}  // namespace ondrel
