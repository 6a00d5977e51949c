#include "OndrelTestPaths.h"
#include "OndrelCore/Playlist/PlaylistFile.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "Platform/Audio/AudioFile.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/SavedFiles.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Audio/AudioTestFiles.h"
#include "support/GuardedFifo.h"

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

TEST(PlaylistFileTests, LineEndsSplitAtEveryOffset) {
  // Lines of every length up to 40 bytes, so that each kind of line end falls at every place of
  // the scanner's 16-byte steps, the multi-byte ones across a step's end too.
  const char* ends[] = {"\n", "\r\n", "\r", "\u2028", "\u2029", "\u0085", "\v", "\f"};
  std::string text;
  std::vector<Expected> expected;
  for (std::size_t length = 1; length <= 40; ++length) {
    for (const char* end : ends) {
      std::string path = "/" + std::string(length, 'x');
      path[1 + length / 2] = '\xC3', path.insert(2 + length / 2, "\xA9");  // an accent mid-line
      text += path + end;
      expected.push_back({path, std::nullopt, std::nullopt});
    }
  }
  expectEntries(PlaylistFile::parseM3U(text, URL::fileURL("/")), expected);
}

TEST(PlaylistFileTests, ReadsWindows1252AndResolvesBackslashesAndDotSegments) {
  const std::string parent = std::string(ONDREL_TEST_FIXTURES);
  // The rows before the first Windows-1252 byte are read once, in the same decoding.
  expectEntries(PlaylistFile::read(fixture("windows-1252.m3u")),
                {{"/Music/first.mp3", std::nullopt, std::nullopt},
                 {parent + "/Other/a.mp3", "Caf\u00e9 \u2019Ol\u00e9\u2019 \u20ac", 200},
                 {kFixtures + "/Disc 1/b.mp3", std::nullopt, std::nullopt},
                 {kFixtures + "/c.mp3", std::nullopt, std::nullopt},
                 {kFixtures + "/d.mp3", std::nullopt, std::nullopt},
                 {kFixtures + "/C:/Music/e.mp3", std::nullopt, std::nullopt},
                 {"//server/share/f.mp3", std::nullopt, std::nullopt}});
}

TEST(PlaylistFileTests, KeepsFileURLsAndDropsEveryOtherScheme) {
  // The web line still clears the pending "#EXTINF" information; a file URL of another host is
  // no local file.
  expectEntries(PlaylistFile::read(fixture("schemes.m3u8")),
                {{"/Music/a.mp3", std::nullopt, std::nullopt},
                 {"/Music/with space\u00e9.mp3", std::nullopt, std::nullopt},
                 {"/Music/after-web.mp3", std::nullopt, std::nullopt},
                 {"/Music/local.mp3", std::nullopt, std::nullopt},
                 {"/Music/odd://name.mp3", std::nullopt, std::nullopt}});
}

// No file name holds a zero byte: a plain path with one is left out like a "file:" URL with "%00",
// so that what the autosave writes for an entry reads back as the same entries.
TEST(PlaylistFileTests, APathHoldingAZeroByteIsLeftOut) {
  const std::string text = std::string("#EXTM3U\n/Music/a.mp3\n/Music/b") + '\0' + "c.mp3\nfile:///x%00y.mp3\n/Music/d.mp3\n";
  const auto entries = PlaylistFile::parseM3U(text, URL::fileURL("/tmp/"));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].url.path(), "/Music/a.mp3");
  EXPECT_EQ(entries[1].url.path(), "/Music/d.mp3");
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

TEST(PlaylistFileTests, ReadDecodesLikeUserText) {
  // read() checks UTF-8 while it parses; it must agree with decoding first, byte for byte.
  char dir[] = "/tmp/ondrel-pls-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const URL base = URL::fileURL(std::string(dir) + "/");
  const std::string cases[] = {
      "\xF0\x9F\x8E\xB5 ok",       // a valid four-byte sequence
      "\xED\xA0\x80 surrogate",     // not UTF-8: read as Windows-1252
      "\xF4\x90\x80\x80 too high", "\xC0\xAF overlong", "\xE0\x9F\xBF overlong",
      "\xE2\x82 cut",                "\xC3",  // a sequence cut by the end of the file
      "\xC2\x85 NEL ends a line",    "\x81 undefined in Windows-1252"};
  for (const std::string& title : cases) {
    SCOPED_TRACE(::testing::PrintToString(title));
    for (const char* name : {"t.m3u", "t.pls"}) {
      const bool pls = std::string(name) == "t.pls";
      const std::string bytes = pls ? "[playlist]\nFile1=a.mp3\nTitle1=" + title + "\n"
                                    : "#EXTM3U\n/M/x.mp3\n#EXTINF:1," + title + "\na.mp3\n";
      const std::string path = std::string(dir) + "/" + name;
      std::ofstream(path, std::ios::binary) << bytes;
      const auto decoded = decodeUserText(bytes);
      const auto expected = !decoded ? std::vector<PlaylistEntry>{}
                            : pls    ? PlaylistFile::parsePLS(*decoded, base)
                                     : PlaylistFile::parseM3U(*decoded, base);
      EXPECT_EQ(PlaylistFile::read(URL::fileURL(path)), expected);
    }
  }
  std::filesystem::remove_all(dir);
}

TEST(PlaylistFileTests, AByteOrderMarkOrUTF16ReadsLikeItsText) {
  char dir[] = "/tmp/ondrel-pls-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  auto utf16le = [](std::string_view ascii) {
    std::string bytes = "\xFF\xFE";
    for (char c : ascii) bytes += std::string{c, '\0'};
    return bytes;
  };
  const std::pair<const char*, std::string> cases[] = {
      {"mark.pls", "\xEF\xBB\xBF" "File1=a.mp3\nTitle1=A\n"},  // no "[playlist]": the first key stays
      {"mark1252.pls", "\xEF\xBB\xBF" "File1=a.mp3\nTitle1=A\nComment=caf\xE9\n"},
      {"wide.pls", utf16le("[playlist]\r\nFile1=a.mp3\r\nTitle1=A\r\n")},
      {"wide.m3u", utf16le("#EXTM3U\r\n#EXTINF:-1,A\r\na.mp3\r\n")},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    const std::string path = std::string(dir) + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    const auto entries = PlaylistFile::read(URL::fileURL(path));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].url.path(), std::string(dir) + "/a.mp3");
    EXPECT_EQ(entries[0].title, "A");
  }
  std::filesystem::remove_all(dir);
}

// Another program on this system wrote file names as their bytes, which are no UTF-8; the file
// reads as Windows-1252, and each such entry is looked up as its raw bytes before it counts as
// missing. An entry that names no file in either form keeps its decoded location.
TEST(PlaylistFileTests, ALatin1FileNameInAWindows1252FileNamesTheFileItsBytesName) {
  const auto folder = testing::makeTempFolder("latin1");
  const std::string dir = folder.string();
  const std::string raw = dir + "/caf\xE9.wav";                 // é as one Latin-1 byte
  const std::string decodedExisting = dir + "/na\xC3\xAFve.wav";  // ï in UTF-8, the decoded form
  testing::writeWav(raw, testing::sine(440, 0.5, 4410, 44100, 1), 44100, 1);
  std::ofstream(decodedExisting) << "x";
  for (const char* name : {"list.m3u", "list.pls"}) {
    SCOPED_TRACE(name);
    const bool pls = std::string(name) == "list.pls";
    const std::string bytes = pls ? "[playlist]\nFile1=caf\xE9.wav\nFile2=" + dir + "/na\xEFve.wav\nFile3=gone\xE9.wav\n"
                                  : "#EXTM3U\ncaf\xE9.wav\n" + dir + "/na\xEFve.wav\ngone\xE9.wav\n";
    std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
    const auto entries = PlaylistFile::read(URL::fileURL(dir + "/" + name));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].url.path(), raw);
    EXPECT_EQ(entries[1].url.path(), decodedExisting);
    EXPECT_EQ(entries[2].url.path(), dir + "/gone\xC3\xA9.wav");
    EXPECT_GT(audio::AudioFile::open(entries[0].url.path())->length(), 0);
  }
  // Text that is UTF-8 is never looked up in another form.
  std::ofstream(dir + "/utf8.m3u", std::ios::binary) << "caf\xC3\xA9.wav\n";
  EXPECT_EQ(PlaylistFile::read(URL::fileURL(dir + "/utf8.m3u")).at(0).url.path(), dir + "/caf\xC3\xA9.wav");
  std::filesystem::remove_all(folder);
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

// A FIFO is refused at once, whoever names it; bytes that are no text are
// told apart from a text with nothing usable in it.
TEST(PlaylistFileTests, OnlyRegularFilesAreReadAndDamageIsReported) {
  const auto folder = std::filesystem::temp_directory_path() / ("ondrel-playlist-kinds-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  {
    testing::GuardedFifo fifo(folder / "fifo.m3u");
    try {
      PlaylistFile::read(URL::fileURL(fifo.path().string()));
      ADD_FAILURE() << "a FIFO was read";
    } catch (const std::system_error& error) {
      EXPECT_TRUE(isNotRegularFile(error)) << error.what();
    }
    EXPECT_FALSE(fifo.released()) << "the read waited on the FIFO";
  }
  struct Case {
    std::string name, bytes;
    bool notText;
    std::size_t entries;
  } cases[] = {
      {"text.m3u8", "#EXTM3U\nhttp://a/b\n# nothing usable\n", false, 0},
      {"zeros.m3u8", std::string("#EXTM3U\n/a.mp3\n\0\0\0\0", 19), true, 1},
      {"zeros.pls", std::string("[playlist]\nFile1=/a.mp3\n\0", 25), true, 1},
      {"utf16-zero.m3u", std::string("\xFF\xFE/\0a\0\n\0\0\0", 10), true, 1},
      {"undecodable.m3u", "/a\x81\x8D.mp3\n\xC3", true, 0},
  };
  for (const Case& c : cases) {
    std::ofstream(folder / c.name, std::ios::binary) << c.bytes;
    bool notText = !c.notText;
    EXPECT_EQ(PlaylistFile::read(URL::fileURL((folder / c.name).string()), &notText).size(), c.entries) << c.name;
    EXPECT_EQ(notText, c.notText) << c.name;
  }
  std::filesystem::remove_all(folder);
}

// A line too long for any path or title is skipped with one log line for the file, the rest
// loads; a title within the line limit is cut to the one title rule.
TEST(PlaylistFileTests, OverlongLinesAreSkippedAndTitlesCut) {
  const auto folder = std::filesystem::temp_directory_path() / ("ondrel-playlist-long-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string hugeTitle(10 << 20, 'x');
  const std::string longTitle(600, 'y');
  std::string marked;  // 600 characters of two code points each, 1,800 bytes
  for (int i = 0; i < 600; ++i) marked += "e\xCC\x81";
  std::string heavy;  // 300 characters of 21 bytes each: the byte limit cuts after 195 of them
  for (int i = 0; i < 300; ++i) {
    heavy += "o";
    for (int k = 0; k < 10; ++k) heavy += "\xCC\x88";
  }
  {
    std::ofstream out(folder / "long.m3u8", std::ios::binary);
    out << "#EXTM3U\n#EXTINF:1," << hugeTitle << "\n/music/a.mp3\n/music/" << std::string(40000, 'p') << ".mp3\n"
        << "#EXTINF:2," << longTitle << "\n/music/b.mp3\n#EXTINF:3," << marked << "\n/music/c.mp3\n#EXTINF:4,"
        << heavy << "\n/music/d.mp3\n";
    std::ofstream pls(folder / "long.pls", std::ios::binary);
    pls << "[playlist]\nFile1=/music/a.mp3\nTitle1=" << hugeTitle << "\nFile2=/music/b.mp3\nTitle2=" << longTitle
        << "\n";
  }
  LogCapture log;
  const auto entries = PlaylistFile::read(URL::fileURL((folder / "long.m3u8").string()));
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].url.path(), "/music/a.mp3");
  EXPECT_EQ(entries[0].title, std::nullopt) << "the title line was skipped";
  EXPECT_EQ(entries[1].title, std::string(512, 'y'));
  EXPECT_EQ(entries[2].title->size(), 512u * 3);
  EXPECT_EQ(entries[3].title, heavy.substr(0, 195 * 21));
  EXPECT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.contains("skipped 2 line(s) longer than 32768 bytes", LogLevel::error));
  const auto listed = PlaylistFile::read(URL::fileURL((folder / "long.pls").string()));
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].title, std::nullopt);
  EXPECT_EQ(listed[1].title, std::string(512, 'y'));
  std::filesystem::remove_all(folder);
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
  // The tag matches in any letter case, also where a non-ASCII letter upper-cases to it.
  for (const char* tag : {"#extinf:", "#ExtInf:", "#EXT\u0131NF:"}) {
    const auto entries = PlaylistFile::parseM3U(std::string(tag) + "7,T\na.mp3\n", base);
    ASSERT_EQ(entries.size(), 1u) << tag;
    EXPECT_EQ(entries[0].duration, 7) << tag;
  }
  EXPECT_EQ(PlaylistFile::parseM3U("#EXTINFO:7,T\na.mp3\n", base)[0].duration, std::nullopt);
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
