/*
 * Trims, splits and searches playlist lines by narrowing views into the caller's text, so a result
 * is valid only as long as that text. Trimming walks in from both ends, one byte at a time for
 * ASCII and one decoded scalar at a time otherwise. The header's inline wrappers return the common
 * lines unchanged and call the slow versions for the rest.
 */
#include "OndrelCore/Playlist/PlaylistText.h"

#include "Platform/Foundation/Text.h"

namespace ondrel::playlisttext {

namespace {

bool isContinuation(unsigned char c) noexcept { return (c & 0xC0) == 0x80; }

// Decodes the scalar that starts at text[i]; len receives its byte count.
char32_t scalarAt(std::string_view text, std::size_t i, std::size_t& len) noexcept {
  const UTF8Scalar scalar = decodeUTF8(text, i);
  len = scalar.length;
  return scalar.scalar;
}

// The start of the scalar that ends at text[end - 1].
std::size_t scalarStartBefore(std::string_view text, std::size_t end) noexcept {
  // Needs end above 0. At most three continuation bytes are stepped over, since a UTF-8 scalar has
  // at most four bytes: for C3 A9 with end 2, i goes from 1 to 0.
  std::size_t i = end - 1;
  while (i > 0 && end - i < 4 && isContinuation(static_cast<unsigned char>(text[i]))) --i;
  return i;
}

}  // namespace

bool containsNewline(std::string_view text) noexcept {
  for (std::size_t i = 0; i < text.size(); ++i)
    if (newlineLength(text, i) != 0) return true;
  return false;
}

std::string_view trimWhitespaceSlow(std::string_view text) noexcept {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto c = static_cast<unsigned char>(text[begin]);
    if (c < 0x80) {  // fast path: tab and space are the only ASCII members
      if (c != '\t' && c != ' ') break;
      ++begin;
      continue;
    }
    std::size_t len = 0;
    if (!isFormatWhitespace(scalarAt(text, begin, len))) break;
    begin += len;
  }
  std::size_t end = text.size();
  // When the text is all whitespace, begin is already at the end, so this loop is skipped and the
  // result is empty.
  while (end > begin) {
    const auto c = static_cast<unsigned char>(text[end - 1]);
    if (c < 0x80) {
      if (c != '\t' && c != ' ') break;
      --end;
      continue;
    }
    const std::size_t start = scalarStartBefore(text, end);
    std::size_t len = 0;
    if (start < begin || !isFormatWhitespace(scalarAt(text, start, len))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string_view trimByteOrderMarksSlow(std::string_view text) noexcept {
  constexpr std::string_view bom = "\xEF\xBB\xBF";
  while (text.starts_with(bom)) text.remove_prefix(bom.size());
  while (text.ends_with(bom)) text.remove_suffix(bom.size());
  return text;
}

int splitOnce(std::string_view text, char separator, std::string_view& first,
              std::string_view& second) noexcept {
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != separator) continue;
    // With a comma, ",5,a,b" gives "5" and "a,b" and returns 2, while "5," returns 1 and leaves
    // second untouched.
    if (i == start) {  // an empty piece is left out and does not count as a split
      start = i + 1;
      continue;
    }
    first = text.substr(start, i - start);
    if (i + 1 == text.size()) return 1;
    second = text.substr(i + 1);
    return 2;
  }
  if (start == text.size()) return 0;
  first = text.substr(start);
  return 1;
}

}  // namespace ondrel::playlisttext
