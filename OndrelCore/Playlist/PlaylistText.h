// Text helpers of the playlist file readers and writer: line splitting, and trimming. They work on views of decoded (valid UTF-8) text and allocate
// nothing, because a playlist of many thousand rows goes through them line by line.
// Internal to OndrelCore/Playlist. Pure functions; thread-safe; never throw.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the line scanner reads words little-endian");

namespace ondrel::playlisttext {

// Length in bytes of the newline character (U+000A..U+000D, U+0085, U+2028, U+2029) that starts
// at text[i], or 0 when none starts there.
std::size_t newlineLength(std::string_view text, std::size_t i) noexcept;

// Flags (bit 7 of each byte) the bytes of an 8-byte little-endian word that may start a newline
// character: below 0x0E (CR, LF, VT, FF and harmless others) or 0x80 and above (U+0085, U+2028,
// U+2029). The lowest flagged byte is exact; flags above it may be false.
inline std::uint64_t newlineCandidates(std::uint64_t word) noexcept {
  constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  return (((word - ones * 0x0E) & ~word) | word) & highs;
}

// Calls f(line) for every line of the text, split at every newline character. Empty lines are
// passed too (a CR LF pair gives an empty line between).
template <class F>
void forEachLine(std::string_view text, F&& f) {
  std::size_t start = 0;
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    // Plain text moves on eight bytes at a time, straight to the first byte that may matter.
    if (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, 8);
      const std::uint64_t flags = newlineCandidates(word);
      if (flags == 0) {
        i += 8;
        continue;
      }
      i += static_cast<std::size_t>(__builtin_ctzll(flags)) / 8;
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
    ++i;
  }
  f(text.substr(start));
}

// Well-formed UTF-8 (as isValidUTF8), skipping runs of ASCII eight bytes at a time.
bool isValidUTF8Text(std::string_view bytes) noexcept;

// Removes the format's whitespace (tab and the space separators, category Zs) from both ends.
std::string_view trimWhitespace(std::string_view text) noexcept;
// Removes every U+FEFF from both ends.
std::string_view trimByteOrderMarks(std::string_view text) noexcept;

// True when the text holds a newline character anywhere.
bool containsNewline(std::string_view text) noexcept;

// Splits at `separator` the way the readers do: at most one split,
// empty pieces left out (a separator that would only make an empty piece does not count).
// Returns the number of pieces (0, 1 or 2) and stores them in first/second.
int splitOnce(std::string_view text, char separator, std::string_view& first,
              std::string_view& second) noexcept;

}  // namespace ondrel::playlisttext
