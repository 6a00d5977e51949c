/*
 * Checks how text is folded to bytes that compare equal across case, accents and width, how a
 * query is split into terms, how well a term matches a text, and which characters belong to a
 * word. The last two meet in the tier cases, where the character before a match decides between a
 * word start and a match inside a word. The word rule is tested on invalid bytes first, then on
 * each code point outside the surrogates against the system's Unicode data files. The tests share
 * no state.
 */
#include "Platform/Foundation/SearchText.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/Foundation/Text.h"

namespace ondrel {
namespace search_text_tests {

using Tier = SearchText::Tier;

// Keeps order and duplicates as terms() gives them, so the expectations below test both.
std::vector<std::string> termBytes(std::string_view query) {
  std::vector<std::string> result;
  for (const auto& term : SearchText::terms(query)) result.push_back(term.bytes);
  return result;
}

TEST(SearchTextTests, NormalisesCaseDiacriticsAndWidth) {
  struct Case {
    const char* text;
    const char* bytes;
  } cases[] = {{"Beyonc\u00e9", "beyonce"},
               {"\uff21\uff22\uff23", "abc"},
               {"ABC-123", "abc-123"},
               {"  The Beatles!  ", "  the beatles!  "},  // ASCII: only A-Z change
               {"Stra\u00dfe", "strasse"},
               {"CAF\u00c9 del Mar", "cafe del mar"},
               {"\u00d8re \ufb01n", "\u00f8re \ufb01n"},  // no compatibility folding beyond width
               {"e\u0301", "e"},
               {"\u0301", ""},
               {"", ""}};
  for (const Case& c : cases) EXPECT_EQ(SearchText(c.text).bytes, c.bytes) << c.text;
  // append packs several texts into one list.
  std::string packed = "x";
  // Each text is folded on its own and added without a separator: "x", then "e", then "b" give
  // "xeb".
  SearchText::append("\u00c9", packed);
  SearchText::append("B", packed);
  EXPECT_EQ(packed, "xeb");
  EXPECT_EQ(SearchText("Caf\u00e9"), SearchText("CAFE"));
  // Equal values must hash alike, or a hashed container would miss a spelling that compares equal.
  EXPECT_EQ(std::hash<SearchText>{}(SearchText("Caf\u00e9")), std::hash<SearchText>{}(SearchText("cafe")));
}

TEST(SearchTextTests, TermsSplitAtUnicodeWhiteSpace) {
  EXPECT_EQ(termBytes("  The   Beatles "), (std::vector<std::string>{"the", "beatles"}));
  EXPECT_TRUE(termBytes("").empty());
  // The no-break and ideographic spaces also split, so a query of nothing but white space has no
  // terms rather than an empty one.
  EXPECT_TRUE(termBytes("   \t\n\u00a0\u3000").empty());
  EXPECT_EQ(termBytes("a\tb\u00a0c\u2003d\u3000e\u2028f\u0085g"),
            (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g"}));
  // A piece that folds to nothing is left out; duplicates and order stay.
  EXPECT_EQ(termBytes("b \u0301 a B"), (std::vector<std::string>{"b", "a", "b"}));
  // Characters that are not White_Space do not split (zero width space, word joiner).
  EXPECT_EQ(termBytes("a\u200bb\u2060c"), (std::vector<std::string>{"a\u200bb\u2060c"}));
}

// A term gets the best tier of its occurrences: in "upbeat beat" the match at byte 2 is inside a
// word, but the one at byte 7 follows a space and wins. In "ba-a-a" the better match of "a-a"
// starts at byte 3, inside the first match at byte 1, so a search that skipped past the first
// would miss it.
TEST(SearchTextTests, TiersOfATerm) {
  struct Case {
    const char* text;
    const char* term;
    std::optional<Tier> tier;
  } cases[] = {{"Beatles", "beat", Tier::prefix},
               {"The Beatles", "beat", Tier::wordStart},
               {"upbeat", "beat", Tier::anywhere},
               {"upbeat beat", "beat", Tier::wordStart},
               {"rock", "beat", std::nullopt},
               {"", "beat", std::nullopt},
               {"", "", Tier::prefix},
               {"anything", "", Tier::prefix},
               {"ba-a-a", "a-a", Tier::wordStart},             // occurrences may overlap
               {"Caf\u00e9ole", "ole", Tier::anywhere},        // after an accented letter
               {"\u65e5\u672cbeat", "beat", Tier::anywhere},  // after an ideograph
               {"x-beat", "beat", Tier::wordStart},
               {"x_beat", "beat", Tier::wordStart},
               {"x'beat", "beat", Tier::wordStart},
               {"x.beat", "beat", Tier::wordStart},
               {"9beat", "beat", Tier::anywhere},
               {"\u00b2beat", "beat", Tier::anywhere},   // superscript two has a numeric type
               {"\u2013beat", "beat", Tier::wordStart},  // en dash
               {"x\u00a0beat", "beat", Tier::wordStart}};
  for (const Case& c : cases) {
    const SearchText text(c.text), term(c.term);
    EXPECT_EQ(text.tier(term), c.tier) << c.text << " / " << c.term;
    // contains() must be true exactly when there is a tier, even for an empty term.
    EXPECT_EQ(text.contains(term), c.tier.has_value()) << c.text << " / " << c.term;
  }
  // Better matches compare as smaller, so an ascending sort by tier puts prefixes first.
  EXPECT_LT(Tier::prefix, Tier::wordStart);
  EXPECT_LT(Tier::wordStart, Tier::anywhere);
  EXPECT_EQ(SearchText::tierFromRawValue(1), Tier::wordStart);
  EXPECT_EQ(SearchText::tierFromRawValue(3), std::nullopt);
  EXPECT_EQ(SearchText::tierFromRawValue(-1), std::nullopt);
}

TEST(SearchTextTests, WordCharacterOfInvalidBytes) {
  // Stepping back stops at the first byte; invalid sequences decode as U+FFFD (not a word).
  struct Case {
    std::string bytes;
    bool word;
  } cases[] = {{"\xff", false}, {"\xc3", false}, {"\xa9", false}, {"\xe2\x82", false},
               {"\xed\xa0\x80", false}, {"\xc0\xaf", false}, {"x\xc3\xa9", true}, {"\xc3\xa9\xa9", true}};
  // The first argument is an offset just past the character to test, so passing the size tests the
  // last character.
  for (const Case& c : cases)
    EXPECT_EQ(SearchText::isWordCharacter(c.bytes.size(), c.bytes), c.word) << ::testing::PrintToString(c.bytes);
  EXPECT_FALSE(SearchText::isWordCharacter(1, "\x01"));
  EXPECT_TRUE(SearchText::isWordCharacter(2, "aZ_"));
  // Offset 2 above looks at "Z", offset 3 at the underscore, which is not a word character.
  EXPECT_FALSE(SearchText::isWordCharacter(3, "aZ_"));
}

// Code points from a "XXXX..YYYY ; Property" or "XXXX ; Property" data file line.
void markRange(const std::string& field, std::vector<bool>& table) {
  // Both ends are hexadecimal and inclusive, so "0041..005A" marks 26 entries and a single code
  // point marks one. The table must reach beyond the last value, since the index is not checked.
  const auto dots = field.find("..");
  const unsigned long first = std::stoul(field.substr(0, dots), nullptr, 16);
  const unsigned long last = dots == std::string::npos ? first : std::stoul(field.substr(dots + 2), nullptr, 16);
  for (unsigned long c = first; c <= last; ++c) table[c] = true;
}

// The word-character rule against Unicode's own property data: Alphabetic from
// DerivedCoreProperties.txt, numeric type and marks from UnicodeData.txt.
TEST(SearchTextTests, WordCharacterRuleMatchesUnicodeData) {
  const std::string dir = "/usr/share/unicode/";
  std::ifstream derived(dir + "DerivedCoreProperties.txt");
  std::ifstream data(dir + "UnicodeData.txt");
  ASSERT_TRUE(derived && data) << "the unicode-data package is missing";

  std::vector<bool> word(0x110000, false);
  std::string line;
  std::size_t alphabetic = 0;
  while (std::getline(derived, line)) {
    const auto semicolon = line.find(';');
    if (line.empty() || line[0] == '#' || semicolon == std::string::npos) continue;
    // Without a "#" the count becomes huge and substr stops at the end of the line.
    std::string property = line.substr(semicolon + 1, line.find('#') - semicolon - 1);
    property.erase(0, property.find_first_not_of(' '));
    property.erase(property.find_last_not_of(' ') + 1);
    if (property != "Alphabetic") continue;
    markRange(line.substr(0, semicolon), word);
    ++alphabetic;
  }
  // Counts matching lines, not code points, so a file that yields almost nothing fails here and
  // not as a flood of mismatches.
  ASSERT_GT(alphabetic, 100u);

  unsigned long rangeStart = 0;
  while (std::getline(data, line)) {
    std::vector<std::string> f;
    std::stringstream fields(line);
    for (std::string part; std::getline(fields, part, ';');) f.push_back(part);
    if (f.size() < 9) continue;
    const unsigned long c = std::stoul(f[0], nullptr, 16);
    const bool mark = f[2] == "Mn" || f[2] == "Mc" || f[2] == "Me";
    // A decimal digit fills all three fields but a fraction only the last, so one filled field is
    // enough.
    const bool numeric = !f[6].empty() || !f[7].empty() || !f[8].empty();
    unsigned long first = c;
    // Large blocks are given as a First and a Last line. The first only stores the start, and the
    // second covers everything between them.
    if (f[1].ends_with(", First>")) {
      rangeStart = c;
      continue;
    }
    if (f[1].ends_with(", Last>")) first = rangeStart;
    if (mark || numeric)
      for (unsigned long k = first; k <= c; ++k) word[k] = true;
  }
  // The zero width non-joiner and joiner are format characters that neither file marks above, yet
  // they count as part of a word.
  word[0x200C] = word[0x200D] = true;

  std::size_t mismatches = 0;
  for (char32_t c = 0; c < 0x110000; ++c) {
    // Surrogates have no valid UTF-8 form.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string bytes = "a";  // something before, so stepping back has room
    appendUTF8(bytes, c);
    // The counter grows only on a mismatch; the first ten are printed and the total is checked
    // after the loop.
    if (SearchText::isWordCharacter(bytes.size(), bytes) != word[c] && ++mismatches <= 10)
      ADD_FAILURE() << std::hex << "U+" << static_cast<unsigned long>(c) << " expected " << word[c];
  }
  EXPECT_EQ(mismatches, 0u);
}

}  // namespace search_text_tests
}  // namespace ondrel
