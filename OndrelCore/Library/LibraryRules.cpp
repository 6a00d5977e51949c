/*
 * Decides which files enter the catalogue and how their paths group and sort. albumFolder builds
 * on parent and disc, so the discs of one album share a folder. naturallyPrecedes asks
 * naturalOrder first and falls back on compareBytes for a tie, which gives sorting a strict order
 * in which only identical texts are equal. The views returned by the path functions point into the
 * caller's text and must not outlive it.
 */
#include "OndrelCore/Library/LibraryRules.h"

#include <algorithm>

#include "Platform/Foundation/SearchText.h"
#include "Platform/Foundation/Text.h"

namespace ondrel::LibraryRules {

namespace {

bool isDigit(unsigned char c) noexcept { return c >= '0' && c <= '9'; }
bool isLetter(unsigned char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
unsigned char lowerASCII(unsigned char c) noexcept { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

std::size_t digitRunEnd(std::string_view s, std::size_t from) noexcept {
  while (from < s.size() && isDigit(static_cast<unsigned char>(s[from]))) ++from;
  return from;
}

// A run of zeros becomes empty, so "0" and "000" compare equal and both come before "1".
std::string_view withoutLeadingZeros(std::string_view run) noexcept {
  std::size_t k = 0;
  while (k < run.size() && run[k] == '0') ++k;
  return run.substr(k);
}

// Byte-wise comparison as unsigned bytes: <0, 0, >0.
int compareBytes(std::string_view a, std::string_view b) noexcept {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t k = 0; k < n; ++k) {
    const auto x = static_cast<unsigned char>(a[k]), y = static_cast<unsigned char>(b[k]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace

std::string_view rawValue(LeftOut reason) noexcept {
  switch (reason) {
    case LeftOut::noTags: return "no-tags";
    case LeftOut::noArtist: return "no-artist";
    case LeftOut::unreadable:
    default: return "unreadable";
  }
}

std::optional<LeftOut> leftOutFromRawValue(std::string_view text) noexcept {
  if (text == "no-tags") return LeftOut::noTags;
  if (text == "no-artist") return LeftOut::noArtist;
  if (text == "unreadable") return LeftOut::unreadable;
  return std::nullopt;
}

std::optional<LeftOut> leftOut(const std::optional<TrackTags>& tags) {
  if (!tags) return LeftOut::unreadable;
  // An artist tag keeps the file in even when it is a various-artists name; that exception below
  // concerns the album artist alone.
  if (tags->artist) return std::nullopt;
  if (tags->albumArtist) {
    // The exact lower-cased text: a various-artists name keeps no file in, but " VA" would.
    if (!TrackTags::variousArtistsTags().contains(lowercased(*tags->albumArtist))) return std::nullopt;
    return LeftOut::noArtist;
  }
  if (tags->title || tags->album) return LeftOut::noArtist;
  return LeftOut::noTags;
}

const std::set<std::string>& variousArtistsTags() {
  static const std::set<std::string> forms = [] {
    std::set<std::string> out;
    for (const std::string& name : TrackTags::variousArtistsTags()) {
      // Names that share a search form collapse into one entry of the set.
      std::string form;
      SearchText::append(name, form);
      out.insert(std::move(form));
    }
    return out;
  }();
  return forms;
}

std::string_view parent(std::string_view path) noexcept {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::optional<int> disc(std::string_view folder) noexcept {
  const std::size_t slash = folder.rfind('/');
  std::string_view b = slash == std::string_view::npos ? folder : folder.substr(slash + 1);
  // The cut may split a multi-byte character, which is harmless because the tests below match
  // ASCII bytes only.
  b = b.substr(0, std::min<std::size_t>(b.size(), 24));
  if (b.empty()) return std::nullopt;
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(b[k]); };

  std::size_t i = 0;
  if (at(0) == '(' || at(0) == '[') {
    i = 1;
    if (b.size() == 1) return std::nullopt;
  }
  // The length check comes first because at() does not check its index.
  if (i + 1 < b.size() && lowerASCII(at(i)) == 'c' && lowerASCII(at(i + 1)) == 'd') {
    i += 2;
  } else if (i + 3 < b.size() && lowerASCII(at(i)) == 'd' && lowerASCII(at(i + 1)) == 'i' &&
             lowerASCII(at(i + 2)) == 's' && (lowerASCII(at(i + 3)) == 'c' || lowerASCII(at(i + 3)) == 'k')) {
    i += 4;
  } else {
    return std::nullopt;
  }
  while (i < b.size() && (at(i) == ' ' || at(i) == '-' || at(i) == '.' || at(i) == '_')) ++i;
  if (i >= b.size() || !isDigit(at(i))) return std::nullopt;
  int value = 0;
  for (int taken = 0; taken < 3 && i < b.size() && isDigit(at(i)); ++taken, ++i) value = value * 10 + (at(i) - '0');
  // At most three digits are read, so a fourth one still standing here rejects the name: "CD1234"
  // gives none, as does "CD2a". Other endings pass: "(Disc 3)" stops at ")" and gives 3, and "CD1
  // Bonus" gives 1.
  if (i < b.size() && (isLetter(at(i)) || isDigit(at(i)) || at(i) == '_')) return std::nullopt;
  return value;
}

std::optional<bool> naturalOrder(std::string_view a, std::string_view b) noexcept {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[j]);
    if (isDigit(x) && isDigit(y)) {
      const std::size_t ie = digitRunEnd(a, i), je = digitRunEnd(b, j);
      const std::string_view ra = withoutLeadingZeros(a.substr(i, ie - i));
      const std::string_view rb = withoutLeadingZeros(b.substr(j, je - j));
      // Without leading zeros, the longer run is the larger number: "2" comes before "10" because
      // 1 digit is fewer than 2. Runs of equal length compare correctly byte by byte, so nothing
      // is converted to an integer and no run is long enough to overflow.
      if (ra.size() != rb.size()) return ra.size() < rb.size();
      if (const int c = compareBytes(ra, rb); c != 0) return c < 0;
      // Each index jumps to the end of its own run, since equal numbers may differ in length, as
      // "02" and "2" do.
      i = ie;
      j = je;
    } else if (x != y) {
      return x < y;
    } else {
      ++i;
      ++j;
    }
  }
  // At least one text is used up here. If both are, they tie, as "track 02" and "track 2" do;
  // otherwise the one with nothing left comes first, so "CD" precedes "CD1".
  const std::string_view ra = a.substr(i), rb = b.substr(j);
  if (ra == rb) return std::nullopt;
  return compareBytes(ra, rb) < 0;
}

std::string_view albumFolder(std::string_view path) noexcept {
  const std::string_view folder = parent(path);
  // A disc folder at the top of the library has no parent, so "CD1/01.mp3" gives an empty album
  // folder.
  return disc(folder) ? parent(folder) : folder;
}

bool naturallyPrecedes(std::string_view a, std::string_view b) noexcept {
  // For "track 02" and "track 2" natural order gives none, and the bytes decide: "0" is below "2",
  // so "track 02" comes first.
  if (const auto order = naturalOrder(a, b)) return *order;
  return compareBytes(a, b) < 0;
}

}  // namespace ondrel::LibraryRules
