/*
 * Converts text between UTF-8, UTF-16, Windows-1252 and code points, and classifies, trims, splits
 * and shortens it. The loops that walk UTF-8 advance by the length decodeUTF8 returns, which is at
 * least 1, so they end on ill-formed input too. Scalars outside ASCII become bytes through
 * appendUTF8. Whatever form a caller's test takes, trimming ends up in trimWith and splitting in
 * splitImpl. The only shared data is a constant table, so calls do not depend on each other or on
 * their order.
 */
#include "Platform/Foundation/Text.h"

#include <unicode/uchar.h>

#include <array>

namespace ondrel {

namespace {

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
    // ASCII bytes skip the decoder; the result would be the same without this branch.
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const UTF8Scalar d = decodeUTF8(bytes, i);
    if (!d.valid) return false;
    i += d.length;
  }
  return true;
}

std::optional<std::string> decodeWindows1252(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  // The bytes must be read as unsigned: where plain char is signed, 0x80 and above would be
  // negative and pass the ASCII test.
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

std::optional<std::string> encodeWindows1252(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  // The index advances inside the body, before the validity test, so d must not be used to address
  // the input after that.
  for (std::size_t i = 0; i < utf8.size();) {
    const UTF8Scalar d = decodeUTF8(utf8, i);
    i += d.length;
    if (!d.valid) return std::nullopt;
    if (d.scalar < 0x80 || (d.scalar >= 0xA0 && d.scalar <= 0xFF)) {
      out += static_cast<char>(d.scalar);
      continue;
    }
    // Searches the table backwards, from scalar to byte: U+2122 is found at k = 25 and gives 0x80
    // + 25 = 0x99. U+0080..U+009F also come here and find no entry, so they yield none.
    std::size_t k = 0;
    while (k < kWindows1252High.size() && (kWindows1252High[k] == 0 || kWindows1252High[k] != d.scalar)) ++k;
    if (k == kWindows1252High.size()) return std::nullopt;
    out += static_cast<char>(0x80 + k);
  }
  return out;
}

std::string_view droppingByteOrderMark(std::string_view bytes) noexcept {
  constexpr std::string_view mark = "\xEF\xBB\xBF";
  if (bytes.starts_with(mark)) bytes.remove_prefix(mark.size());
  return bytes;
}

std::optional<std::string> decodeUTF16(std::string_view bytes) {
  // An even length of at least 2 is what lets unit(i) read p[i + 1] without a further check. The
  // mark alone passes and decodes to an empty string, not to none.
  if (bytes.size() < 2 || bytes.size() % 2 != 0) return std::nullopt;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  bool little;
  if (p[0] == 0xFF && p[1] == 0xFE) {
    little = true;
  } else if (p[0] == 0xFE && p[1] == 0xFF) {
    little = false;
  } else {
    return std::nullopt;
  }
  auto unit = [&](std::size_t i) -> char32_t {
    return little ? (p[i] | p[i + 1] << 8) : (p[i] << 8 | p[i + 1]);
  };
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 2; i < bytes.size(); i += 2) {
    char32_t c = unit(i);
    // A low surrogate is consumed together with its high one below, so one met here has no
    // partner.
    if (c >= 0xDC00 && c <= 0xDFFF) return std::nullopt;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 4 > bytes.size()) return std::nullopt;
      const char32_t low = unit(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
      // The extra step of 2 then skips the low unit.
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    }
    appendUTF8(out, c);
  }
  return out;
}

std::optional<std::string> decodeUserText(std::string_view bytes) {
  bytes = droppingByteOrderMark(bytes);
  // Trying UTF-16 first takes nothing from UTF-8, since FF and FE cannot occur in well-formed
  // UTF-8. Marked bytes that decodeUTF16 rejects go on, fail the UTF-8 test for the same reason
  // and are read as Windows-1252.
  if (std::optional<std::string> wide = decodeUTF16(bytes)) return wide;
  if (isValidUTF8(bytes)) return std::string(bytes);
  return decodeWindows1252(bytes);
}

std::string repairUTF8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    // A cut-off sequence is replaced as a whole: in 61 E2 82 62 the two middle bytes become one
    // U+FFFD and the 62 is kept. A lone bad byte grows to three bytes, so the output can outgrow
    // the reservation.
    const UTF8Scalar d = decodeUTF8(bytes, i);
    if (d.valid)
      out.append(bytes.substr(i, d.length));
    else
      appendUTF8(out, 0xFFFD);
    i += d.length;
  }
  return out;
}

std::size_t utf8PrefixLength(std::string_view bytes, std::size_t limit) noexcept {
  if (bytes.size() <= limit) return bytes.size();
  const auto continues = [&](std::size_t at) { return (static_cast<unsigned char>(bytes[at]) & 0xC0) == 0x80; };
  std::size_t cut = limit;
  // Looks at the first byte after the cut, which exists because the size exceeds the limit. For 61
  // C3 A9 with limit 2, A9 is a continuation byte, so the cut moves to 1, before C3.
  for (int step = 0; step < 3 && cut > 0 && continues(cut); ++step) --cut;
  return continues(cut) ? limit : cut;
}

std::string utf8Excerpt(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  // The dots come on top of the limit, so the result can be limit + 3 bytes long.
  return std::string(text.substr(0, utf8PrefixLength(text, limit))) + "...";
}

std::u32string decodeScalars(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const UTF8Scalar d = decodeUTF8(utf8, i);
    out += d.scalar;
    i += d.length;
  }
  return out;
}

void appendUTF8(std::string& out, char32_t c) {
  // Surrogates and values above U+10FFFF are replaced here, so the branches below write only
  // well-formed UTF-8.
  if (c >= 0xD800 && (c <= 0xDFFF || c > 0x10FFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // U+20AC splits into 4, 6 and 6 bits: E2 82 AC.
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
  // Below 0x80 the answer needs no ICU lookup. Above it, U+00A0 counts as whitespace because its
  // category is Zs.
  if (c < 0x80) return c == 0x09 || c == 0x20;
  return u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

bool isUnicodeWhiteSpace(char32_t c) noexcept {
  if (c < 0x80) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  return u_isUWhiteSpace(static_cast<UChar32>(c));
}

std::string trim(std::string_view text, bool (*drop)(char32_t) noexcept) {
  using Test = bool (*)(char32_t) noexcept;
  // The context is the address of the parameter, not the function pointer itself, which cannot
  // portably be turned into a const void*. It stays valid because trimWith uses it only during the
  // call.
  return trimWith(
      text, [](const void* d, char32_t c) { return (*static_cast<const Test*>(d))(c); }, &drop);
}

// Finds both ends in one forward pass: first is set at the first kept scalar, last moves past each
// kept one. With spaces dropped, "  a b " gives first = 2 and last = 5, so the inner space stays.
// Text with nothing to keep gives an empty string.
std::string trimWith(std::string_view text, ScalarTest drop, const void* context) {
  std::size_t first = text.size(), last = text.size();
  bool seenKept = false;
  for (std::size_t i = 0; i < text.size();) {
    const UTF8Scalar d = decodeUTF8(text, i);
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
  // Returns whether a piece was added, which tells the loop whether this separator counts as a
  // split.
  auto appendPiece = [&](std::size_t end) {
    if (start == end && omitEmpty) return false;
    result.emplace_back(text.substr(start, end - start));
    return true;
  };
  // Empty text gives no piece when omitEmpty is set and one empty piece otherwise.
  if (maxSplits == 0 || text.empty()) {
    appendPiece(text.size());
    return result;
  }
  std::size_t pos = 0;
  while (pos < text.size()) {
    const UTF8Scalar d = decodeUTF8(text, pos);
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
      // Each counted split adds one piece, so the result's size is the number of splits so far.
      // "a,,b,c" with maxSplits 2 and omitEmpty gives "a", "b" and the rest "c".
      if (appended && result.size() == maxSplits) break;
    } else {
      pos += length;
    }
  }
  // The rest is taken as it stands, separators included: "a,,b" with maxSplits 1 and omitEmpty
  // gives "a" and ",b".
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
  // As unsigned char, since a signed char could never reach 0x80.
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

}  // namespace ondrel
