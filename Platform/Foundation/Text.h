// Text decoding, splitting and the character classes that the file readers share.
// All functions are pure, thread-safe and never throw unless stated.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ondrel {

// One scalar read from UTF-8 bytes: the scalar (U+FFFD for an ill-formed sequence), the bytes
// it takes (at least 1), and whether it was well-formed (no overlongs, no surrogates, nothing
// above U+10FFFF). An ill-formed sequence takes its longest well-formed start, so that each such
// piece stands for one U+FFFD: the one replacement rule of every reader and writer.
struct UTF8Scalar {
  char32_t scalar;
  std::size_t length;
  bool valid;
};
// Reads the scalar at bytes[at]; `at` must be below bytes.size(). The decoder every module uses.
inline UTF8Scalar decodeUTF8(std::string_view bytes, std::size_t at) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
  const std::size_t n = bytes.size() - at;
  const unsigned char b0 = p[0];
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
  char32_t scalar;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    scalar = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    scalar = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // no overlongs
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    scalar = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return {0xFFFD, 1, false};
  }
  std::size_t i = 1;
  for (; i <= need; ++i) {
    if (i >= n || p[i] < lo || p[i] > hi) return {0xFFFD, i, false};
    lo = 0x80;
    hi = 0xBF;
    scalar = (scalar << 6) | (p[i] & 0x3F);
  }
  return {scalar, i, true};
}

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool isValidUTF8(std::string_view bytes) noexcept;

// The bytes without one leading UTF-8 byte-order mark (EF BB BF), when they start with one.
std::string_view droppingByteOrderMark(std::string_view bytes) noexcept;

// Bytes that start with a UTF-16 byte-order mark (FF FE little-endian, FE FF big-endian) decoded
// to UTF-8 without the mark; none when they start with no such mark, have an odd length or hold
// an unpaired surrogate.
std::optional<std::string> decodeUTF16(std::string_view bytes);

// True when every byte is below 0x80.
bool isASCII(std::string_view bytes) noexcept;

// Windows-1252 to UTF-8; none when a byte is one of the five that Windows-1252 leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D).
std::optional<std::string> decodeWindows1252(std::string_view bytes);
// The reverse: UTF-8 text to the Windows-1252 bytes that decode to it; none when it holds a
// character Windows-1252 has no byte for, or is not valid UTF-8.
std::optional<std::string> encodeWindows1252(std::string_view utf8);

// Text the user supplies (skin text files, playlists, lyrics, preset names): one leading UTF-8
// byte-order mark is dropped; then UTF-16 when a UTF-16 byte-order mark starts it, else UTF-8
// when valid, else Windows-1252, else none.
std::optional<std::string> decodeUserText(std::string_view bytes);

// Replaces every ill-formed UTF-8 sequence by U+FFFD as decodeUTF8 delimits it.
std::string repairUTF8(std::string_view bytes);

// The length of the longest prefix of at most `limit` bytes that does not split a UTF-8
// character. It backs off over at most three continuation bytes (a character is at most four
// bytes long), so bytes that are not UTF-8 at all are cut at the limit as they stand rather than
// lost.
std::size_t utf8PrefixLength(std::string_view bytes, std::size_t limit) noexcept;
// Text cut for a message or a log line: as it is when it has at most `limit` bytes, else its
// first utf8PrefixLength(text, limit) bytes followed by "...".
std::string utf8Excerpt(std::string_view text, std::size_t limit);

// UTF-8 <-> code points. decodeScalars replaces invalid sequences by U+FFFD.
std::u32string decodeScalars(std::string_view utf8);
std::string encodeUTF8(std::u32string_view scalars);
void appendUTF8(std::string& out, char32_t scalar);

// Character classes of the file formats:
// newline: U+000A..U+000D, U+0085, U+2028, U+2029;
// whitespace: U+0009 and the space separators (category Zs).
bool isNewline(char32_t c) noexcept;
bool isFormatWhitespace(char32_t c) noexcept;
// The Unicode White_Space property.
bool isUnicodeWhiteSpace(char32_t c) noexcept;

// Removes characters for which the predicate holds from both ends.
std::string trim(std::string_view text, bool (*drop)(char32_t) noexcept);
// Trims whitespace and newlines (the format classes above).
std::string trimWhitespaceAndNewlines(std::string_view text);
// Trims whitespace only (tab and Zs).
std::string trimWhitespace(std::string_view text);

// Splits text at separator characters.
// maxSplits: at most that many splits are made; the rest of the text, from the character after the
// last split, is the final piece. omitEmpty: empty pieces are dropped and a separator that would
// only produce an empty piece does not count towards maxSplits. A CR LF pair is one character
// (as user-perceived characters go): a separator when the test accepts '\r' or '\n'. Other
// characters are tested scalar by scalar; invalid bytes are tested as U+FFFD and kept as they are.
std::vector<std::string> split(std::string_view text, bool (*isSeparator)(char32_t) noexcept,
                               std::size_t maxSplits = SIZE_MAX, bool omitEmpty = true);
std::vector<std::string> split(std::string_view text, char32_t separator,
                               std::size_t maxSplits = SIZE_MAX, bool omitEmpty = true);

// The same with any test callable as bool(char32_t) (lambdas with captures included).
using ScalarTest = bool (*)(const void* context, char32_t c);
std::vector<std::string> splitWith(std::string_view text, ScalarTest test, const void* context,
                                   std::size_t maxSplits, bool omitEmpty);
std::string trimWith(std::string_view text, ScalarTest test, const void* context);

namespace text_detail {
template <typename Callable>
bool callTest(const void* callable, char32_t c) {
  return static_cast<bool>((*static_cast<const Callable*>(callable))(c));
}
}  // namespace text_detail

template <typename Test>
  requires std::predicate<const Test&, char32_t> && (!std::convertible_to<Test, char32_t>)
std::vector<std::string> split(std::string_view text, const Test& isSeparator,
                               std::size_t maxSplits = SIZE_MAX, bool omitEmpty = true) {
  auto callable = [&isSeparator](char32_t c) { return isSeparator(c); };
  return splitWith(text, text_detail::callTest<decltype(callable)>, &callable, maxSplits, omitEmpty);
}

template <typename Test>
  requires std::predicate<const Test&, char32_t>
std::string trim(std::string_view text, const Test& drop) {
  auto callable = [&drop](char32_t c) { return drop(c); };
  return trimWith(text, text_detail::callTest<decltype(callable)>, &callable);
}

// ASCII-only case mapping (locale independent).
std::string asciiLowercased(std::string_view text);
std::string asciiUppercased(std::string_view text);
// Full Unicode case mapping without locale (ICU root). Invalid UTF-8 becomes U+FFFD.
std::string lowercased(std::string_view text);
std::string uppercased(std::string_view text);

// Unicode normalisation forms. Invalid UTF-8 becomes U+FFFD.
std::string precomposedNFC(std::string_view text);
std::string decomposedNFD(std::string_view text);

}  // namespace ondrel
