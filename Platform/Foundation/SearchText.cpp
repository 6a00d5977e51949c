/*
 * Turns text into a folded byte form and ranks where a term occurs in it. Queries and texts go
 * through the same append(), which is what lets a plain byte search find matches regardless of
 * case or accents. terms() splits a query before folding each piece, and tier() walks the
 * occurrences of a term, asking isWordCharacter() about the character before each one.
 */
#include "Platform/Foundation/SearchText.h"

#include <string.h>

#include <unicode/uchar.h>

#include "Platform/Foundation/Collation.h"
#include "Platform/Foundation/Text.h"

namespace ondrel {

namespace {

// The first scalar of a UTF-8 byte run, or U+FFFD when the run does not start with a
// well-formed sequence. The run is not empty.
char32_t firstScalar(std::string_view run) noexcept { return decodeUTF8(run, 0).scalar; }

// The two joiners are format characters, neither alphabetic nor marks, so the property tests below
// would miss them and a word would appear to start after one.
bool isWordScalar(char32_t c) noexcept {
  if (c == 0x200C || c == 0x200D) return true;
  const auto u = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
  if (u_getIntPropertyValue(u, UCHAR_NUMERIC_TYPE) != U_NT_NONE) return true;
  const std::int8_t type = u_charType(u);
  return type == U_NON_SPACING_MARK || type == U_COMBINING_SPACING_MARK || type == U_ENCLOSING_MARK;
}

// Gives an offset from the start of haystack, not from `from`. Both callers handle an empty needle
// before they get here.
std::size_t find(std::string_view haystack, std::size_t from, std::string_view needle) noexcept {
  if (from >= haystack.size()) return std::string_view::npos;
  const void* hit = ::memmem(haystack.data() + from, haystack.size() - from, needle.data(), needle.size());
  if (hit == nullptr) return std::string_view::npos;
  return static_cast<std::size_t>(static_cast<const char*>(hit) - haystack.data());
}

}  // namespace

std::optional<SearchText::Tier> SearchText::tierFromRawValue(int raw) noexcept {
  if (raw < 0 || raw > 2) return std::nullopt;
  return static_cast<Tier>(raw);
}

SearchText::SearchText(std::string_view text) { append(text, bytes); }

void SearchText::append(std::string_view text, std::string& to) {
  if (isASCII(text)) {
    // The common case of tags and file names: no folding machinery.
    const std::size_t start = to.size();
    to.append(text);
    // Starts at the old end, so bytes already in `to` stay untouched. Setting bit 0x20 lower-cases
    // a letter: 'A' 0x41 becomes 'a' 0x61.
    for (std::size_t i = start; i < to.size(); ++i)
      if (to[i] >= 'A' && to[i] <= 'Z') to[i] = static_cast<char>(to[i] | 0x20);
    return;
  }
  to += searchFold(text);  // case, diacritics and width folded, then NFC
}

std::vector<SearchText> SearchText::terms(std::string_view query) {
  std::vector<SearchText> result;
  const std::u32string scalars = decodeScalars(query);
  std::u32string piece;
  auto flush = [&] {
    if (piece.empty()) return;
    SearchText term(encodeUTF8(piece));
    piece.clear();
    // A piece can fold to nothing, for example a lone combining accent; kept, it would match every
    // text.
    if (!term.bytes.empty()) result.push_back(std::move(term));
  };
  for (char32_t c : scalars) {
    if (isUnicodeWhiteSpace(c))
      flush();
    else
      piece += c;
  }
  flush();
  return result;
}

bool SearchText::contains(const SearchText& term) const noexcept {
  if (term.bytes.empty()) return true;
  return find(bytes, 0, term.bytes) != std::string_view::npos;
}

// `in` must already be in search form, since bytes are compared as they are. For "art" in "smart
// art" the hit at 2 follows 'm', so the search goes on and finds 6, which follows a space:
// wordStart.
std::optional<SearchText::Tier> SearchText::tier(const SearchText& term, std::string_view in) noexcept {
  const std::string_view t = term.bytes;
  if (t.empty()) return Tier::prefix;
  if (in.empty()) return std::nullopt;
  std::size_t p = find(in, 0, t);
  if (p == std::string_view::npos) return std::nullopt;
  if (p == 0) return Tier::prefix;
  for (;;) {
    if (!isWordCharacter(p, in)) return Tier::wordStart;
    // Occurrences may overlap: the next search starts one byte further.
    p = find(in, p + 1, t);
    if (p == std::string_view::npos) return Tier::anywhere;
  }
}

bool SearchText::isWordCharacter(std::size_t endingAt, std::string_view in) noexcept {
  const auto last = static_cast<unsigned char>(in[endingAt - 1]);
  if (last < 0x80) {
    return (last >= '0' && last <= '9') || (last >= 'A' && last <= 'Z') || (last >= 'a' && last <= 'z');
  }
  // Steps back over continuation bytes (10xxxxxx) to the lead byte: for "é", C3 A9, from A9 to C3.
  std::size_t lead = endingAt - 1;
  while (lead > 0 && (static_cast<unsigned char>(in[lead]) & 0xC0) == 0x80) --lead;
  return isWordScalar(firstScalar(in.substr(lead, endingAt - lead)));
}

}  // namespace ondrel
