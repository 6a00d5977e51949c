#include "OndrelCore/Playlist/PlaylistFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "Platform/Foundation/Text.h"

namespace ondrel {
namespace {

const std::string kFixtures = std::string(ONDREL_TEST_FIXTURES) + "/playlists";

URL fixture(const std::string& name) { return URL::fileURL(kFixtures + "/" + name); }

struct Expected {
  std::string path;
  std::optional<std::string> title;
  std::optional<double> duration;
};

void expectEntries(const std::vector<PlaylistEntry>& actual, const std::vector<Expected>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    EXPECT_TRUE(actual[i].url.isFileURL());
    EXPECT_EQ(actual[i].url.path(), expected[i].path);
    EXPECT_EQ(actual[i].title, expected[i].title);
    EXPECT_EQ(actual[i].duration, expected[i].duration);
  }
}

TEST(PlaylistFileTests, ReadsExtinfVariantsWithByteOrderMarkAndCRLF) {
  expectEntries(PlaylistFile::read(fixture("extinf-crlf.m3u8")),
                {{kFixtures + "/Song.mp3", "Artist - Title", 123},
                 {"/Music/stream.mp3", "Stream", std::nullopt},
                 {"/Music/leading.mp3", " Title", 123},
                 {"/Music/padded.mp3", "Title", 123},
                 {"/Music/nothing.mp3", std::nullopt, std::nullopt},
                 {"/Music/noTitle.mp3", std::nullopt, 123},
                 {"/Music/noTitleComma.mp3", std::nullopt, 123},
                 {"/Music/attrs.mp3", "Name", std::nullopt},
                 {"/Music/commas.mp3", "Crosby, Stills, Nash & Young - Suite", 245},
                 {"/Music/lower.mp3", "A", 10},
                 {"/Music/second.mp3", "Second", 2},
                 {"/Music/kept.mp3", "Kept", 3},
                 {"/Music/plain.mp3", std::nullopt, std::nullopt}});
}

TEST(PlaylistFileTests, SplitsEveryKindOfLineEndAndTrimsBlanks) {
  // CR, LF, CR LF, U+2028, U+2029 and U+0085 all end a line; tabs and no-break spaces are trimmed.
  expectEntries(PlaylistFile::read(fixture("line-ends.m3u")),
                {{"/M/one.mp3", "One", 1},
                 {"/M/two.mp3", "Two", 2},
                 {"/M/three.mp3", "Thr\u00e9e", 3},
                 {"/M/four.mp3", std::nullopt, std::nullopt}});
}

TEST(PlaylistFileTests, ReadsWindows1252AndResolvesBackslashesAndDotSegments) {
  const std::string parent = std::string(ONDREL_TEST_FIXTURES);
  expectEntries(PlaylistFile::read(fixture("windows-1252.m3u")),
                {{parent + "/Other/a.mp3", "Caf\u00e9 \u2019Ol\u00e9\u2019 \u20ac", 200},
                 {kFixtures + "/Disc 1/b.mp3", std::nullopt, std::nullopt},
                 {kFixtures + "/c.mp3", std::nullopt, std::nullopt},
                 {kFixtures + "/d.mp3", std::nullopt, std::nullopt},
                 {kFixtures + "/C:/Music/e.mp3", std::nullopt, std::nullopt},
                 {"//server/share/f.mp3", std::nullopt, std::nullopt}});
}

TEST(PlaylistFileTests, KeepsFileURLsAndDropsEveryOtherScheme) {
  // The web line still clears the pending "#EXTINF" information.
  expectEntries(PlaylistFile::read(fixture("schemes.m3u8")),
                {{"/Music/a.mp3", std::nullopt, std::nullopt},
                 {"/Music/with space\u00e9.mp3", std::nullopt, std::nullopt},
                 {"/Music/after-web.mp3", std::nullopt, std::nullopt},
                 {"/Music/odd://name.mp3", std::nullopt, std::nullopt}});
}

TEST(PlaylistFileTests, ReadsPLSWithGapsRepeatedKeysAndBadNumbers) {
  expectEntries(PlaylistFile::read(fixture("gaps.pls")),
                {{"/Music/negative.mp3", std::nullopt, std::nullopt},
                 {kFixtures + "/a.mp3", "A", std::nullopt},
                 {kFixtures + "/b.mp3", std::nullopt, 200},
                 {"/Music/g.mp3", "New = Title", std::nullopt},
                 {"/Music/j.mp3", std::nullopt, 100},
                 {"/Music/k.mp3", std::nullopt, std::nullopt}});
  EXPECT_TRUE(PlaylistFile::read(fixture("count-only.pls")).empty());
}

TEST(PlaylistFileTests, OtherExtensionsReadAsM3UAndUndecodableBytesGiveNothing) {
  expectEntries(PlaylistFile::read(fixture("plain-list.txt")),
                {{"/Music/a.mp3", std::nullopt, std::nullopt}, {"/Music/b.mp3", "Five", 5}});
  EXPECT_TRUE(PlaylistFile::read(fixture("undecodable.m3u")).empty());
}

TEST(PlaylistFileTests, UnreadableFileThrowsTheReadingError) {
  try {
    PlaylistFile::read(fixture("missing.m3u"));
    FAIL() << "no error";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(std::string(error.what()).rfind("open: ", 0), 0u) << error.what();
  }
  EXPECT_THROW(PlaylistFile::read(URL::fileURL(kFixtures)), std::system_error);  // a folder
}

TEST(PlaylistFileTests, ParsesDurationForms) {
  const URL base = URL::fileURL("/B/");
  struct Case {
    const char* extinf;
    std::optional<double> duration;
  } cases[] = {{"0x10", 16}, {"1e2", 100}, {"+5", 5}, {"2.5", 2.5}, {"-0.5", std::nullopt},
               {"nan", std::nullopt}, {"12abc", std::nullopt}, {"", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extinf);
    const auto entries = PlaylistFile::parseM3U(std::string("#EXTINF:") + c.extinf + ",T\na.mp3\n", base);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].duration, c.duration);
  }
  // "inf" is a number of seconds to the reader; the writer must not fail on it.
  auto inf = PlaylistFile::parsePLS("File1=a.mp3\nLength1=INF\n", base);
  ASSERT_EQ(inf.size(), 1u);
  EXPECT_TRUE(inf[0].duration && std::isinf(*inf[0].duration));
}

TEST(PlaylistFileTests, PLSKeyForms) {
  const URL base = URL::fileURL("/B/");
  for (const char* line : {"File1=a.mp3", "FILE1=a.mp3", "file1 = a.mp3", "\tFile01=a.mp3 ", "=File1=a.mp3"}) {
    SCOPED_TRACE(line);
    const auto entries = PlaylistFile::parsePLS(std::string("[playlist]\n") + line + "\n", base);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].url.path(), "/B/a.mp3");
  }
  for (const char* line : {"File 1=a.mp3", "Filex=a.mp3", "File=a.mp3", "File1=",
                           "File99999999999999999999=a.mp3"}) {
    SCOPED_TRACE(line);
    EXPECT_TRUE(PlaylistFile::parsePLS(std::string(line) + "\n", base).empty());
  }
  // A value that is only blanks names no file (it would be the playlist's own folder).
  EXPECT_TRUE(PlaylistFile::parsePLS("File1=  \n", base).empty());
}

TEST(PlaylistFileTests, IsPlaylistLooksAtTheExtensionOnly) {
  struct Case {
    const char* path;
    bool playlist;
  } cases[] = {{"/x/Mix.M3U8", true}, {"/x/x.PLS", true}, {"/x/a.m3u", true},
               {"/x/x.m3u.bak", false}, {"/x/name", false}, {"/x/a.mp3", false}};
  for (const Case& c : cases) EXPECT_EQ(PlaylistFile::isPlaylist(URL::fileURL(c.path)), c.playlist) << c.path;
  EXPECT_EQ(PlaylistFile::extensions, (std::set<std::string>{"m3u", "m3u8", "pls"}));
}

TEST(PlaylistFileTests, EntryMakesItemsWithFreshIdentities) {
  const PlaylistEntry entry(URL::fileURL("/M/a.mp3"), "A", 12.5);
  const PlaylistItem first = entry.item();
  const PlaylistItem second = entry.item();
  EXPECT_NE(first.id(), second.id());
  EXPECT_EQ(first.url(), entry.url);
  EXPECT_EQ(first.title, entry.title);
  EXPECT_EQ(first.duration, entry.duration);
}

}  // namespace
}  // namespace ondrel
