/*
 * Checks the library's text rules against tables of worked cases: which files are left out and
 * why, how a path leads to its folder, album folder and disc number, and how two names sort. The
 * table loops stream the row's name or input into the failure message, so a failing row can be
 * told from its neighbours. No file or database is touched, and the tests share no state, so they
 * can run in any order.
 */
#include "OndrelCore/Library/LibraryRules.h"

#include <gtest/gtest.h>

namespace ondrel {
namespace {

namespace Rules = LibraryRules;
using Rules::LeftOut;

// An absent text and an empty one are different inputs: nullopt leaves the field unset, while ""
// sets it and counts as present.
TrackTags tags(std::optional<std::string> title, std::optional<std::string> artist, std::optional<std::string> album,
               std::optional<std::string> albumArtist) {
  TrackTags t;
  t.title = std::move(title);
  t.artist = std::move(artist);
  t.album = std::move(album);
  t.albumArtist = std::move(albumArtist);
  return t;
}

TEST(LibraryRules, LeftOutCases) {
  TrackTags numbersOnly;
  numbersOnly.trackNumber = 3;
  numbersOnly.year = 1999;
  numbersOnly.discNumber = 1;
  numbersOnly.compilation = true;
  numbersOnly.duration = 200;
  numbersOnly.artwork = "img";
  // Serves two columns: as an argument of tags() it leaves a text out, and as the last value of a
  // row it means that the file is kept.
  const auto no = std::nullopt;
  struct Case {
    const char* name;
    std::optional<TrackTags> tags;
    std::optional<LeftOut> reason;
  };
  // Absent tags are unreadable, while present tags without any of the four texts are noTags,
  // whatever numbers or artwork they hold. Once there is a text, an artist is needed: the artist
  // itself, or an album artist that is not one of the "various" forms. Those match in any letter
  // case but are not trimmed, so " Various Artists" passes as a name.
  const std::vector<Case> cases{
      {"unreadable", std::nullopt, LeftOut::unreadable},
      {"empty tags", TrackTags{}, LeftOut::noTags},
      {"numbers, flag, duration and art only", numbersOnly, LeftOut::noTags},
      {"title alone", tags("T", no, no, no), LeftOut::noArtist},
      {"album alone", tags(no, no, "A", no), LeftOut::noArtist},
      {"various artists as album artist", tags("T", no, "A", "Various Artists"), LeftOut::noArtist},
      {"VA", tags(no, no, no, "VA"), LeftOut::noArtist},
      {"v.a.", tags(no, no, no, "V.A."), LeftOut::noArtist},
      {"varios artistas", tags(no, no, no, "VARIOS ARTISTAS"), LeftOut::noArtist},
      {"various with a leading blank serves as artist", tags(no, no, no, " Various Artists"), no},
      {"album artist serves as artist", tags(no, no, no, "Queen"), no},
      {"artist, nothing else", tags(no, "Queen", no, no), no},
      {"artist beside a various album artist", tags(no, "Queen", no, "VA"), no},
      {"empty artist text is present", tags(no, "", no, no), no},
  };
  for (const Case& c : cases) EXPECT_EQ(Rules::leftOut(c.tags), c.reason) << c.name;
}

TEST(LibraryRules, LeftOutTextForms) {
  for (LeftOut reason : {LeftOut::noTags, LeftOut::noArtist, LeftOut::unreadable})
    EXPECT_EQ(Rules::leftOutFromRawValue(Rules::rawValue(reason)), reason);
  // The spellings are pinned one by one, because the round trip above would still pass if both
  // directions changed together.
  EXPECT_EQ(Rules::rawValue(LeftOut::noTags), "no-tags");
  EXPECT_EQ(Rules::rawValue(LeftOut::noArtist), "no-artist");
  EXPECT_EQ(Rules::rawValue(LeftOut::unreadable), "unreadable");
  // The lookup is exact: another case, an underscore, a trailing blank or the enumerator's own
  // name gives nothing.
  for (const char* text : {"", "No-Tags", "no_tags", "unreadable ", "noTags"})
    EXPECT_EQ(Rules::leftOutFromRawValue(text), std::nullopt) << text;
}

TEST(LibraryRules, VariousArtistsSearchForms) {
  EXPECT_EQ(Rules::variousArtistsTags(),
            (std::set<std::string>{"various artists", "various", "va", "v.a.", "varios", "varios artistas"}));
}

TEST(LibraryRules, ParentAndAlbumFolder) {
  // The cut is at the last slash, so "a/" gives "a", and both "/x" and a bare name give the empty
  // folder.
  const std::vector<std::pair<std::string, std::string>> parents{
      {"x.mp3", ""}, {"a/b/c.mp3", "a/b"}, {"a/", "a"}, {"", ""}, {"/x", ""}};
  for (const auto& [path, folder] : parents) EXPECT_EQ(Rules::parent(path), folder) << path;
  // A disc folder is stepped over: "Artist/Album/CD1/01.mp3" lies in "Artist/Album/CD1", whose
  // last part names a disc, so the album is "Artist/Album". CD1 and CD2 thereby meet in one album.
  const std::vector<std::pair<std::string, std::string>> albums{{"Artist/Album/CD1/01.mp3", "Artist/Album"},
                                                                {"Artist/Album/CD2/01.mp3", "Artist/Album"},
                                                                {"CD1/01.mp3", ""},
                                                                {"Artist/Album/01.mp3", "Artist/Album"},
                                                                {"01.mp3", ""}};
  for (const auto& [path, folder] : albums) EXPECT_EQ(Rules::albumFolder(path), folder) << path;
  EXPECT_EQ(Rules::folderDisc("Artist/Album/Disc 2/01.mp3"), 2);
  EXPECT_EQ(Rules::folderDisc("Artist/Album/01.mp3"), std::nullopt);
}

TEST(LibraryRules, DiscFolderNames) {
  const std::optional<int> none;
  // Only the last path part counts. It may open with one bracket, then needs cd, disc or disk in
  // any case, optional separators and one to three digits not followed by a letter, digit or
  // underscore. Zero is a disc number, distinct from none. In the last row the 24-byte limit falls
  // between the digits, so "12" reads as 1.
  const std::vector<std::pair<std::string, std::optional<int>>> cases{
      {"CD1", 1},
      {"cd 2", 2},
      {"Disc 3", 3},
      {"disk-04", 4},
      {"DISC_5", 5},
      {"(Disc 2)", 2},
      {"[CD 1]", 1},
      {"Disc 1 - Live", 1},
      {"CD2 (Bonus)", 2},
      {"cD.-_ 6", 6},
      {"CD 0", 0},
      {"Disc 007", 7},
      {"CD 999", 999},
      {"Music/Album/CD2", 2},
      {"CD2\xC3\xA9", 2},  // bytes above 0x7F are no letters
      {"CD", none},
      {"CD ", none},
      {"(", none},
      {"[", none},
      {"", none},
      {"Music/CD2/Album", none},
      {"Discs 2", none},
      {"Discography 1", none},
      {"A CD1", none},
      {" CD1", none},
      {"CD 1234", none},
      {"Disc 1000", none},
      {"CD 12a", none},
      {"CD1_extra", none},
      {"Disc One", none},
      {"((CD1", none},
      {"Dis", none},
      // Only the first 24 bytes count.
      {"CD----------------------1", none},   // the digit is byte 25
      {"CD---------------------1", 1},       // the digit is byte 24
      {"CD--------------------12x", 12},     // digits end at byte 24; the letter after is not seen
      {"CD---------------------12", 1},
  };
  for (const auto& [name, disc] : cases) EXPECT_EQ(Rules::disc(name), disc) << name;
}

TEST(LibraryRules, NaturalOrder) {
  const std::optional<bool> none;
  struct Case {
    std::string a, b;
    std::optional<bool> order;
  };
  // True means a comes first, false that b does, and an empty result is a tie. Digit runs compare
  // by value with leading zeros ignored: in "x 2 b" and "x 02 c" the numbers are equal, so b
  // before c decides. The 30-digit rows exceed a 64-bit integer, so values must not be compared
  // through one.
  const std::vector<Case> cases{
      {"track2", "track10", true},
      {"track10", "track9", false},
      {"a01", "a1", none},
      {"abc", "abcd", true},
      {"abcd", "abc", false},
      {"", "a", true},
      {"", "", none},
      {"same", "same", none},
      {"x 2 b", "x 02 c", true},
      {"x 007", "x 7", none},
      {"a00", "a", false},
      {"a0", "a00", none},
      {"b", "a", false},
      {"\xC3\xA9", "z", false},  // unsigned bytes
      {"99", "100", true},
      {"123456789012345678901234567890", "123456789012345678901234567891", true},
      {"2a", "2", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Rules::naturalOrder(c.a, c.b), c.order) << c.a << " | " << c.b;
    // A decided order must turn round when the names are swapped.
    if (c.order) {
      EXPECT_EQ(Rules::naturalOrder(c.b, c.a), !*c.order) << c.b << " | " << c.a;
    }
  }
  // Natural precedence breaks a tie by byte order.
  EXPECT_TRUE(Rules::naturallyPrecedes("a01", "a1"));
  // At the first difference "0" is a lower byte than "1", so "a01" goes first.
  EXPECT_FALSE(Rules::naturallyPrecedes("a1", "a01"));
  // A name never precedes itself, which a sort needs from its comparison.
  EXPECT_FALSE(Rules::naturallyPrecedes("a1", "a1"));
  EXPECT_TRUE(Rules::naturallyPrecedes("track2", "track10"));
}

}  // namespace
}  // namespace ondrel
