/*
 * Checks how tags are read from audio files, merged into one TrackTags and turned into display
 * text. The first tests read whole fixture files and compare every field. The later ones take the
 * steps behind that apart: sorting an item into a field, parsing numbers and years, merging items
 * in order, and falling back to the information dictionary. These build their metadata items by
 * hand, so a failure there points at one rule rather than at a file. The last two cover the title,
 * artist and row shown for a track. Each test makes its own objects, so their order does not
 * matter.
 */
#include "OndrelCore/Tracks/TrackTags.h"

#include "OndrelCore/Tracks/TrackFixtures.h"

#include <gtest/gtest.h>

#include <sstream>

namespace ondrel {

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of TrackTags and outside the anonymous one below. Otherwise a failed comparison would not use
// it. Artwork is printed only as a byte count, which keeps picture data out of the log.
void PrintTo(const TrackTags& t, std::ostream* os) {
  // Generic because the optional fields hold strings, integers and a floating-point duration. An
  // absent value prints as "-", while an empty string prints as nothing, so the two can be told
  // apart in a failure message.
  auto text = [](const auto& v) {
    if (!v) return std::string("-");
    std::ostringstream s;
    s << *v;
    return s.str();
  };
  *os << "{title " << text(t.title) << ", artist " << text(t.artist) << ", album " << text(t.album)
      << ", albumArtist " << text(t.albumArtist) << ", compilation " << t.compilation << ", track "
      << text(t.trackNumber) << ", disc " << text(t.discNumber) << ", year " << text(t.year) << ", duration "
      << text(t.duration) << ", artwork " << (t.artwork ? std::to_string(t.artwork->size()) + " bytes" : "-")
      << "}";
}

namespace {

using testing::fileBytes;
using testing::trackFixture;
using testing::trackFixturePath;
using Key = MetadataItem::CommonKey;

// Fields that a row does not name keep their defaults, so the equality check also demands that
// nothing extra was read. The row for ffmpeg-id3v24.mp3, for example, fails if an artist turns up
// beside the album artist.
struct FixtureCase {
  const char* file;
  TrackTags expected;  // artwork: compared as "the cover's bytes" when expectCover is set
  bool expectCover;
};

// Files written by ffmpeg, lame, eyeD3, mutagen, metaflac and AtomicParsley (make-fixtures.sh).
TEST(TrackTagsRead, FixturesFromIndependentTools) {
  const std::vector<FixtureCase> cases = {
      {"ffmpeg-id3v24.mp3", {.title = "Song", .albumArtist = "Various Artists"}, false},
      {"ffmpeg-id3v23.mp3",
       {.title = "T", .artist = "A", .album = "L", .trackNumber = 3, .discNumber = 2, .year = 2004},
       false},
      {"ffmpeg-id3v1.mp3", {.title = "Old Title", .artist = "Old Artist", .year = 1987}, false},
      // ID3v2 wins over ID3v1; ID3v1 fills what ID3v2 lacks.
      {"eyed3-v1v2.mp3", {.title = "V2 Title", .artist = "V2 Artist", .album = "V1 Album"}, false},
      {"lame-10s.mp3",
       {.title = "Lame Title", .artist = "Lame Artist", .album = "Lame Album", .trackNumber = 7, .year = 1999},
       false},
      {"mutagen.mp3",
       {.title = "Mutagen Song", .albumArtist = "Band", .compilation = true, .trackNumber = 7,
        .discNumber = 2, .year = 1998},
       true},
      {"mutagen-id3.wav", {.title = "Wave Title", .artist = "Wave Artist", .album = "Wave Album"}, false},
      // No tag items: the RIFF INFO chunk reaches the tags through the information dictionary.
      {"info.wav", {.title = "Info Title", .artist = "Info Artist"}, false},
      {"tags.aiff", {.title = "Aiff Title", .artist = "Aiff Artist", .album = "Aiff Album"}, false},
      {"vorbis-10s.flac",
       {.title = "Flac Title", .artist = "Flac Artist", .album = "Flac Album", .albumArtist = "Flac Band",
        .compilation = true, .trackNumber = 5, .discNumber = 1, .year = 2004},
       true},
      {"vorbis-lower.flac", {.title = "Lower", .albumArtist = "Band"}, false},
      {"atomic.m4a",
       {.title = "Atom Title", .artist = "Atom Artist", .album = "Atom Album", .albumArtist = "Atom Band",
        .compilation = true, .trackNumber = 5, .discNumber = 1, .year = 2004},
       true},
  };
  // Loaded once and compared in full, so an embedded picture must come back byte for byte and not
  // merely be present.
  const std::string cover = fileBytes(trackFixturePath("cover16.png"));
  for (const FixtureCase& c : cases) {
    SCOPED_TRACE(c.file);
    // A copy, because the table is const and the expectation changes twice: the cover is added for
    // the first read and removed for the second.
    TrackTags expected = c.expected;
    if (c.expectCover) expected.artwork = cover;
    // The second argument asks for artwork and the third for the duration. The duration is left
    // off here, which is why no row names one.
    EXPECT_EQ(TrackTags::read(trackFixture(c.file), true, false), expected);
    // Without the artwork flag no bytes are loaded.
    expected.artwork.reset();
    EXPECT_EQ(TrackTags::read(trackFixture(c.file), false, false), expected);
  }
}

// The album artist stands in for a missing artist, except when it is a "Various Artists" label.
// Then no artist is shown and the row is the title alone, without a separator.
TEST(TrackTagsRead, ShownArtistAndRowFromFixtures) {
  // value() throws on an empty result, so an unreadable fixture ends the test here instead of
  // leading to a read through an empty optional.
  const auto various = TrackTags::read(trackFixture("ffmpeg-id3v24.mp3"), false, false).value();
  EXPECT_EQ(various.shownArtist(), std::nullopt);
  EXPECT_EQ(various.row(trackFixture("ffmpeg-id3v24.mp3")), "Song");
  const auto band = TrackTags::read(trackFixture("vorbis-lower.flac"), false, false).value();
  EXPECT_EQ(band.shownArtist(), "Band");
  EXPECT_EQ(band.row(trackFixture("vorbis-lower.flac")), "Band - Lower");
}

TEST(TrackTagsRead, DurationOnlyWhenAsked) {
  // A FLAC header states its sample count, so ten seconds come out exactly. MP3 audio comes in
  // whole frames with encoder padding, hence the tolerance on the next check.
  EXPECT_EQ(TrackTags::read(trackFixture("vorbis-10s.flac"), false, true)->duration, 10.0);
  // The fallback of 0 turns a missing duration into an ordinary failed comparison, since 0 is far
  // outside 10.0 plus or minus 0.1.
  EXPECT_NEAR(TrackTags::read(trackFixture("lame-10s.mp3"), false, true)->duration.value_or(0), 10.0, 0.1);
  EXPECT_EQ(TrackTags::read(trackFixture("vorbis-10s.flac"), false, false)->duration, std::nullopt);
}

TEST(TrackTagsRead, NoneOnlyWhenNothingCanOpenTheFile) {
  EXPECT_EQ(TrackTags::read(trackFixture("text.mp3"), true, true), std::nullopt);
  EXPECT_EQ(TrackTags::read(trackFixture("missing.flac"), true, true), std::nullopt);
  // Given properties stand in for the file's own.
  const AudioFileProperties given{.bitRate = 1000, .info = std::map<std::string, std::string>{{"title", " X "}}};
  // The given title is trimmed from " X " to "X". The result exists although the file itself
  // cannot be read, and it has no duration even though one was asked for.
  EXPECT_EQ(TrackTags::read(trackFixture("text.mp3"), true, true, given), TrackTags{.title = "X"});
}

// The arguments follow the member order of MetadataItem, which the braces below rely on: common
// key, identifier, text, number, bytes. Passing {} as the key means the item has no common key and
// must be judged by its identifier.
MetadataItem item(std::optional<Key> key, std::optional<std::string> id, std::optional<std::string> text = {},
                  std::optional<std::int64_t> number = {}, std::optional<std::string> data = {}) {
  return {key, std::move(id), std::move(text), number, std::move(data)};
}

TEST(TrackTagsItems, Classification) {
  using F = TrackTags::Field;
  // Without a common key the identifier decides. Vorbis names are percent-decoded and matched
  // without regard to case, with a space, an underscore or nothing between the words. The prefix
  // itself is case-sensitive, so "VORB/DATE" gives nothing, and so are ID3 names, as "id3/tdrc"
  // shows.
  const std::vector<std::pair<MetadataItem, std::optional<F>>> cases = {
      {item(Key::title, "id3/TPE2"), F::title},  // the common key comes first
      {item(Key::artwork, std::nullopt), F::artwork},
      {item(std::nullopt, std::nullopt), std::nullopt},
      {item(std::nullopt, "vorb/album%20artist"), F::albumArtist},
      {item(std::nullopt, "vorb/Album_Artist"), F::albumArtist},
      {item(std::nullopt, "vorb/ALBUMARTIST"), F::albumArtist},
      {item(std::nullopt, "vorb/year"), F::year},
      {item(std::nullopt, "vorb/%ZZdate"), std::nullopt},  // undecodable: the rest as it is
      {item(std::nullopt, "vorb/TITLE"), std::nullopt},    // titles come through the common key
      {item(std::nullopt, "VORB/DATE"), std::nullopt},
      {item(std::nullopt, "id3/TP2"), F::albumArtist},
      {item(std::nullopt, "id3/TCP"), F::compilation},
      {item(std::nullopt, "itsk/trkn"), F::trackNumber},
      {item(std::nullopt, "id3/TPA"), F::discNumber},
      {item(std::nullopt, "itsk/%A9day"), F::year},
      {item(std::nullopt, "id3/tdrc"), std::nullopt},
      {item(std::nullopt, "id3/TXXX"), std::nullopt},
  };
  for (const auto& [probe, expected] : cases) {
    SCOPED_TRACE(probe.identifier.value_or("(none)"));
    EXPECT_EQ(TrackTags::fieldOf(probe), expected);
  }
}

// Text is tried first: leading blanks are skipped and at most nine digits are taken, so
// "1234567890123" gives 123456789, which still fits an int. Zero means no number. Bytes count only
// if the text has no leading digit. They are read as a big-endian pair at offsets 2 and 3, so 1
// and 2 give 1 * 256 + 2 = 258, and three bytes are too few. In the last row the text "0" has
// already decided, so the 5 in the bytes is not used.
TEST(TrackTagsItems, TrackAndDiscNumbers) {
  // The byte strings need their explicit lengths. They begin with a zero byte, so building them
  // from the literal alone would give an empty string.
  const std::vector<std::pair<MetadataItem, std::optional<int>>> cases = {
      {item({}, "id3/TRCK", "3/12"), 3},
      {item({}, "id3/TRCK", " 7"), 7},
      {item({}, "id3/TRCK", "0"), std::nullopt},
      {item({}, "id3/TRCK", "0/12"), std::nullopt},
      {item({}, "id3/TRCK", "1234567890123"), 123456789},
      {item({}, "itsk/trkn", {}, {}, std::string("\0\0\0\5\0\x0C\0\0", 8)), 5},
      {item({}, "itsk/trkn", {}, {}, std::string("\0\0\5", 3)), std::nullopt},
      {item({}, "itsk/trkn", {}, {}, std::string("\0\0\0\0\0\x0C\0\0", 8)), std::nullopt},
      // No digit at the start of the text: the bytes decide.
      {item({}, "itsk/disk", "x", {}, std::string("\0\0\1\2", 4)), 258},
      {item({}, "id3/TRCK", "0", {}, std::string("\0\0\0\5", 4)), std::nullopt},
  };
  for (const auto& [probe, expected] : cases) {
    SCOPED_TRACE(probe.stringValue.value_or("(bytes)"));
    EXPECT_EQ(TrackTags::position(probe), expected);
  }
}

// The year is the first four digits that stand together. "12345" gives 1234, and "19 99 2001"
// skips the two short runs and gives 2001. Unlike a track number, a year of zero is kept, so
// "0000" gives 0 and not an absent value.
TEST(TrackTagsItems, Years) {
  const std::vector<std::pair<std::optional<std::string>, std::optional<int>>> cases = {
      {"2004-05-01", 2004}, {"May 1998", 1998}, {"98", std::nullopt}, {"12345", 1234},
      {"0000", 0},          {"", std::nullopt}, {std::nullopt, std::nullopt}, {"19 99 2001", 2001}};
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text.value_or("(none)"));
    EXPECT_EQ(TrackTags::yearOf(text), expected);
  }
}

TEST(TrackTagsItems, CompilationOnlyTurnsTrue) {
  // Feeds the items in the given order into one fresh TrackTags, since the result may depend on
  // what was taken earlier.
  auto compilationAfter = [](std::vector<MetadataItem> items) {
    TrackTags tags;
    for (const auto& i : items) tags.take(i, false);
    return tags.compilation;
  };
  EXPECT_TRUE(compilationAfter({item({}, "itsk/cpil", {}, 1)}));
  EXPECT_TRUE(compilationAfter({item({}, "id3/TCMP", "1")}));
  EXPECT_FALSE(compilationAfter({item({}, "id3/TCMP", "0")}));
  EXPECT_FALSE(compilationAfter({item({}, "id3/TCMP", "true")}));
  EXPECT_FALSE(compilationAfter({item({}, "itsk/cpil", {}, 2)}));
  // The later "0" must not clear the flag, so a single positive item is enough wherever it stands
  // among the others.
  EXPECT_TRUE(compilationAfter({item({}, "id3/TCMP", "1"), item({}, "id3/TCMP", "0")}));
}

// Text is trimmed before it is stored. The blank first title therefore leaves the field open, "B"
// fills it and "C" comes too late. Artwork follows the same rule: an item without bytes does not
// block the next one.
TEST(TrackTagsItems, FirstValueWinsAndEmptyTextsLeaveTheFieldOpen) {
  TrackTags tags;
  tags.take(item(Key::title, {}, " \n\t"), true);
  tags.take(item(Key::title, {}, "B"), true);
  tags.take(item(Key::title, {}, "C"), true);
  tags.take(item(Key::artwork, {}), true);  // no bytes
  tags.take(item(Key::artwork, {}, {}, {}, "png"), true);
  tags.take(item(Key::artwork, {}, {}, {}, "jpg"), true);
  EXPECT_EQ(tags.title, "B");
  EXPECT_EQ(tags.artwork, "png");
}

TEST(TrackTagsItems, DictionaryFallback) {
  // The blank album trims to nothing, so no expected result below contains an album.
  const AudioFileProperties dictionary{.info = std::map<std::string, std::string>{
                                           {"title", "X"}, {"artist", "Y"}, {"album", " "}}};
  // Counts calls of the loader, which stands for opening the file a second time. It must reach 1
  // in the first case and stay there while the metadata has an artist or properties are given.
  int loads = 0;
  auto loader = [&] {
    ++loads;
    return std::optional<AudioFileProperties>(dictionary);
  };
  // Nothing from the metadata, no properties given: the file's own dictionary is read.
  auto tags = TrackTags::fromMetadata(FileMetadata{}, false, std::nullopt, loader);
  // The extra parentheses keep the preprocessor from splitting the braced list into several macro
  // arguments at its comma.
  EXPECT_EQ(tags, (TrackTags{.title = "X", .artist = "Y"}));
  EXPECT_EQ(loads, 1);
  // An artist in the metadata and no properties given: the dictionary is not consulted.
  FileMetadata withArtist{{item(Key::artist, {}, "Z")}, std::nullopt};
  tags = TrackTags::fromMetadata(withArtist, false, std::nullopt, loader);
  EXPECT_EQ(tags, TrackTags{.artist = "Z"});
  EXPECT_EQ(loads, 1);
  // Given properties fill every missing text.
  tags = TrackTags::fromMetadata(withArtist, false, dictionary, loader);
  // The dictionary's artist "Y" does not replace "Z" from the metadata; only the missing title is
  // filled.
  EXPECT_EQ(tags, (TrackTags{.title = "X", .artist = "Z"}));
  EXPECT_EQ(loads, 1);
  // Unreadable metadata: the dictionary's three texts and nothing else, or none without one.
  EXPECT_EQ(TrackTags::fromMetadata(std::nullopt, false, std::nullopt, loader),
            (TrackTags{.title = "X", .artist = "Y"}));
  EXPECT_EQ(TrackTags::fromMetadata(std::nullopt, false, std::nullopt,
                                    [] { return std::optional<AudioFileProperties>(); }),
            std::nullopt);
  // Durations that are not finite and positive stay absent.
  EXPECT_EQ(TrackTags::fromMetadata(FileMetadata{{}, 0.0}, false, dictionary, loader)->duration, std::nullopt);
  EXPECT_EQ(TrackTags::fromMetadata(FileMetadata{{}, 2.5}, false, dictionary, loader)->duration, 2.5);
}

TEST(TrackTagsShown, TitleFromFileName) {
  // A leading number is removed only with a separator after it, so "07 Song" stays whole, and so
  // does "1999 - Song" with its four digits. A name that would end up empty is kept. The
  // disc-track form needs at most three track digits and a space after them; when that fails, only
  // the disc part goes, so "1-0005 Song" becomes "0005 Song" and "1-05Song" becomes "05Song".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"07 - Song", "Song"},  {"07. Song", "Song"},       {"07_Song", "Song"},
      {"101 - Song", "Song"}, {"1-05 Song", "Song"},      {"01-003 Song", "Song"},
      {"07 Song", "07 Song"}, {"1999 - Song", "1999 - Song"}, {"Song", "Song"},
      {"07 - ", "07 - "},     {"", ""},                   {"1-0005 Song", "0005 Song"},
      {"1-05Song", "05Song"}, {"07\t-\tSong", "Song"}};
  // A row has no trace of its own, so the name is streamed to show which one failed.
  for (const auto& [name, expected] : cases) EXPECT_EQ(TrackTags::titleFromFileName(name), expected) << name;
}

TEST(TrackTagsShown, ArtistTitleAndRow) {
  const URL file = URL::fileURL("/music/07 - Song.flac");
  // With no tags at all the file name is shown unchanged, number included. Once an artist is
  // known, as with "Band" below, the number is stripped and the title becomes "Song".
  EXPECT_EQ(TrackTags{}.shownTitle(file), "07 - Song");
  EXPECT_EQ(TrackTags{}.row(file), "07 - Song");
  const TrackTags band{.albumArtist = "Band"};
  EXPECT_EQ(band.shownTitle(file), "Song");
  EXPECT_EQ(band.row(file), "Band - Song");
  // The label for mixed artists is matched without regard to case, and "V.A." counts as one too.
  EXPECT_EQ(TrackTags{.albumArtist = "VARIOUS Artists"}.shownArtist(), std::nullopt);
  EXPECT_EQ(TrackTags{.albumArtist = "V.A."}.shownArtist(), std::nullopt);
  EXPECT_EQ((TrackTags{.artist = "A", .albumArtist = "B"}.shownArtist()), "A");
  EXPECT_EQ((TrackTags{.title = "T", .artist = "A"}.row(file)), "A - T");
}

}  // namespace
}  // namespace ondrel
