#include "Platform/Foundation/Collation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace ondrel {
namespace {

class CollationTest : public ::testing::Test {
 protected:
  void SetUp() override { setCollationLocale("en_US"); }
};

int sign(int v) { return (v > 0) - (v < 0); }

TEST_F(CollationTest, OrdersLikeAFileManager) {
  // Each pair: the first goes before the second.
  const std::pair<const char*, const char*> ordered[] = {
      {"Track 2.mp3", "Track 10.mp3"},        // digit runs by value
      {"x9", "x010"},
      {"Disc 1/Track 9", "Disc 1/Track 10"},
      {"apple", "Banana"},                    // case does not lead
      {"Apple", "banana"},
      {"abc", "ABD"},
      {"/M/b.mp3", "/M/Sub/a.mp3"},           // full paths interleave by name
      {"a c", "ab"},                          // space and punctuation count (they sort before letters)
      {"a-c", "ab"},
      {"(a)", "a"},
      {"resume", "r\xC3\xA9sum\xC3\xA9"},     // accents count after the letters
      {"r\xC3\xA9sum\xC3\xA9", "resumes"},
      {"e", "\xC3\xA9"},
      {"\xC3\xA9", "f"},
      {"\xEF\xBC\xA1" "b", "ac"},             // full-width Ａ is an A
      {"", "a"},
  };
  for (auto [a, b] : ordered) {
    EXPECT_EQ(localizedStandardCompare(a, b), -1) << a << " < " << b;
    EXPECT_EQ(localizedStandardCompare(b, a), 1) << b << " > " << a;
  }
}

TEST_F(CollationTest, OnlyIdenticalTextsCompareEqual) {
  EXPECT_EQ(localizedStandardCompare("Same", "Same"), 0);
  const std::pair<const char*, const char*> distinct[] = {
      {"a", "A"},                                   // case only
      {"a", "\xEF\xBD\x81"},                        // width only
      {"x1", "x01"},                                // same number
      {"caf\xC3\xA9", "cafe\xCC\x81"},              // canonically equivalent
      {"a\xFF", "a\xFE"},                           // invalid bytes
  };
  for (auto [a, b] : distinct) {
    int ab = localizedStandardCompare(a, b);
    EXPECT_NE(ab, 0) << a << " vs " << b;
    EXPECT_EQ(localizedStandardCompare(b, a), -ab) << a << " vs " << b;
  }
}

TEST_F(CollationTest, CollatorAndSortKeysAgreeWithTheComparison) {
  std::vector<std::string> texts = {"Track 10", "track 2", "Track 2", "TRACK 2", "Tráck 1", "a", "A", "",
                                    "\xEF\xBC\xA1", "a-b", "ab", "x01", "x1", "caf\xC3\xA9", "cafe\xCC\x81",
                                    "Zebra", "\xC3\x85ngstr\xC3\xB6m", "bad\xFF", "10", "9", "\xE6\x97\xA5\xE6\x9C\xAC"};
  StandardCollator collator;
  for (const std::string& a : texts) {
    for (const std::string& b : texts) {
      int expected = localizedStandardCompare(a, b);
      EXPECT_EQ(collator.compare(a, b), expected) << a << " vs " << b;
      EXPECT_EQ(sign(collator.sortKey(a).compare(collator.sortKey(b))), expected) << a << " vs " << b;
    }
  }
  auto byCompare = texts, byKey = texts;
  std::sort(byCompare.begin(), byCompare.end(),
            [](const std::string& a, const std::string& b) { return localizedStandardCompare(a, b) < 0; });
  std::sort(byKey.begin(), byKey.end(), [&](const std::string& a, const std::string& b) {
    return collator.sortKey(a) < collator.sortKey(b);
  });
  EXPECT_EQ(byCompare, byKey);
}

TEST_F(CollationTest, LocaleChangesReachEveryThread) {
  // Swedish orders "ö" after "z"; English beside "o".
  const char* oUmlaut = "\xC3\xB6";
  EXPECT_EQ(localizedStandardCompare(oUmlaut, "z"), -1);
  setCollationLocale("sv_SE");
  EXPECT_EQ(localizedStandardCompare(oUmlaut, "z"), 1);
  int onOtherThread = 0;
  std::thread([&] { onOtherThread = localizedStandardCompare(oUmlaut, "z"); }).join();
  EXPECT_EQ(onOtherThread, 1);
  StandardCollator swedish;
  EXPECT_EQ(swedish.compare(oUmlaut, "z"), 1);
}

TEST(SearchFoldTest, FoldsCaseDiacriticsAndWidth) {
  struct Case {
    const char* text;
    const char* folded;
  };
  const Case cases[] = {
      {"Hello, World!", "hello, world!"},                 // ASCII: lower-cased, punctuation stays
      {"\xC3\xA9", "e"},                                  // é
      {"\xC3\x89T\xC3\x89", "ete"},                       // ÉTÉ
      {"e\xCC\x81", "e"},                                 // decomposed é
      {"\xC3\x9F", "ss"},                                 // ß
      {"STRA\xE1\xBA\x9E" "E", "strasse"},                // capital ẞ
      {"\xEF\xBC\xA1", "a"},                              // full-width Ａ
      {"\xEF\xBD\x81\xEF\xBC\x91", "a1"},                 // full-width ａ１
      {"\xEF\xAC\x81", "\xEF\xAC\x81"},                   // ﬁ stays
      {"\xC3\xB8", "\xC3\xB8"},                           // ø stays
      {"\xC3\x98", "\xC3\xB8"},                           // Ø folds to ø
      {"\xC5\x93", "\xC5\x93"},                           // œ stays
      {"Bj\xC3\xB6rk Gu\xC3\xB0mundsd\xC3\xB3ttir", "bjork gu\xC3\xB0mundsdottir"},
      {"\xCE\x86\xCE\xA3\xCE\xA3\xCE\x9F\xCF\x82", "\xCE\xB1\xCF\x83\xCF\x83\xCE\xBF\xCF\x83"},  // Greek, final sigma
      {"\xC4\xB0", "i"},                                  // İ: dot above is a mark
      {"\xEF\xBD\xB6\xEF\xBE\x9E", "\xE3\x82\xAC"},       // half-width ｶﾞ -> ガ
      {"\xE3\x82\xAC", "\xE3\x82\xAB"},                   // ガ loses its voicing mark (a nonspacing mark)
      {"\xE2\x91\xA0", "\xE2\x91\xA0"},                   // circled digit one stays
      {"\xCC\x81", ""},                                   // a lone combining accent vanishes
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},                 // invalid byte -> U+FFFD
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(searchFold(c.text), c.folded) << c.text;
}

}  // namespace
}  // namespace ondrel
