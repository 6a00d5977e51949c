/*
 * Checks counting and cutting text by the characters a reader sees, and the removal of accents.
 */
#include "Platform/Foundation/SkinText.h"

#include <gtest/gtest.h>

namespace ondrel {
namespace {

TEST(SkinTextTest, CharactersAreWhatPeopleSee) {
  struct Case {
    const char* text;
    std::size_t count;
  };
  // A line break of two characters counts once, so "a\r\nb" gives 3, and a pair of regional
  // indicators is one flag.
  for (Case c : {Case{"", 0}, Case{"abc", 3}, Case{"a\r\nb", 3}, Case{"e\u0301x", 2},
                 Case{"\U0001F1EB\U0001F1F7", 1}, Case{"\u00FC\u00FC", 2}, Case{"\u4E2D\u6587", 2},
                 Case{"a\xFF" "b", 3}}) {
    EXPECT_EQ(skintext::characterCount(c.text), c.count) << c.text;
  }
  // Two characters here are three code points, as the accent stays with its base.
  EXPECT_EQ(skintext::characterPrefix("e\u0301xyz", 2), "e\u0301x");
  EXPECT_EQ(skintext::characterPrefix("abc", 5), "abc");
  EXPECT_EQ(skintext::characterPrefix("abc", 0), "");
}

TEST(SkinTextTest, FoldingDiacritics) {
  EXPECT_EQ(skintext::foldingDiacritics("\u00E9"), "e");
  EXPECT_EQ(skintext::foldingDiacritics("\u00C5ngstr\u00F6m"), "Angstrom");
  EXPECT_EQ(skintext::foldingDiacritics("\u00F8"), "\u00F8");  // no decomposition
  EXPECT_EQ(skintext::foldingDiacritics("abc"), "abc");
}

}  // namespace
}  // namespace ondrel
