// Text helpers of the playlist file readers and writer: line splitting, and trimming. They work on views of decoded (valid UTF-8) text and allocate
// nothing, because a playlist of many thousand rows goes through them line by line.
// Internal to OndrelCore/Playlist. Pure functions; thread-safe; never throw.
#pragma once

#include <cstddef>
#include <string_view>

#include "Platform/Foundation/Text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ondrel::playlisttext {

// Length in bytes of the newline character (U+000A..U+000D, U+0085, U+2028, U+2029) that starts
// at text[i], or 0 when none starts there.
inline std::size_t newlineLength(std::string_view text, std::size_t i) noexcept {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c >= 0x0A && c <= 0x0D) return 1;
  if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) return 2;
  if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80) {
    const auto c2 = static_cast<unsigned char>(text[i + 2]);
    if (c2 == 0xA8 || c2 == 0xA9) return 3;
  }
  return 0;
}

// Offset, from p, of the first of the 16 bytes at p that may start a newline character (a byte
// below 0x0E: CR, LF, VT, FF and harmless others; or one of 0x80 and above: U+0085, U+2028,
// U+2029 begin there), or 16 when none may.
inline unsigned firstNewlineCandidate16(const char* p) noexcept {
#if defined(__SSE2__)
  // As signed bytes, both kinds are exactly those below 0x0E.
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(bytes, _mm_set1_epi8(0x0E))));
  return mask == 0 ? 16 : static_cast<unsigned>(__builtin_ctz(mask));
#else
  for (unsigned k = 0; k < 16; ++k) {
    const auto c = static_cast<unsigned char>(p[k]);
    if (c < 0x0E || c >= 0x80) return k;
  }
  return 16;
#endif
}

// Length of the well-formed UTF-8 sequence that starts at text[i], or 0 when none starts there.
inline std::size_t utf8SequenceLength(std::string_view text, std::size_t i) noexcept {
  const UTF8Scalar scalar = decodeUTF8(text, i);
  return scalar.valid ? scalar.length : 0;
}

// Calls f(line) for every line of the text, split at every newline character. Empty lines are
// passed too (a CR LF pair gives an empty line between). With CheckUTF8 the text is checked on
// the way and the walk stops, returning false, at the first byte that is not well-formed UTF-8
// (the lines before it have been passed); it returns true otherwise.
template <bool CheckUTF8 = false, class F>
bool forEachLine(std::string_view text, F&& f) {
  std::size_t start = 0;
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    // Plain text moves on sixteen bytes at a time, straight to the first byte that may matter.
    if (i + 16 <= n) {
      const unsigned skip = firstNewlineCandidate16(text.data() + i);
      i += skip;
      if (skip == 16) continue;
    }
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c >= 0x0A && c <= 0x0D) || c == 0xC2 || c == 0xE2) {
      if (std::size_t len = newlineLength(text, i)) {
        f(text.substr(start, i - start));
        i += len;
        start = i;
        continue;
      }
    }
    if constexpr (CheckUTF8) {
      if (c >= 0x80) {
        const std::size_t len = utf8SequenceLength(text, i);
        if (len == 0) return false;
        i += len;
        continue;
      }
    }
    ++i;
  }
  f(text.substr(start));
  return true;
}

// Removes the format's whitespace (tab and the space separators, category Zs) from both ends.
std::string_view trimWhitespaceSlow(std::string_view text) noexcept;
inline std::string_view trimWhitespace(std::string_view text) noexcept {
  // Most lines start and end with a visible ASCII character.
  auto plain = [](char c) { return static_cast<unsigned char>(c) < 0x80 && c != ' ' && c != '\t'; };
  if (text.empty() || (plain(text.front()) && plain(text.back()))) return text;
  return trimWhitespaceSlow(text);
}
// Removes every U+FEFF from both ends.
std::string_view trimByteOrderMarksSlow(std::string_view text) noexcept;
inline std::string_view trimByteOrderMarks(std::string_view text) noexcept {
  if (text.empty() || (text.front() != '\xEF' && text.back() != '\xBF')) return text;
  return trimByteOrderMarksSlow(text);
}

// True when the text holds a newline character anywhere.
bool containsNewline(std::string_view text) noexcept;

// Splits at `separator` the way the readers do: at most one split,
// empty pieces left out (a separator that would only make an empty piece does not count).
// Returns the number of pieces (0, 1 or 2) and stores them in first/second.
int splitOnce(std::string_view text, char separator, std::string_view& first,
              std::string_view& second) noexcept;

}  // namespace ondrel::playlisttext
