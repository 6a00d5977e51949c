/*
 * Checks how LibraryCatalog::build turns file records into artists, albums, tracks and the
 * kept-out list. Small libraries written as specs go through `built`, which checks the general
 * invariants before a test looks at its own result; tests that need unreadable files or real tags
 * assemble the records themselves. Fixed cases cover ids, grouping, names, orders and the reasons
 * for keeping a file out. Random libraries are then shuffled and built again, and their results
 * compared by id sets and by dump, to show that input order has no influence.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "OndrelTestPaths.h"
#include "OndrelCore/Library/CatalogTestSupport.h"
#include "OndrelCore/Playlist/SeededGenerator.h"

namespace ondrel {
namespace {

using testing::FileSpec;
using testing::makeFiles;
using Reason = LibraryRules::LeftOut;
// Stands for an absent tag in the positional specs: {"u/Track 2.mp3", no, "A", "U"} has an artist
// and an album but no title.
const auto no = std::nullopt;

std::shared_ptr<const LibraryCatalog> built(const std::vector<FileSpec>& specs) {
  auto catalog = LibraryCatalog::build(makeFiles(specs));
  testing::expectValid(*catalog);
  return catalog;
}

// The range is half open and counts positions in this catalogue's track list, so it must come from
// a record of the same catalogue.
std::vector<std::string> titles(const LibraryCatalog& c, IndexRange range) {
  std::vector<std::string> out;
  for (std::size_t i = range.lower; i < range.upper; ++i) out.push_back(c.tracks()[i].title);
  return out;
}

// Compares the display name exactly, without folding. The pointer leads into the catalogue and is
// valid only while that lives; it is null when no artist has the name.
const LibraryCatalog::Artist* artistNamed(const LibraryCatalog& c, std::string_view name) {
  for (const auto& artist : c.artists())
    if (artist.name == name) return &artist;
  return nullptr;
}

// Pinned against a hash computed outside this project (Python): control clients keep these ids.
TEST(LibraryCatalogBuild, IdsArePinned) {
  EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(fnv1a64("foobar"), 0x85944171f73967e8ULL);

  // An album's id depends on its folder as written and its folded title, an artist's on the folded
  // name alone. The album artist "VA" brings in the shared "Various Artists" entry.
  const auto c = built({
      {"Beatles/Abbey Road/01.mp3", "Come Together", "The Beatles", "ABBEY Road"},
      {"x/1.mp3", "Halo", "Beyoncé"},
      {"y/1.mp3", "Comp", "Someone", "Mix", "VA"},
  });
  // operator[] on these maps gives 0 for a name the catalogue lacks, so a missing record fails the
  // comparisons below as well.
  std::map<std::string, std::uint64_t> albums, artists;
  for (const auto& a : c->albums()) albums[a.title] = a.id;
  for (const auto& a : c->artists()) artists[a.name] = a.id;
  EXPECT_EQ(albums["ABBEY Road"], 0xa47d45eb49ec7bc6ULL);  // "Beatles/Abbey Road", 0x00, "abbey road"
  EXPECT_EQ(artists["The Beatles"], 0x29d0d44f9e1bb9a8ULL);
  EXPECT_EQ(artists["Beyoncé"], 0xcb4bef634ea6043eULL);  // "beyonce"
  EXPECT_EQ(artists["Various Artists"], 0x7cd9e13fcf5f0432ULL);
  EXPECT_EQ(LibraryItemID::album(albums["ABBEY Road"]).description(), "al:a47d45eb49ec7bc6");
}

TEST(LibraryCatalogBuild, EmptyInputGivesAnEmptyCatalogue) {
  const auto c = LibraryCatalog::build({});
  EXPECT_TRUE(c->tracks().empty() && c->albums().empty() && c->artists().empty() && c->leftOut().empty());
  // The dump also covers the search blobs, which the four emptiness checks do not reach.
  EXPECT_EQ(testing::dump(*c), testing::dump(*LibraryCatalog::empty()));
}

// Each block builds its own library, and its trace names the rule under test. A failed ASSERT
// leaves the whole test, so the blocks after it do not run.
TEST(LibraryCatalogBuild, Cases) {
  {
    SCOPED_TRACE("album title by majority, equal counts to the smaller text");
    std::vector<FileSpec> specs;
    // Three files say "Abbey Road" and three "abbey road". They fold alike and make one album, and
    // the tie goes to the smaller text, because "A" sorts before "a".
    for (int i = 0; i < 6; ++i)
      specs.push_back({"B/AR/" + std::to_string(i) + ".mp3", "t", "Beatles", i % 2 ? "abbey road" : "Abbey Road"});
    const auto c = built(specs);
    ASSERT_EQ(c->albums().size(), 1u);
    EXPECT_EQ(c->albums()[0].title, "Abbey Road");
    EXPECT_EQ(c->albums()[0].tracks.size(), 6u);
    // Tracks carry the title chosen for the album, even those whose own tag spells it differently.
    for (const auto& t : c->tracks()) EXPECT_EQ(t.album, "Abbey Road");
  }
  {
    SCOPED_TRACE("album artist by majority of track artists");
    // Two of four tracks are no majority, so the album goes to "Various Artists"; three of four
    // are enough for "A".
    const auto split = built({{"x/1.mp3", "1", "A", "L"}, {"x/2.mp3", "2", "A", "L"}, {"x/3.mp3", "3", "B", "L"},
                              {"x/4.mp3", "4", "B", "L"}});
    ASSERT_EQ(split->albums().size(), 1u);
    EXPECT_EQ(split->artists()[split->albums()[0].artistIndex].name, "Various Artists");
    const auto major = built({{"x/1.mp3", "1", "A", "L"}, {"x/2.mp3", "2", "A", "L"}, {"x/3.mp3", "3", "A", "L"},
                              {"x/4.mp3", "4", "B", "L"}});
    EXPECT_EQ(major->artists()[major->albums()[0].artistIndex].name, "A");
    ASSERT_EQ(major->artists().size(), 1u) << "B's track is filed under the album's artist";
    EXPECT_EQ(major->tracks()[3].artist, "B");
  }
  {
    SCOPED_TRACE("album artists once each: the greater fold");
    // One vote each: "queen" is greater than "beatles" and wins. This tie goes the opposite way to
    // that of album titles, where the smaller text is taken.
    const auto c = built({{"x/1.mp3", "1", "A", "L", "Beatles"}, {"x/2.mp3", "2", "B", "L", "Queen"}});
    ASSERT_EQ(c->artists().size(), 1u);
    EXPECT_EQ(c->artists()[0].name, "Queen");
  }
  {
    SCOPED_TRACE("compilations and loose various-artists tracks share one artist");
    FileSpec comp{"c/1.mp3", "Song", "Singer", "Hits"};
    comp.compilation = true;
    // The flag files "Song" under "Various Artists" although its artist tag says "Singer", and the
    // loose track joins it because its artist is "Various". Both keep their own artist text.
    // "Singer" keeps just the track that is neither.
    const auto c = built({comp, {"l/x.mp3", "Loose", "Various"}, {"s/1.mp3", "Own", "Singer"}});
    ASSERT_EQ(c->artists().size(), 2u);
    const auto* va = artistNamed(*c, "Various Artists");
    ASSERT_NE(va, nullptr);
    EXPECT_EQ(titles(*c, va->tracks), (std::vector<std::string>{"Song", "Loose"}));
    EXPECT_EQ(c->tracks()[va->tracks.lower].artist, "Singer");
    EXPECT_EQ(c->tracks()[va->tracks.lower + 1].artist, "Various");
    EXPECT_EQ(titles(*c, artistNamed(*c, "Singer")->tracks), (std::vector<std::string>{"Own"}));
  }
  {
    SCOPED_TRACE("disc folders make one album under their parent");
    // CD1 and CD2 are dropped from the folder, so all three files meet in "A/L". The disc read
    // from the folder name still sorts before the track number, which puts d2t1 last although it
    // comes first in the input.
    const auto c = built({{"A/L/CD2/01.mp3", "d2t1", "A", "L", no, 1}, {"A/L/CD1/02.mp3", "d1t2", "A", "L", no, 2},
                          {"A/L/CD1/01.mp3", "d1t1", "A", "L", no, 1}});
    ASSERT_EQ(c->albums().size(), 1u);
    EXPECT_EQ(c->albums()[0].folder, "A/L");
    EXPECT_EQ(titles(*c, c->albums()[0].tracks), (std::vector<std::string>{"d1t1", "d1t2", "d2t1"}));
    for (const auto& t : c->tracks()) EXPECT_FALSE(t.discNumber.has_value()) << "a folder's disc is not a tag";
  }
  {
    SCOPED_TRACE("one album name in two folders is two albums");
    // The folder is part of an album's identity, so equal titles and artists do not merge across
    // folders.
    const auto c = built({{"a/1.mp3", "1", "A", "Greatest"}, {"b/1.mp3", "2", "A", "Greatest"}});
    ASSERT_EQ(c->albums().size(), 2u);
    EXPECT_NE(c->albums()[0].id, c->albums()[1].id);
  }
  {
    SCOPED_TRACE("orders: albums by year, tracks by number, then by path in natural order");
    // Dated albums come first, 1971 before 1999, and undated ones follow by title. Tracks without
    // a number follow the numbered ones. In album U the titles come from the file names, and
    // natural order puts "Track 2" before "Track 10", where a plain byte comparison would do the
    // reverse.
    const auto c = built({{"n/1.mp3", "n", "A", "Undated"},         {"y/1.mp3", "y99", "A", "Late", no, no, 1999},
                          {"o/1.mp3", "y71", "A", "Early", no, no, 1971}, {"t/a.mp3", "two", "A", "T", no, 2},
                          {"t/b.mp3", "none", "A", "T"},             {"t/c.mp3", "one", "A", "T", no, 1},
                          {"u/Track 10.mp3", no, "A", "U"},          {"u/Track 2.mp3", no, "A", "U"}});
    std::vector<std::string> albumTitles;
    for (const auto& a : c->albums()) albumTitles.push_back(a.title);
    EXPECT_EQ(albumTitles, (std::vector<std::string>{"Early", "Late", "T", "U", "Undated"}));
    EXPECT_EQ(titles(*c, c->albums()[2].tracks), (std::vector<std::string>{"one", "two", "none"}));
    EXPECT_EQ(titles(*c, c->albums()[3].tracks), (std::vector<std::string>{"Track 2", "Track 10"}));
    EXPECT_EQ(c->albums()[0].year, 1971);
    EXPECT_FALSE(c->albums()[4].year.has_value());
  }
  {
    SCOPED_TRACE("titles from file names; left out reasons and order");
    // A track number and a year alone do not count as tags, so this file is kept out with the
    // reason noTags.
    FileSpec numbers{"z/n.mp3"};
    numbers.trackNumber = 3;
    numbers.year = 2001;
    // An album artist can stand in for a missing artist, as "Queen" does, but "VA" names nobody,
    // so x/va.mp3 is kept out.
    std::vector<LibraryFile> files = makeFiles({{"a/07 - Song.mp3", no, "A"}, numbers, {"B/10.mp3", "T"},
                                                {"x/va.mp3", no, no, no, "VA"}, {"q/1.mp3", no, no, no, "Queen"},
                                                {"b/2.mp3"}, {"c/.mp3", no, "A"}});
    // No tags at all, as opposed to empty ones: this record is kept out as unreadable, while
    // b/2.mp3 counts as having no tags.
    files.push_back({99, "b/1.mp3", 0, 0, 1, std::nullopt});
    const auto c = LibraryCatalog::build(files);
    testing::expectValid(*c);
    std::vector<std::pair<std::string, Reason>> leftOut;
    for (const auto& l : c->leftOut()) leftOut.emplace_back(l.path, l.reason);
    // Kept-out files are ordered by path without regard to case and with numbers by value: b/1,
    // b/2, B/10. In byte order the capital B would come first.
    EXPECT_EQ(leftOut, (std::vector<std::pair<std::string, Reason>>{{"b/1.mp3", Reason::unreadable},
                                                                     {"b/2.mp3", Reason::noTags},
                                                                     {"B/10.mp3", Reason::noArtist},
                                                                     {"x/va.mp3", Reason::noArtist},
                                                                     {"z/n.mp3", Reason::noTags}}));
    ASSERT_NE(artistNamed(*c, "Queen"), nullptr);
    // "c/.mp3" has nothing before its extension and gets an empty title, while "07 - Song" loses
    // its number. The empty title comes first although its path sorts after the other.
    EXPECT_EQ(titles(*c, artistNamed(*c, "A")->tracks), (std::vector<std::string>{"", "Song"}));
  }
}

// Random libraries with the awkward cases mixed in, built from several shuffles of their files.
std::vector<LibraryFile> randomLibrary(SeededGenerator& g, std::size_t count) {
  const std::vector<std::string> artists{"Beyoncé", "BEYONCE", "Ｑｕｅｅｎ", "queen", "The Beatles", "Various",
                                         "VA", "Björk", "bjork", "Abba", "ABBA", "Sigur Ro\xcc\x81s", "Sigur Rós"};
  const std::vector<std::string> albums{"Abbey Road", "abbey road", "Hits", "Ｈｉｔｓ", "Café", "Cafe\xcc\x81", "Gold"};
  const std::vector<std::string> folders{"A", "a", "B/CD1", "B/CD2", "C/Disc 1", "D", "É", "E\xcc\x81", "bad\xff"};
  std::vector<LibraryFile> files;
  for (std::size_t i = 0; i < count; ++i) {
    FileSpec s;
    // The running number in the file name keeps every path distinct, whatever folder is drawn.
    s.path = folders[g.below(folders.size())] + "/" + std::to_string(i) + (g.below(2) ? " - Song" : "") + ".mp3";
    // A draw of 0 leaves the tag out, so absentIn 5 omits it about one time in five.
    const auto pick = [&](const std::vector<std::string>& from, int absentIn) -> std::optional<std::string> {
      if (g.below(static_cast<std::uint64_t>(absentIn)) == 0) return std::nullopt;
      return from[g.below(from.size())];
    };
    if (g.below(3)) s.title = std::vector<std::string>{"Song", "song", "Intro", "Ｉｎｔｒｏ"}[g.below(4)];
    s.artist = pick(artists, 5);
    s.album = pick(albums, 4);
    s.albumArtist = pick(artists, 3) ? pick(artists, 1) : std::nullopt;
    s.compilation = g.below(8) == 0;
    if (g.below(2)) s.trackNumber = static_cast<int>(g.inRange(1, 12));
    if (g.below(2)) s.year = static_cast<int>(g.inRange(1990, 1993));
    if (g.below(5) == 0) s.discNumber = static_cast<int>(g.inRange(1, 2));
    LibraryFile file = testing::makeFile(static_cast<std::int64_t>(i + 1), s);
    // About one file in twenty loses its tags entirely and so exercises the unreadable case.
    if (g.below(20) == 0) file.tags.reset();
    files.push_back(std::move(file));
  }
  return files;
}

// Seeds 1 to 12 give libraries of 50 to 160 files, each built once as drawn and then from three
// successive shuffles.
TEST(LibraryCatalogBuild, AnyInputOrderGivesTheSameCatalogue) {
  for (std::uint64_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    SeededGenerator g{seed};
    std::vector<LibraryFile> files = randomLibrary(g, 40 + seed * 10);
    // The full dump is compared only when no two paths fold to the same bytes. The sets of album
    // and artist ids have to agree in either case.
    const bool foldsDistinct = [&] {
      std::set<std::string> folds;
      for (const auto& f : files)
        if (!folds.insert(SearchText(f.path).bytes).second) return false;
      return true;
    }();
    const auto first = LibraryCatalog::build(files);
    testing::expectValid(*first);
    const auto ids = [](const LibraryCatalog& c) {
      std::set<std::uint64_t> albums, artists;
      for (const auto& a : c.albums()) albums.insert(a.id);
      for (const auto& a : c.artists()) artists.insert(a.id);
      return std::pair{albums, artists};
    };
    for (int round = 0; round < 3; ++round) {
      // Whole records move, each with its row id, so the ids printed in the dump stay tied to
      // their files.
      g.shuffle(files);
      const auto again = LibraryCatalog::build(files);
      testing::expectValid(*again);
      EXPECT_EQ(ids(*again), ids(*first));
      if (foldsDistinct) {
        EXPECT_EQ(testing::dump(*again), testing::dump(*first));
      }
    }
  }
}

TEST(LibraryCatalogBuild, PathsThatAreNotUTF8AreKeptByteForByte) {
  const std::string path = "Odd\xff/02 - Ca\xff.mp3";
  const auto c = built({{path, no, "Artist", "Album"}});
  ASSERT_EQ(c->tracks().size(), 1u);
  EXPECT_EQ(c->tracks()[0].path, path);
  // The expected title comes from the same helper, given the name without its extension, so this
  // line does not fix how the stray byte is shown.
  EXPECT_EQ(c->tracks()[0].title, TrackTags::titleFromFileName("02 - Ca\xff"));
  EXPECT_EQ(c->albums()[0].folder, "Odd\xff");
  // "odd" occurs only in the folder, so this match has to come through the path; "ca" shows that
  // text beside a stray byte can still be found.
  EXPECT_EQ(c->tracksMatching("odd"), (std::vector<std::size_t>{0}));
  EXPECT_EQ(c->tracksMatching("ca"), (std::vector<std::size_t>{0}));
}

// Tags written by ffmpeg in three formats, read by the tag reader.
TEST(LibraryCatalogBuild, VariousArtistsFromRealTags) {
  std::vector<LibraryFile> files;
  // The catalogue paths are made up to put all four files in one folder, "Hits", while the tags
  // are read from the fixture files themselves. The three comp files form one album, and the
  // fourth names no artist but a various one.
  for (const char* name : {"comp-id3.mp3", "comp-itunes.m4a", "comp-vorbis.flac", "only-va.mp3"}) {
    LibraryFile file;
    file.id = static_cast<std::int64_t>(files.size() + 1);
    file.path = std::string("Hits/") + name;
    file.tags = TrackTags::read(URL::fileURL(std::string(ONDREL_TEST_FIXTURES "/library/") + name), false, true);
    ASSERT_TRUE(file.tags.has_value()) << name;
    files.push_back(std::move(file));
  }
  const auto c = LibraryCatalog::build(files);
  testing::expectValid(*c);
  ASSERT_EQ(c->artists().size(), 1u);
  EXPECT_EQ(c->artists()[0].name, "Various Artists");
  ASSERT_EQ(c->albums().size(), 1u);
  EXPECT_EQ(c->albums()[0].title, "Hits");
  std::set<std::string> artists;
  for (const auto& t : c->tracks()) artists.insert(t.artist);
  EXPECT_EQ(artists, (std::set<std::string>{"Singer One", "Singer Two", "Singer Three"}));
  ASSERT_EQ(c->leftOut().size(), 1u);
  EXPECT_EQ(c->leftOut()[0].path, "Hits/only-va.mp3");
  EXPECT_EQ(c->leftOut()[0].reason, LibraryRules::LeftOut::noArtist);
}

}  // namespace
}  // namespace ondrel
