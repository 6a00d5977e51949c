// The one rule for every text that names a track wherever it enters the player (a playlist
// file's titles, a file's tags, a plugin's track records): at most 512 user-perceived characters
// and 4,096 bytes. What is longer is cut, so that drawing, eliding and sending a title stay cheap
// whatever a file holds.
//
// Pure functions; any thread; only std::bad_alloc escapes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ondrel {

inline constexpr std::size_t titleCharacterLimit = 512;
inline constexpr std::size_t titleByteLimit = 4096;

// The first 512 user-perceived characters of valid UTF-8 text, then at most 4,096 bytes: cut after
// the last whole character that fits, or at a code-point boundary when even the first character
// is longer.
std::string clippedTitle(std::string_view text);

}  // namespace ondrel
