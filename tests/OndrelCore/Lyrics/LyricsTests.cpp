/*
 * Checks how lyrics are parsed, timed, found beside a track and rewritten with a new shift.
 * Parsing turns text into lines with optional times plus a shift in seconds, already applied to
 * the times. Loading tries the .lrc file next to the track first and then the lyrics embedded in
 * it. Saving a shift edits the offset line of that .lrc file, and the tests parse the result again
 * to show that both directions agree. Expected values are built with two helpers, one for timed
 * and one for untimed lines.
 */
#include "OndrelCore/Lyrics/Lyrics.h"

#include "OndrelCore/Tracks/TrackFixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "Platform/Foundation/Log.h"
#include "tests/support/PeakMemory.h"

namespace ondrel {
namespace lyrics_tests {

using Line = Lyrics::Line;
using testing::fileBytes;
using testing::ScratchFolder;
using testing::trackFixturePath;
using testing::writeFile;

// The times are taken as given and the shift is only recorded, so a caller passes times that
// already include it: "[offset:+500]" with a stamp of 10 s is written as 9.5 with a shift of -0.5.
Lyrics synced(std::vector<std::pair<double, std::string>> lines, double shift = 0) {
  Lyrics lyrics;
  for (auto& [time, text] : lines) lyrics.lines.push_back({time, std::move(text)});
  lyrics.shift = shift;
  return lyrics;
}

using testing::peakResident;
using testing::resetPeak;

Lyrics plain(std::vector<std::string> lines) {
  Lyrics lyrics;
  for (auto& text : lines) lyrics.lines.push_back({std::nullopt, std::move(text)});
  return lyrics;
}

// Once there is a timed line, untimed ones are dropped, and lines are ordered by time with equal
// times kept in file order, so B stays before C at 5 s. The last valid offset wins: 100, 200 and
// "x" give 200, hence 10 - 0.2 = 9.8. Stamps inside a line vanish together with the doubled space
// they leave, but "<1:234>" is not a valid stamp and stays as text. Stamps without any text give
// no lyrics, though an empty line is kept beside others that have text.
TEST(LyricsParse, Cases) {
  const std::vector<std::pair<std::string, std::optional<Lyrics>>> cases = {
      {"[00:12.34]Hello", synced({{12.34, "Hello"}})},
      {"[00:01.00][00:05.00]Chorus", synced({{1, "Chorus"}, {5, "Chorus"}})},
      {"[00:05.00]B\n[00:01.00]A\n[00:05.00]C", synced({{1, "A"}, {5, "B"}, {5, "C"}})},
      {"[ti:Title]\n[AR:Someone]\n[length: 03:45]\n[00:01.00]X", synced({{1, "X"}})},
      {"[ar:Someone] Hello", plain({"[ar:Someone] Hello"})},
      {"[00:01.00][ar:x]", synced({{1, "[ar:x]"}})},
      {"[offset:+500]\n[00:10.00]A", synced({{9.5, "A"}}, -0.5)},
      {"[OFFSET: -250 ]\n[00:10.00]A", synced({{10.25, "A"}}, 0.25)},
      {"[offset:soon]\n[00:10.00]A", synced({{10, "A"}})},
      {"[offset:100]\n[offset:200]\n[offset:x]\n[00:10.00]A", synced({{9.8, "A"}}, -0.2)},
      {"[00:01.00] [00:02.00]Hi", synced({{1, "[00:02.00]Hi"}})},
      {"[00:01.00]<00:01.00>Hel<00:01.50>lo", synced({{1, "Hello"}})},
      {"[00:01.00]Hi <00:01.20> there", synced({{1, "Hi there"}})},
      {"[00:01.00]a  <1:2:003>b <1:234>c", synced({{1, "a b <1:234>c"}})},
      {"[00:01.00]a   b", synced({{1, "a   b"}})},
      {"\n\nLine 1\n\nLine 2\n", plain({"Line 1", "", "Line 2"})},
      {"Line 1\r\n\r\nLine 2\u2028Line 3", plain({"Line 1", "", "Line 2", "Line 3"})},
      {"[00:01.00]\n[00:02.00]", std::nullopt},
      {"[00:01.00]\nplain text", std::nullopt},
      {"[00:01.00]A\nplain text\n[00:02.00]", synced({{1, "A"}, {2, ""}})},
      {"\xEF\xBB\xBF[00:01.00]A", synced({{1, "A"}})},
      {"", std::nullopt},
      {"  \n\t\n", std::nullopt},
      {"[unclosed text", plain({"[unclosed text"})},
      {"\t [00:01.00]  Padded  \t", synced({{1, "Padded"}})},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(Lyrics::parse(text), expected) << text;
}

// A line gives one line per time stamp, each with the whole text: stamps before a long text within
// the file limit would make gigabytes. Past the text limit the lyrics are none, with one log line,
// and no more memory than the file's text is taken on the way.
TEST(LyricsParse, StampsThatWouldRepeatALongTextPastTheLimitGiveNone) {
  struct Case {
    const char* name;
    int stamps;
    bool taken;
  };
  // With 60,000 bytes per line, 100 stamps expand to 6,000,000 bytes, under the limit of
  // 8,388,608, and 2000 stamps to 120,000,000, far above it. The file itself stays small: 2000
  // stamps of 6 bytes add just 12,000 to the text.
  const std::string text(60000, 'x');
  for (const Case& c : {Case{"a hundred stamps: 6 MB of lines", 100, true},
                        Case{"two thousand stamps: 120 MB of lines", 2000, false}}) {
    SCOPED_TRACE(c.name);
    std::string file = "[00:01.00]Before\n";
    for (int i = 0; i < c.stamps; ++i) file += "[0:02]";
    file += text + "\n";
    // Shows that the file limit isn't what refuses the text, so the result depends on the expanded
    // size.
    ASSERT_LT(file.size(), Lyrics::maxFileBytes);
    LogCapture log;
    // The peak only ever grows until it is reset, so the reset has to come right before the parse
    // being measured.
    resetPeak();
    const std::size_t before = peakResident();
    const std::optional<Lyrics> lyrics = Lyrics::parse(file);
    // The sizes are unsigned. Taking the smaller value keeps the difference from wrapping round to
    // a huge number.
    const std::size_t grown = peakResident() - std::min(before, peakResident());
    EXPECT_EQ(lyrics.has_value(), c.taken);
    if (lyrics) {
      // The extra line is "Before". It is stamped 1 s against 2 s for the others, so the last line
      // must be one of the long ones.
      EXPECT_EQ(lyrics->lines.size(), static_cast<std::size_t>(c.stamps) + 1);
      EXPECT_EQ(lyrics->lines.back().text, text);
    }
    EXPECT_EQ(log.contains("more than 8388608 bytes"), !c.taken);
    if (!c.taken) {
      // The bound of 32 MiB leaves room for the file and working copies but not for 120 MB of
      // lines, so expanding first and checking afterwards would fail here.
      EXPECT_LT(grown, 32u << 20);
    }
  }
}

// The value is minutes * 60 + seconds, so "01:02.5" is 62.5, and a sign applies to its own part:
// "-1:30" is -60 + 30 = -30. Seconds stay below 60 with at most two digits, and the fraction has
// at most three, after a dot or a colon. The last case fits a signed 64-bit integer as minutes,
// but times 60 it passes the maximum, so the multiplication must be checked too.
TEST(LyricsParse, TimeStamps) {
  const std::vector<std::pair<std::string, std::optional<double>>> cases = {
      {"01:02.5", 62.5}, {"01:02.50", 62.5}, {"01:02.500", 62.5}, {"01:02:50", 62.5},
      {"1:2", 62},       {"01:02.", 62},     {"-1:30", -30},      {"+1:+5", 65},
      {"01:60", std::nullopt}, {"01:002.0", std::nullopt}, {"01:02.5000", std::nullopt},
      {"01:02.5a", std::nullopt}, {"01:.5", std::nullopt}, {"01", std::nullopt},
      {"1:2:3:4", std::nullopt}, {":01", std::nullopt}, {"ar:x", std::nullopt},
      {"99999999999999999999:00", std::nullopt}, {"153722867280912931:00", std::nullopt}};
  for (const auto& [content, expected] : cases) EXPECT_EQ(Lyrics::timestamp(content), expected) << content;
}

// The index is that of the last line whose time is not after the position, so 5 gives the first
// line and 12 the second. Before the first line, and for lyrics without times, there is none.
TEST(LyricsTiming, LineIndexAndShift) {
  const Lyrics lyrics = synced({{5, "a"}, {10, "b"}, {15, "c"}});
  EXPECT_EQ(lyrics.lineIndex(4.9), std::nullopt);
  EXPECT_EQ(lyrics.lineIndex(5), 0u);
  EXPECT_EQ(lyrics.lineIndex(12), 1u);
  EXPECT_EQ(lyrics.lineIndex(100), 2u);
  EXPECT_EQ(plain({"x"}).lineIndex(100), std::nullopt);
  EXPECT_EQ(Lyrics{}.lineIndex(1), std::nullopt);
  EXPECT_TRUE(lyrics.isSynced());
  EXPECT_FALSE(plain({"x"}).isSynced());

  EXPECT_EQ(lyrics.shifted(0.5), synced({{5.5, "a"}, {10.5, "b"}, {15.5, "c"}}, 0.5));
  // Shifting moves the times and the recorded shift together, so the opposite shift restores both.
  // Halves are exact in binary, which lets this compare for equality.
  EXPECT_EQ(lyrics.shifted(0.5).shifted(-0.5), lyrics);
  EXPECT_EQ(plain({"x"}).shifted(2), (Lyrics{{{std::nullopt, "x"}}, 2}));
}

TEST(LyricsFiles, SideCarLocation) {
  // Only the last extension is replaced, so "a.b.mp3" keeps its "a.b"; a name without an extension
  // gets one added.
  EXPECT_EQ(Lyrics::fileURL(URL::fileURL("/music/a.b.mp3")), URL::fileURL("/music/a.b.lrc"));
  EXPECT_EQ(Lyrics::fileURL(URL::fileURL("/music/song.flac")), URL::fileURL("/music/song.lrc"));
  EXPECT_EQ(Lyrics::fileURL(URL::fileURL("/music/song")), URL::fileURL("/music/song.lrc"));
}

TEST(LyricsFiles, LoadPrefersTheSideCarElseEmbeddedLyrics) {
  ScratchFolder folder;
  const std::string track = folder.file("song.mp3");
  std::filesystem::copy_file(trackFixturePath("mutagen.mp3"), track);
  const URL url = URL::fileURL(track);
  // No side-car: the USLT frame written by mutagen.
  EXPECT_EQ(Lyrics::load(url), synced({{1, "Embedded line"}, {2, "Second"}}));
  // A Windows-1252 side-car file.
  writeFile(folder.file("song.lrc"), "[00:03.00]Caf\xE9");
  // The lone byte E9 is not valid UTF-8, so the reader must fall back to Windows-1252 to get the
  // accented letter.
  EXPECT_EQ(Lyrics::load(url), synced({{3, "Café"}}));
  // A side-car without lyrics falls back to the embedded ones.
  writeFile(folder.file("song.lrc"), "[ti:Nothing]\n");
  EXPECT_EQ(Lyrics::load(url), synced({{1, "Embedded line"}, {2, "Second"}}));

  ScratchFolder other;
  const std::string atom = other.file("atom.m4a");
  std::filesystem::copy_file(trackFixturePath("atomic.m4a"), atom);
  EXPECT_EQ(Lyrics::load(URL::fileURL(atom)), synced({{3, "Atom lyric"}}));
  // A missing track gives no lyrics and doesn't throw.
  EXPECT_EQ(Lyrics::load(URL::fileURL(other.file("missing.mp3"))), std::nullopt);
}

// The offset is the shift negated and in milliseconds: -0.5 s becomes "+500", and -1.0005 s is
// rounded to "+1001". The new line goes to the top, before other tags, and old offset lines are
// removed wherever they stand. A shift of 0 writes no offset line at all. The stamps stay as they
// were, a byte order mark is dropped, and Windows-1252 text comes out as UTF-8.
TEST(LyricsFiles, SaveShiftRewritesTheOffsetLine) {
  ScratchFolder folder;
  const URL track = URL::fileURL(folder.file("song.mp3"));
  const std::string lrc = folder.file("song.lrc");
  const std::vector<std::tuple<std::string, double, std::string>> cases = {
      {"[00:01.00]A\n[00:02.00]B\n", -0.5, "[offset:+500]\n[00:01.00]A\n[00:02.00]B\n"},
      {"[00:01.00]A\n", 0.25, "[offset:-250]\n[00:01.00]A\n"},
      {"[offset:+100]\n[00:01.00]A\n  [OFFSET: 7 ] \n\n[00:02.00]B", 0,
       "[00:01.00]A\n\n[00:02.00]B"},
      {"[ti:T]\r\n[offset:100]\r\n[00:01.00]A\r\n", -1.0005, "[offset:+1001]\r\n[ti:T]\r\n[00:01.00]A\r\n"},
      {"\xEF\xBB\xBF[00:01.00]A\n", -0.5, "[offset:+500]\n[00:01.00]A\n"},
      {"[00:01.00]Caf\xE9", -0.5, "[offset:+500]\n[00:01.00]Café"},
  };
  for (const auto& [before, shift, after] : cases) {
    writeFile(lrc, before);
    Lyrics::saveShift(shift, track);
    EXPECT_EQ(fileBytes(lrc), after) << before;
  }
  // Parsing the rewritten file gives the shift back, to the millisecond.
  writeFile(lrc, "[offset:+100]\n[00:10.00]A\n");
  Lyrics::saveShift(0.3, track);
  // The new shift replaces the old offset and isn't added to it: the file had +100, yet the result
  // is 0.3 and not 0.2.
  EXPECT_EQ(Lyrics::parse(fileBytes(lrc))->shift, 0.3);
}

TEST(LyricsFiles, SaveShiftKeepsEveryLineAsALineWhateverItsEnd) {
  // Lines ended by CR alone, or an offset line ended differently from the rest of the file, parse
  // like any other: the rewrite swallows no lyrics with the old offset line, the old offset does not
  // stay behind to win over the new one, and every other line keeps its own line end.
  ScratchFolder folder;
  const URL track = URL::fileURL(folder.file("song.mp3"));
  const std::string lrc = folder.file("song.lrc");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[offset:+100]\r[00:01.00]A\r[00:05.00]", "[offset:+500]\r[00:01.00]A\r[00:05.00]"},
      {"[offset:+100]\r[00:01.00]A\r", "[offset:+500]\r[00:01.00]A\r"},
      {"[ti:T]\r\n[offset:+100]\n[00:01.00]A\r\n", "[offset:+500]\r\n[ti:T]\r\n[00:01.00]A\r\n"},
      {"[00:01.00]A\r\n[00:02.00]B\n[offset:+100]", "[offset:+500]\r\n[00:01.00]A\r\n[00:02.00]B"},
      {"[offset:+100]\xE2\x80\xA8[00:01.00]A\n[00:02.00]B\r", "[offset:+500]\n[00:01.00]A\n[00:02.00]B\r"},
  };
  for (const auto& [before, after] : cases) {
    writeFile(lrc, before);
    Lyrics::saveShift(-0.5, track);
    EXPECT_EQ(fileBytes(lrc), after) << before;
    // Parsing lets the last offset win, so an old offset line that survived further down would
    // show up here as a different shift.
    const std::optional<Lyrics> parsed = Lyrics::parse(fileBytes(lrc));
    ASSERT_TRUE(parsed) << before;
    EXPECT_EQ(parsed->shift, -0.5) << before;
  }
}

TEST(LyricsFiles, SaveShiftFailuresLeaveTheFileAlone) {
  ScratchFolder folder;
  const URL track = URL::fileURL(folder.file("song.mp3"));
  const std::string lrc = folder.file("song.lrc");
  // Returns the code of the error thrown, or nothing if the save went through, so a save that
  // wrongly succeeds fails the comparison.
  auto codeOf = [&](double shift) {
    try {
      Lyrics::saveShift(shift, track);
    } catch (const LyricsError& error) {
      return std::optional<LyricsError::Code>(error.code());
    }
    return std::optional<LyricsError::Code>();
  };
  // There is no .lrc file yet. Saving a shift reports that as a read error and must not create
  // one.
  EXPECT_EQ(codeOf(1), LyricsError::Code::read);
  EXPECT_FALSE(std::filesystem::exists(lrc));

  // The first text holds no lyrics by the parser's rules, as its only stamp has no text. The
  // second holds the byte 81, which is neither valid UTF-8 here nor assigned in Windows-1252.
  const std::vector<std::pair<std::string, LyricsError::Code>> bad = {
      {"just [ti:tags]\n[00:01.00]\n", LyricsError::Code::corruptFile},
      {"[00:01.00]\x81", LyricsError::Code::inapplicableStringEncoding},
  };
  for (const auto& [content, code] : bad) {
    writeFile(lrc, content);
    EXPECT_EQ(codeOf(1), code);
    EXPECT_EQ(fileBytes(lrc), content);
  }
  // The rewrite keeps the file's permission bits and leaves no temporary file behind.
  writeFile(lrc, "[00:01.00]A\n");
  ASSERT_EQ(::chmod(lrc.c_str(), 0640), 0);
  Lyrics::saveShift(1, track);
  struct stat st {};
  ASSERT_EQ(::stat(lrc.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // The track was never created, so the .lrc file must be the folder's single entry.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

}  // namespace lyrics_tests
}  // namespace ondrel
