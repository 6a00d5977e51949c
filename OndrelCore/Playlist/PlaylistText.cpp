#include "OndrelCore/Playlist/PlaylistText.h"

#include "Platform/Foundation/Text.h"

namespace ondrel::playlisttext {

namespace {

bool isContinuation(unsigned char c) noexcept { return (c & 0xC0) == 0x80; }

// Decodes the scalar that starts at text[i] (text is valid UTF-8); len receives its byte count.
char32_t scalarAt(std::string_view text, std::size_t i, std::size_t& len) noexcept {
  const auto c = static_cast<unsigned char>(text[i]);
  std::size_t need = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  if (i + need > text.size()) {
    len = 1;
    return 0xFFFD;
  }
  char32_t v = need == 1 ? c : need == 2 ? (c & 0x1F) : need == 3 ? (c & 0x0F) : (c & 0x07);
  for (std::size_t k = 1; k < need; ++k) v = (v << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  len = need;
  return v;
}

// The start of the scalar that ends at text[end - 1].
std::size_t scalarStartBefore(std::string_view text, std::size_t end) noexcept {
  std::size_t i = end - 1;
  while (i > 0 && end - i < 4 && isContinuation(static_cast<unsigned char>(text[i]))) --i;
  return i;
}

}  // namespace

std::size_t newlineLength(std::string_view text, std::size_t i) noexcept {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c >= 0x0A && c <= 0x0D) return 1;
  if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) return 2;
  if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80) {
    const auto c2 = static_cast<unsigned char>(text[i + 2]);
    if (c2 == 0xA8 || c2 == 0xA9) return 3;
  }
  return 0;
}

bool isValidUTF8Text(std::string_view bytes) noexcept {
  constexpr std::uint64_t highs = 0x8080808080808080ull;
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    if (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, bytes.data() + i, 8);
      if ((word & highs) == 0) {
        i += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    // A sequence never holds an ASCII byte, so each run of non-ASCII bytes is checked alone.
    std::size_t end = i + 1;
    while (end < n && static_cast<unsigned char>(bytes[end]) >= 0x80) ++end;
    if (!isValidUTF8(bytes.substr(i, end - i))) return false;
    i = end;
  }
  return true;
}

bool containsNewline(std::string_view text) noexcept {
  for (std::size_t i = 0; i < text.size(); ++i)
    if (newlineLength(text, i) != 0) return true;
  return false;
}

std::string_view trimWhitespace(std::string_view text) noexcept {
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

std::string_view trimByteOrderMarks(std::string_view text) noexcept {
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
