#include "Platform/Foundation/Text.h"

#include <gtest/gtest.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace ondrel {
namespace {

using Pieces = std::vector<std::string>;

bool isSpaceWithoutNoexcept(char32_t c) { return c == U' '; }

TEST(TextTest, ValidatesUTF8) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"caf\xC3\xA9", true},
      {"\xF0\x9F\x8E\xB5", true},       // U+1F3B5
      {"\xEF\xBB\xBFx", true},          // byte-order mark
      {"\xF4\x8F\xBF\xBF", true},       // U+10FFFF
      {"caf\xE9", false},               // Latin-1 byte
      {"\xC0\xAF", false},              // overlong "/"
      {"\xE0\x80\xAF", false},          // overlong
      {"\xED\xA0\x80", false},          // surrogate D800
      {"\xF4\x90\x80\x80", false},      // above U+10FFFF
      {"\xC3", false},                  // truncated
      {"\xE2\x82", false},              // truncated
      {"\x80", false},                  // lone continuation
      {"\xFF", false},
      {std::string("a\0b", 3), true},   // NUL is a character
  };
  for (const Case& c : cases) EXPECT_EQ(isValidUTF8(c.bytes), c.valid) << ::testing::PrintToString(c.bytes);
}

TEST(TextTest, DecodesUserTextAsUTF16UTF8ElseWindows1252WithoutItsMark) {
  struct Case {
    std::string bytes;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"caf\xE9", "caf\xC3\xA9"},                               // é in Windows-1252
      {"\x80 \x9F \x8A", "\xE2\x82\xAC \xC5\xB8 \xC5\xA0"},      // € Ÿ Š
      {"\x93quoted\x94", "\xE2\x80\x9Cquoted\xE2\x80\x9D"},
      {"\xA0\xFF", "\xC2\xA0\xC3\xBF"},
      {"\xEF\xBB\xBF#EXTM3U", "#EXTM3U"},                      // one leading mark is dropped
      {"\xEF\xBB\xBF\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},            // ... only one
      {"x\xEF\xBB\xBF", "x\xEF\xBB\xBF"},                          // ... only at the start
      {"\xEF\xBB\xBF" "caf\xE9", "caf\xC3\xA9"},                  // before Windows-1252 too
      {std::string("\xFF\xFE" "1\0,\0\xE9\0\x3C\xD8\xB5\xDF", 12), "1,\xC3\xA9\xF0\x9F\x8E\xB5"},  // UTF-16LE
      {std::string("\xFE\xFF\0" "1\0,\0\xE9", 8), "1,\xC3\xA9"},                       // UTF-16BE
      {std::string("\xFF\xFE" "1\0\x3D\xD8", 6), "\xC3\xBF\xC3\xBE" "1" + std::string(1, '\0') + "=\xC3\x98"},  // unpaired: Windows-1252
      {"bad \x81", std::nullopt},
      {"bad \x8D", std::nullopt},
      {"bad \x8F", std::nullopt},
      {"bad \x90", std::nullopt},
      {"bad \x9D", std::nullopt},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(decodeUserText(c.bytes), c.text) << ::testing::PrintToString(c.bytes);
}

TEST(TextTest, RepairReplacesEachIllFormedSubpartOnce) {
  const std::string fffd = "\xEF\xBF\xBD";
  EXPECT_EQ(repairUTF8("ok"), "ok");
  EXPECT_EQ(repairUTF8("a\xE9z"), "a" + fffd + "z");
  EXPECT_EQ(repairUTF8("\xE2\x82z"), fffd + "z");           // truncated sequence is one subpart
  EXPECT_EQ(repairUTF8("\xC0\xAF"), fffd + fffd);            // overlong: two bytes, two marks
  EXPECT_EQ(repairUTF8("\xF0\x9F\x8E"), fffd);
  EXPECT_EQ(decodeScalars("a\xC3\xA9\xFF"), (std::u32string{U'a', U'\u00E9', U'\uFFFD'}));
  EXPECT_EQ(encodeUTF8(U"a\u00E9\U0001F3B5"), "a\xC3\xA9\xF0\x9F\x8E\xB5");
  EXPECT_EQ(encodeUTF8(std::u32string{0xD800, 0x110000}), fffd + fffd);
}

// On valid text the cut is the longest prefix within the limit that is itself valid UTF-8, at every
// limit over characters of one to four bytes; bytes that are not UTF-8 are cut at the limit.
TEST(TextTest, CutsAtTheLastWholeCharacterWithinAByteLimit) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5z\xF0\x9F\x8E\xB5";
  for (std::size_t limit = 0; limit <= text.size() + 1; ++limit) {
    std::size_t longestValid = 0;
    for (std::size_t k = 0; k <= std::min(limit, text.size()); ++k) {
      if (isValidUTF8(std::string_view(text).substr(0, k))) longestValid = k;
    }
    EXPECT_EQ(utf8PrefixLength(text, limit), longestValid) << limit;
  }
  struct Case {
    std::string bytes;
    std::size_t limit;
    std::size_t length;
  };
  const std::vector<Case> cases = {
      {"ab\x80\x80\x80\x80\x80", 5, 5},  // a run of stray continuation bytes: cut as it stands
      {"\x80\x80\x80", 2, 2},           // nothing but continuation bytes
      {"abc", 3, 3},
      {"", 0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(utf8PrefixLength(c.bytes, c.limit), c.length) << ::testing::PrintToString(c.bytes);
  EXPECT_EQ(utf8Excerpt("abc", 3), "abc");
  EXPECT_EQ(utf8Excerpt("ab\xC3\xA9", 3), "ab...");
  EXPECT_EQ(utf8Excerpt("abcd", 3), "abc...");
}

// ICU's conversion with substitution follows the same "maximal subpart" rule, so it serves as an
// oracle for random bytes biased towards the interesting lead and continuation bytes.
TEST(TextTest, ValidationAndRepairAgreeWithICU) {
  std::mt19937 random(12345);
  const unsigned char interesting[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2,
                                       0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
  for (int round = 0; round < 20000; ++round) {
    std::string bytes(random() % 8, '\0');
    for (char& b : bytes) b = static_cast<char>(interesting[random() % std::size(interesting)]);
    std::u16string utf16(bytes.size() * 2 + 1, u'\0');
    int32_t length = 0, substitutions = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(utf16.data(), static_cast<int32_t>(utf16.size()), &length, bytes.data(),
                         static_cast<int32_t>(bytes.size()), 0xFFFD, &substitutions, &status);
    ASSERT_TRUE(U_SUCCESS(status));
    utf16.resize(static_cast<std::size_t>(length));
    std::string expected(utf16.size() * 3, '\0');
    int32_t expectedLength = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(expected.data(), static_cast<int32_t>(expected.size()), &expectedLength, utf16.data(), length, &status);
    expected.resize(static_cast<std::size_t>(expectedLength));
    EXPECT_EQ(isValidUTF8(bytes), substitutions == 0) << ::testing::PrintToString(bytes);
    EXPECT_EQ(repairUTF8(bytes), expected) << ::testing::PrintToString(bytes);
  }
}

TEST(TextTest, CharacterClasses) {
  for (char32_t c : {0x0A, 0x0B, 0x0C, 0x0D, 0x85, 0x2028, 0x2029}) EXPECT_TRUE(isNewline(c)) << static_cast<uint32_t>(c);
  for (char32_t c : {0x09, 0x20, 0x0E, 0x2027, 0x202A}) EXPECT_FALSE(isNewline(c)) << static_cast<uint32_t>(c);
  // Tab and the space separators; not line breaks, not U+200B or U+FEFF.
  for (char32_t c : {0x09, 0x20, 0xA0, 0x1680, 0x2000, 0x200A, 0x202F, 0x205F, 0x3000})
    EXPECT_TRUE(isFormatWhitespace(c)) << static_cast<uint32_t>(c);
  for (char32_t c : {0x0A, 0x0B, 0x0D, 0x85, 0x2028, 0x200B, 0xFEFF, 0x41})
    EXPECT_FALSE(isFormatWhitespace(c)) << static_cast<uint32_t>(c);
  for (char32_t c : {0x09, 0x0A, 0x0D, 0x20, 0x85, 0xA0, 0x2028, 0x3000}) EXPECT_TRUE(isUnicodeWhiteSpace(c)) << static_cast<uint32_t>(c);
  for (char32_t c : {0x200B, 0xFEFF, 0x41, 0x1C}) EXPECT_FALSE(isUnicodeWhiteSpace(c)) << static_cast<uint32_t>(c);
}

TEST(TextTest, Trims) {
  EXPECT_EQ(trimWhitespace("\t\xE3\x80\x80 a b \xC2\xA0"), "a b");  // ideographic and no-break spaces
  EXPECT_EQ(trimWhitespace("\na\n"), "\na\n");                        // line breaks are not whitespace
  EXPECT_EQ(trimWhitespaceAndNewlines("\r\n \xE2\x80\xA8 a \x0B"), "a");
  EXPECT_EQ(trimWhitespace("   "), "");
  EXPECT_EQ(trimWhitespace(""), "");
  EXPECT_EQ(trim("\xEF\xBB\xBF#EXTM3U\xEF\xBB\xBF", [](char32_t c) noexcept { return c == 0xFEFF; }), "#EXTM3U");
}

TEST(TextTest, SplitFollowsMaxSplitsAndOmitEmpty) {
  struct Case {
    std::string text;
    char32_t separator;
    std::size_t maxSplits;
    bool omitEmpty;
    Pieces pieces;
  };
  const Case cases[] = {
      // A duration line's rest split at "," once.
      {"123,Artist - Title", U',', 1, true, {"123", "Artist - Title"}},
      {"123, Title, more", U',', 1, true, {"123", " Title, more"}},
      {",Title", U',', 1, true, {"Title"}},        // leading separator makes no piece and no split
      {"123,", U',', 1, true, {"123"}},
      {"123", U',', 1, true, {"123"}},
      {"0 tvg-id=x,Name", U',', 1, true, {"0 tvg-id=x", "Name"}},
      {",,a,,b,c,d", U',', 2, true, {"a", "b", "c,d"}},    // empties do not count towards the maximum
      {"a,,b", U',', 1, true, {"a", ",b"}},         // the rest starts right after the split
      // Key and value split at "=" once.
      {"File1=", U'=', 1, true, {"File1"}},
      {"=File1=a.mp3", U'=', 1, true, {"File1", "a.mp3"}},
      {"font=a=b", U'=', 1, true, {"font", "a=b"}},
      {"==", U'=', 1, true, {}},
      {"", U'=', 1, true, {}},
      {"", U'=', 1, false, {""}},
      // Kind word and number at ":".
      {":t:7", U':', 1, true, {"t", "7"}},
      {"t:", U':', 1, true, {"t"}},
      // Keeping empty pieces.
      {",a,,b,", U',', SIZE_MAX, false, {"", "a", "", "b", ""}},
      {",a,b", U',', 1, false, {"", "a,b"}},
      {"a,b", U',', 0, true, {"a,b"}},
      {"", U',', 0, true, {}},
      // Separators beyond ASCII.
      {"a\xE2\x80\xA2" "b", U'\u2022', SIZE_MAX, true, {"a", "b"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(split(c.text, c.separator, c.maxSplits, c.omitEmpty), c.pieces)
        << ::testing::PrintToString(c.text) << " max " << c.maxSplits << " omit " << c.omitEmpty;
}

TEST(TextTest, SplitsLinesAtEveryNewlineWithCRLFAsOneCharacter) {
  const std::string text = "a\r\nb\nc\rd\xE2\x80\xA8" "e\xC2\x85" "f\x0B" "g\x0Ch";
  EXPECT_EQ(split(text, isNewline), (Pieces{"a", "b", "c", "d", "e", "f", "g", "h"}));
  EXPECT_EQ(split("a\r\n\r\nb\r\n", isNewline, SIZE_MAX, false), (Pieces{"a", "", "b", ""}));
  EXPECT_EQ(split("a\n\r\nb", isNewline, SIZE_MAX, false), (Pieces{"a", "", "b"}));
  EXPECT_EQ(split("a\r\nb\r\nc", isNewline, 1), (Pieces{"a", "b\r\nc"}));
  // A CR LF pair is one character, so it matches a test for either of its scalars.
  EXPECT_EQ(split("a\r\nb", U'\n'), (Pieces{"a", "b"}));
  EXPECT_EQ(split(" a \t b\xE3\x80\x80" "c\n", isUnicodeWhiteSpace), (Pieces{"a", "b", "c"}));
  // Any callable test, captures included.
  const char32_t wanted = U';';
  EXPECT_EQ(split("a;b,c", [wanted](char32_t c) { return c == wanted; }), (Pieces{"a", "b,c"}));
  EXPECT_EQ(trim("xxaxx", [](char32_t c) { return c == U'x'; }), "a");
  EXPECT_EQ(split("a b", isSpaceWithoutNoexcept), (Pieces{"a", "b"}));
  // Invalid bytes never split and stay as they are.
  EXPECT_EQ(split("a\xFF,b", U','), (Pieces{"a\xFF", "b"}));
}

TEST(TextTest, CaseMappingIsLocaleFree) {
  struct Case {
    std::string text, lower, upper;
  };
  const Case cases[] = {
      {"#ExtInf:", "#extinf:", "#EXTINF:"},
      {"Stra\xC3\x9F" "e", "stra\xC3\x9F" "e", "STRASSE"},                          // full mapping ß -> SS
      {"\xC4\xB0stanbul", "i\xCC\x87stanbul", "\xC4\xB0STANBUL"},                   // İ without Turkish rules
      {"\xCE\xA3\xCE\x9F\xCE\xA6\xCE\x99\xCE\x91", "\xCF\x83\xCE\xBF\xCF\x86\xCE\xB9\xCE\xB1",
       "\xCE\xA3\xCE\x9F\xCE\xA6\xCE\x99\xCE\x91"},
      {"\xEF\xAC\x81", "\xEF\xAC\x81", "FI"},                                           // ﬁ
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lowercased(c.text), c.lower) << c.text;
    EXPECT_EQ(uppercased(c.text), c.upper) << c.text;
  }
  EXPECT_EQ(asciiLowercased("AbC\xC3\x89"), "abc\xC3\x89");
  EXPECT_EQ(asciiUppercased("aBc\xC3\xA9"), "ABC\xC3\xA9");
}

TEST(TextTest, Normalises) {
  const std::string composed = "Caf\xC3\xA9", decomposed = "Cafe\xCC\x81";
  EXPECT_EQ(precomposedNFC(decomposed), composed);
  EXPECT_EQ(precomposedNFC(composed), composed);
  EXPECT_EQ(decomposedNFD(composed), decomposed);
  EXPECT_EQ(decomposedNFD("\xEA\xB0\x80"), "\xE1\x84\x80\xE1\x85\xA1");  // Hangul 가
  EXPECT_EQ(precomposedNFC("\xEF\xAC\x81"), "\xEF\xAC\x81");             // compatibility forms stay
  EXPECT_EQ(precomposedNFC("e\xCC\x81\xFF"), "\xC3\xA9\xEF\xBF\xBD");
}

}  // namespace
}  // namespace ondrel
