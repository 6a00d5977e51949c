#include "Platform/Foundation/Text.h"

#include <unicode/uchar.h>

#include <array>

namespace ondrel {

namespace {

struct Decoded {
  char32_t scalar;
  std::size_t length;  // bytes consumed, at least 1
  bool valid;
};

// Decodes the scalar at p (n > 0 bytes available). An ill-formed sequence consumes its maximal
// well-formed prefix (at least one byte), so each such subpart becomes one U+FFFD when repaired.
Decoded decodeAt(const unsigned char* p, std::size_t n) noexcept {
  const unsigned char b0 = p[0];
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t cp;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return {0xFFFD, 1, false};
  }
  std::size_t i = 1;
  for (; i <= need; ++i) {
    if (i >= n) return {0xFFFD, i, false};
    const unsigned char b = p[i];
    if (b < lo || b > hi) return {0xFFFD, i, false};
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, i, true};
}

Decoded decodeAt(std::string_view s, std::size_t pos) noexcept {
  return decodeAt(reinterpret_cast<const unsigned char*>(s.data()) + pos, s.size() - pos);
}

// Windows-1252's 0x80..0x9F; 0 marks the five undefined bytes.
constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  //
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,       //
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  //
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

}  // namespace

bool isValidUTF8(std::string_view bytes) noexcept {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    Decoded d = decodeAt(bytes, i);
    if (!d.valid) return false;
    i += d.length;
  }
  return true;
}

std::optional<std::string> decodeWindows1252(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  for (unsigned char b : bytes) {
    if (b < 0x80) {
      out += static_cast<char>(b);
    } else if (b < 0xA0) {
      char16_t c = kWindows1252High[b - 0x80];
      if (c == 0) return std::nullopt;
      appendUTF8(out, c);
    } else {
      appendUTF8(out, b);  // 0xA0..0xFF equal U+00A0..U+00FF
    }
  }
  return out;
}

std::optional<std::string> decodeUserText(std::string_view bytes) {
  if (isValidUTF8(bytes)) return std::string(bytes);
  return decodeWindows1252(bytes);
}

std::string repairUTF8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    Decoded d = decodeAt(bytes, i);
    if (d.valid)
      out.append(bytes.substr(i, d.length));
    else
      appendUTF8(out, 0xFFFD);
    i += d.length;
  }
  return out;
}

std::u32string decodeScalars(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    Decoded d = decodeAt(utf8, i);
    out += d.scalar;
    i += d.length;
  }
  return out;
}

void appendUTF8(std::string& out, char32_t c) {
  if (c >= 0xD800 && (c <= 0xDFFF || c > 0x10FFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string encodeUTF8(std::u32string_view scalars) {
  std::string out;
  out.reserve(scalars.size());
  for (char32_t c : scalars) appendUTF8(out, c);
  return out;
}

bool isNewline(char32_t c) noexcept {
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isFormatWhitespace(char32_t c) noexcept {
  if (c < 0x80) return c == 0x09 || c == 0x20;
  return u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

bool isUnicodeWhiteSpace(char32_t c) noexcept {
  if (c < 0x80) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  return u_isUWhiteSpace(static_cast<UChar32>(c));
}

std::string trim(std::string_view text, bool (*drop)(char32_t) noexcept) {
  using Test = bool (*)(char32_t) noexcept;
  return trimWith(
      text, [](const void* d, char32_t c) { return (*static_cast<const Test*>(d))(c); }, &drop);
}

std::string trimWith(std::string_view text, ScalarTest drop, const void* context) {
  std::size_t first = text.size(), last = text.size();
  bool seenKept = false;
  for (std::size_t i = 0; i < text.size();) {
    Decoded d = decodeAt(text, i);
    if (!drop(context, d.scalar)) {
      if (!seenKept) first = i;
      seenKept = true;
      last = i + d.length;
    }
    i += d.length;
  }
  if (!seenKept) return {};
  return std::string(text.substr(first, last - first));
}

namespace {
bool isWhitespaceOrNewline(char32_t c) noexcept { return isFormatWhitespace(c) || isNewline(c); }
}  // namespace

std::string trimWhitespaceAndNewlines(std::string_view text) { return trim(text, isWhitespaceOrNewline); }
std::string trimWhitespace(std::string_view text) { return trim(text, isFormatWhitespace); }

namespace {

// The splitting loop shared by both overloads; Sep is called with one character's scalars.
template <typename Sep>
std::vector<std::string> splitImpl(std::string_view text, Sep isSeparator, std::size_t maxSplits,
                                   bool omitEmpty) {
  std::vector<std::string> result;
  std::size_t start = 0;
  auto appendPiece = [&](std::size_t end) {
    if (start == end && omitEmpty) return false;
    result.emplace_back(text.substr(start, end - start));
    return true;
  };
  if (maxSplits == 0 || text.empty()) {
    appendPiece(text.size());
    return result;
  }
  std::size_t pos = 0;
  while (pos < text.size()) {
    Decoded d = decodeAt(text, pos);
    std::size_t length = d.length;
    bool separator;
    if (d.scalar == U'\r' && pos + 1 < text.size() && text[pos + 1] == '\n') {
      // CR LF is a single character: a separator when the test accepts either of its scalars.
      length = 2;
      separator = isSeparator(U'\r') || isSeparator(U'\n');
    } else {
      separator = isSeparator(d.scalar);
    }
    if (separator) {
      bool appended = appendPiece(pos);
      pos += length;
      start = pos;
      if (appended && result.size() == maxSplits) break;
    } else {
      pos += length;
    }
  }
  if (start != text.size() || !omitEmpty) result.emplace_back(text.substr(start));
  return result;
}

}  // namespace

std::vector<std::string> split(std::string_view text, bool (*isSeparator)(char32_t) noexcept,
                               std::size_t maxSplits, bool omitEmpty) {
  return splitImpl(text, isSeparator, maxSplits, omitEmpty);
}

std::vector<std::string> splitWith(std::string_view text, ScalarTest test, const void* context,
                                   std::size_t maxSplits, bool omitEmpty) {
  return splitImpl(text, [test, context](char32_t c) { return test(context, c); }, maxSplits, omitEmpty);
}

std::vector<std::string> split(std::string_view text, char32_t separator, std::size_t maxSplits,
                               bool omitEmpty) {
  return splitImpl(text, [separator](char32_t c) { return c == separator; }, maxSplits, omitEmpty);
}

std::string asciiLowercased(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
  return out;
}

std::string asciiUppercased(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c & ~0x20);
  return out;
}

bool isASCII(std::string_view text) noexcept {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

}  // namespace ondrel
