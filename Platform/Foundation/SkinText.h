// Character-level text helpers: counting and cutting text by user-perceived characters
// (extended grapheme clusters), as the skinned windows draw one glyph per character, and
// folding diacritics away. Pure, thread-safe; they allocate and may throw std::bad_alloc only.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ondrel::skintext {

// The text split into user-perceived characters, each a view into `utf8`.
std::vector<std::string_view> characters(std::string_view utf8);

// The number of user-perceived characters.
std::size_t characterCount(std::string_view utf8);

// The first `count` user-perceived characters (all of them when there are fewer).
std::string_view characterPrefix(std::string_view utf8, std::size_t count);

// The text with diacritics removed and no locale: canonical decomposition, nonspacing marks
// dropped, canonical composition ("é" -> "e", "Å" -> "A"; "ø" has no decomposition and stays).
std::string foldingDiacritics(std::string_view utf8);

}  // namespace ondrel::skintext
