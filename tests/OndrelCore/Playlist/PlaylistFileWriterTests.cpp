/*
 * Checks the text that PlaylistFile::m3u writes for a list of items, both byte for byte and by
 * feeding it back through PlaylistFile::read. The round trip uses a real temporary file that
 * readBack creates and deletes, so the tests share no state. Together they pin one rule: an item
 * takes one #EXTINF row and one location row, whatever characters its title or path holds, and the
 * location reads back to the same place whether it was written plainly or as a file URL.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "OndrelCore/Playlist/PlaylistFile.h"
#include "Platform/Foundation/Text.h"

namespace ondrel {
namespace playlist_file_writer_tests {

// A missing title (nullopt) and an empty one are different inputs: the first makes the writer take
// the title from the file name, the second leaves it blank.
PlaylistItem item(const std::string& path, std::optional<std::string> title = std::nullopt,
                  std::optional<double> duration = std::nullopt) {
  return PlaylistItem(URL::fileURL(path), std::move(title), duration);
}

// Writes the text to a fresh file and reads it back through the reader.
std::vector<PlaylistEntry> readBack(const std::string& text) {
  // mkdtemp replaces the X's in place, so the template must be a writable array.
  char dir[] = "/tmp/ondrel-m3u-XXXXXX";
  // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
  EXPECT_NE(::mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/playlist.m3u8";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the reader opens the file.
  std::ofstream(path, std::ios::binary) << text;
  auto entries = PlaylistFile::read(URL::fileURL(path));
  std::filesystem::remove_all(dir);
  return entries;
}

std::size_t rows(const std::string& text) {
  std::size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

TEST(PlaylistFileWriterTests, WritesExtendedM3UByteExactly) {
  EXPECT_EQ(PlaylistFile::m3u({item("/M/a.mp3", "A", 215.5), item("/M/b.flac")}),
            "#EXTM3U\n#EXTINF:216,A\n/M/a.mp3\n#EXTINF:-1,b\n/M/b.flac\n");
  EXPECT_EQ(PlaylistFile::m3u({}), "#EXTM3U\n");
  // An empty title stays empty; accents and commas are written as they are.
  EXPECT_EQ(PlaylistFile::m3u({item("/M/Song 01.flac", ""), item("/M/Caf\u00e9.mp3", "x, y", 2.4)}),
            "#EXTM3U\n#EXTINF:-1,\n/M/Song 01.flac\n#EXTINF:2,x, y\n/M/Caf\u00e9.mp3\n");
}

TEST(PlaylistFileWriterTests, RoundsDurationsAndWritesUnknownForNonIntegers) {
  const double inf = std::numeric_limits<double>::infinity();
  // Halves round away from zero (-2.5 gives -3) and large values are written without an exponent.
  // Infinities, NaN and finite values beyond a 64-bit integer, such as 1e30, become -1, the same
  // as an unknown duration.
  struct Case {
    double seconds;
    const char* written;
  } cases[] = {{215.5, "216"}, {2.4, "2"}, {-2.5, "-3"}, {0.49, "0"}, {1e15, "1000000000000000"},
               {inf, "-1"}, {-inf, "-1"}, {std::nan(""), "-1"}, {1e30, "-1"}, {-1e30, "-1"}};
  for (const Case& c : cases) {
    EXPECT_EQ(PlaylistFile::m3u({item("/a.mp3", "T", c.seconds)}),
              std::string("#EXTM3U\n#EXTINF:") + c.written + ",T\n/a.mp3\n")
        << c.seconds;
  }
}

TEST(PlaylistFileWriterTests, LineBreaksInTitlesAndPathsNeverAddRows) {
  // The "\r\n" pair becomes one space and each other break a space of its own, so the expected
  // title ends in two: one for \x0b, one for \x0c.
  const std::vector<PlaylistItem> items = {
      item("/M/a.mp3", "Evil\n/etc/passwd\r\n#EXTINF:1,x\rY\u2028Z\u2029W\u0085V\x0b\x0c"),
      item("/M/new\nline.mp3", "T", 10),
      item("/M/sep\u2028line.mp3"),
      item("/M/last.mp3", "Last", 3)};
  const std::string text = PlaylistFile::m3u(items);
  // One header row and two rows per item: 1 + 2 * 4 = 9.
  EXPECT_EQ(rows(text), 1 + 2 * items.size());
  EXPECT_NE(text.find("#EXTINF:-1,Evil /etc/passwd #EXTINF:1,x Y Z W V  \n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nfile:///M/new%0Aline.mp3\n"), std::string::npos) << text;

  const auto entries = readBack(text);
  ASSERT_EQ(entries.size(), items.size());
  for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(entries[i].url, items[i].url()) << i;
  // A title taken from a file name with a line break stays on its row too.
  EXPECT_EQ(entries[2].title, "sep line");
}

TEST(PlaylistFileWriterTests, PathsThatAreNotUTF8TravelAsFileURLs) {
  const std::string latin1 = "/M/\xE9t\xE9.mp3";  // not UTF-8
  const std::vector<PlaylistItem> items = {item("/M/Caf\u00e9 \u00e0 Par\u00eds.mp3", "\u00c9t\u00e9", 61.4),
                                           item(latin1, std::nullopt, 100.5),
                                           item("/M/\u65e5\u672c.flac")};
  const std::string text = PlaylistFile::m3u(items);
  EXPECT_TRUE(isValidUTF8(text));
  EXPECT_NE(text.find("\n/M/Caf\u00e9 \u00e0 Par\u00eds.mp3\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nfile:///M/%E9t%E9.mp3\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n/M/\u65e5\u672c.flac\n"), std::string::npos) << text;

  const auto entries = readBack(text);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].url, items[0].url());
  EXPECT_EQ(entries[0].title, "\u00c9t\u00e9");  // the other rows keep their accents
  EXPECT_EQ(entries[0].duration, 61);
  EXPECT_EQ(entries[1].url.path(), latin1);
  // 100.5 was rounded to 101 when written; the fraction is lost in the file.
  EXPECT_EQ(entries[1].duration, 101);
  EXPECT_EQ(entries[2].title, "\u65e5\u672c");
  EXPECT_EQ(entries[2].duration, std::nullopt);
}

TEST(PlaylistFileWriterTests, WrittenFileReadsBackToTheSameLocations) {
  // Paths the plain form would change on reading (backslashes, blanks at the end, "%", "#", "://")
  // come back unchanged.
  const std::vector<PlaylistItem> items = {
      item("/M/AC\\DC.mp3", "x", 1),          item("/M/trailing .mp3 ", "y", 2),
      item("/M/tab\t.mp3\t"),                 item("/M/100%25 #1.mp3"),
      item("/M/odd://name.mp3", "z"),         item("/M/a.mp3"),
      item("/M/a.mp3", "duplicate", 0.5),     item("/M/nbsp\u00a0", "w")};
  const auto entries = readBack(PlaylistFile::m3u(items));
  // Rows 5 and 6 share a path, so this also shows that repeated locations are not merged.
  ASSERT_EQ(entries.size(), items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(entries[i].url, items[i].url());
    if (items[i].duration)
      EXPECT_EQ(entries[i].duration, std::round(*items[i].duration));
    else
      EXPECT_EQ(entries[i].duration, std::nullopt);
  }
  EXPECT_EQ(entries[5].title, "a");  // written without title: the file name without extension
}

}  // namespace playlist_file_writer_tests
}  // namespace ondrel
