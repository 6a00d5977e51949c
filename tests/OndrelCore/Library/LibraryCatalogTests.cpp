/*
 * Tests the questions asked of a finished LibraryCatalog: which ranges and tracks an id stands
 * for, how texts are laid out in a search blob, and in what order matches are returned. The id
 * tests use a catalogue handed straight to the constructor, which allows a repeated album id and
 * short, readable ids. The ranking test goes through build, because its results depend on
 * catalogue order as well as on how well a text matches. The layout test needs no catalogue and
 * compares blobs byte for byte and offset for offset.
 */
#include <gtest/gtest.h>

#include "OndrelCore/Library/CatalogTestSupport.h"

namespace ondrel {
namespace library_catalog_tests {

using testing::FileSpec;
using Track = LibraryCatalog::Track;
using Album = LibraryCatalog::Album;
using Artist = LibraryCatalog::Artist;
const auto no = std::nullopt;

// The artist text is always "x", whatever artist the index points to, which is why row() is
// expected to give "x - d" for track 13.
Track track(std::int64_t id, std::string title, std::size_t artistIndex, std::optional<std::size_t> albumIndex = no,
            std::optional<std::string> album = no, std::string path = "") {
  Track t;
  t.id = id;
  t.title = std::move(title);
  t.artist = "x";
  t.path = std::move(path);
  t.artistIndex = artistIndex;
  t.albumIndex = albumIndex;
  t.album = std::move(album);
  return t;
}

// The optional must hold a value, so this is only for id lists the catalogue knows in full.
std::vector<std::int64_t> ids(const std::optional<std::vector<Track>>& tracks) {
  std::vector<std::int64_t> out;
  for (const auto& t : *tracks) out.push_back(t.id);
  return out;
}

// Artist 0 "A" with albums 0 "L" (tracks 10, 11) and 1 "M" (track 12, same album id as L) and a
// loose track 13; artist 1 "B" without albums, tracks 20 and 21.
std::shared_ptr<const LibraryCatalog> handMade() {
  // Row ids differ from positions, so mixing up the two shows: id 11 sits at index 1 and id 20 at
  // index 4.
  std::vector<Track> tracks{track(10, "a", 0, 0, "L"), track(11, "b", 0, 0, "L"), track(12, "c", 0, 1, "M"),
                            track(13, "d", 0), track(20, "e", 1), track(21, "f", 1)};
  std::vector<Album> albums{{7, "L", 0, no, "A/L", {0, 2}}, {7, "M", 0, no, "A/M", {2, 3}}};
  // Ranges are half open. A owns tracks 0 to 3, of which its albums take 0 to 2, leaving index 3
  // loose. B's album range {2, 2} is empty but still starts where A's ends, as expectValid
  // demands.
  std::vector<Artist> artists{{100, "A", {0, 2}, {0, 4}}, {200, "B", {2, 2}, {4, 6}}};
  FoldCache folded;
  return std::make_shared<const LibraryCatalog>(tracks, albums, artists, std::vector<LibraryCatalog::LeftOut>{}, folded);
}

TEST(LibraryCatalog, ScopesAndTracksForIds) {
  const auto& empty = LibraryCatalog::empty();
  // Every call has to return the same shared object, not just an equal one.
  EXPECT_EQ(empty.get(), LibraryCatalog::empty().get());
  for (const auto id : {LibraryItemID::track(0), LibraryItemID::album(0), LibraryItemID::artist(7)})
    EXPECT_FALSE(empty->scope(id).has_value());
  // No ids give an empty list, whereas an unknown id gives no value at all; callers can tell the
  // two apart.
  EXPECT_EQ(empty->tracks(std::vector<LibraryItemID>{}), std::vector<Track>{});
  EXPECT_FALSE(empty->tracks({LibraryItemID::track(1)}).has_value());

  const auto c = handMade();
  testing::expectValid(*c);
  using Scope = LibraryCatalog::Scope;
  // A scope lists tracks first and albums second. A track covers only itself, with an empty album
  // range, even when it belongs to an album.
  EXPECT_EQ(c->scope(LibraryItemID::track(11)), (Scope{{1, 2}, {0, 0}})) << "an album track's scope";
  EXPECT_EQ(c->scope(LibraryItemID::artist(200)), (Scope{{4, 6}, {2, 2}})) << "an artist without albums";
  EXPECT_EQ(c->scope(LibraryItemID::album(7)), (Scope{{0, 2}, {0, 1}})) << "a repeated album id finds the first";
  EXPECT_EQ(c->scope(LibraryItemID::artist(100))->albums, (IndexRange{0, 2})) << "the second is still reached";
  EXPECT_FALSE(c->scope(LibraryItemID::artist(7)).has_value()) << "an album id is no artist id";

  // One unknown id voids the whole answer, although album 7 is known.
  EXPECT_FALSE(c->tracks({LibraryItemID::album(7), LibraryItemID::track(99)}).has_value());
  EXPECT_EQ(ids(c->tracks({LibraryItemID::track(20), LibraryItemID::track(20)})), (std::vector<std::int64_t>{20}));
  // Tracks follow the order of the ids, and each appears once at its first mention: 12 comes
  // first, and the artist then adds 10, 11 and 13.
  EXPECT_EQ(ids(c->tracks({LibraryItemID::track(12), LibraryItemID::artist(100)})),
            (std::vector<std::int64_t>{12, 10, 11, 13}));
  EXPECT_EQ(ids(c->tracks({LibraryItemID::artist(100), LibraryItemID::album(7)})),
            (std::vector<std::int64_t>{10, 11, 12, 13}));
  EXPECT_EQ(c->tracks()[3].row(), "x - d");
}

TEST(LibraryCatalog, BlobLayout) {
  FoldCache folded;
  const SearchBlob withPaths({{"Ab", "", "Ｃ"}, {"", "d"}}, std::vector<std::string_view>{"P/1", ""}, folded);
  // Each text is folded and a 0x01 byte separates it from the next, with the path as the last
  // text. Empty texts keep their separators. The literal is split because a hex escape takes in
  // the hex digits after it: "\x01c" would be a single byte.
  EXPECT_EQ(withPaths.bytes(), "ab\x01\x01" "c\x01" "p/1" "\x01" "d\x01");
  // One offset more than there are entries: the second starts at 9, and 12 is the total length.
  EXPECT_EQ(withPaths.starts(), (std::vector<std::uint32_t>{0, 9, 12}));
  // The end of an entry's first text. The second entry's is empty, so it ends where the entry
  // starts, at 9.
  EXPECT_EQ(withPaths.firstEnds(), (std::vector<std::uint32_t>{2, 9}));
  EXPECT_EQ(withPaths.pathStarts(), (std::vector<std::uint32_t>{6, 12}));
  EXPECT_EQ(folded.at("Ｃ"), "c");
  EXPECT_FALSE(folded.contains("Ab")) << "first texts are folded directly";

  const SearchBlob plain({{"Ab", "C"}, {"é"}}, std::nullopt, folded);
  EXPECT_EQ(plain.bytes(), "ab\x01" "c" "e");
  EXPECT_EQ(plain.starts(), (std::vector<std::uint32_t>{0, 4, 5}));
  EXPECT_EQ(plain.firstEnds(), (std::vector<std::uint32_t>{2, 5}));
  // Without paths, each path offset is simply the end of its entry.
  EXPECT_EQ(plain.pathStarts(), (std::vector<std::uint32_t>{4, 5}));
}

struct Graded {
  std::size_t index;
  std::string title;
};

TEST(LibraryCatalog, RankedMatching) {
  // The same word is placed in titles, artists, albums and a folder name, so each query below
  // shows how a match in one field ranks against another.
  const auto c = LibraryCatalog::build(testing::makeFiles({
      {"1/a.mp3", "Help!", "The Beatles", "Other"},
      {"1/b.mp3", "Helpless", "Neil Young"},
      {"1/c.mp3", "Yesterday", "The Beatles", "Help!"},
      {"2/a.mp3", "Glove Story", "Q"},
      {"2/b.mp3", "Endless Love", "Q"},
      {"Love/track.mp3", "Plain", "Q"},
      {"1/d.mp3", "Something", "The Beatles", "Other"},
      {"3/e.mp3", "Ride", "Young Pony", "Ride Helpers"},
      {"4/x.mp3", "Xylo", "Love"},
  }));
  testing::expectValid(*c);
  const auto titlesOf = [&](const std::vector<std::size_t>& found) {
    std::vector<std::string> out;
    for (const auto i : found) out.push_back(c->tracks()[i].title);
    return out;
  };
  using Titles = std::vector<std::string>;
  // Help! and Helpless grade 0 (catalogue order between them); the album "Help!" and the album
  // "Ride Helpers" grade 2: a later text's start is never grade 1.
  EXPECT_EQ(titlesOf(c->tracksMatching("help")), (Titles{"Helpless", "Help!", "Yesterday", "Ride"}));
  // "Endless Love" leads because a word of its title starts with the query. The artist "Love", the
  // inside of "Glove" and the folder "Love" come after it.
  EXPECT_EQ(titlesOf(c->tracksMatching("love")), (Titles{"Endless Love", "Xylo", "Glove Story", "Plain"}));
  // Blanks separate words, and every word must be found, though not in the same text: "Yesterday"
  // has "help" in its album and "beatles" in its artist. The title "Help!" loses its lead here,
  // since "beatles" matches only its artist.
  EXPECT_EQ(titlesOf(c->tracksMatching("  beatles   help ")), (Titles{"Yesterday", "Help!"}));
  EXPECT_EQ(titlesOf(c->tracksMatching("HELPERS")), (Titles{"Ride"}));
  EXPECT_EQ(titlesOf(c->tracksMatching("ride helpers")), (Titles{"Ride"}));

  const auto& albums = c->albums();
  const auto beatles = std::find_if(c->artists().begin(), c->artists().end(),
                                    [](const Artist& a) { return a.name == "The Beatles"; });
  ASSERT_NE(beatles, c->artists().end());
  // Stays empty if the album is not found, and the query below would then have no scope to narrow
  // it.
  std::optional<LibraryItemID> other;
  for (const auto& a : albums)
    if (a.title == "Other") other = LibraryCatalog::id(a);
  EXPECT_EQ(titlesOf(c->tracksMatching("", other)), (Titles{"Help!", "Something"}));
  // An unknown scope finds nothing here, whereas LibraryBrowser ignores an unknown selection and
  // filters nothing.
  EXPECT_TRUE(c->tracksMatching("", LibraryItemID::album(1)).empty());
  EXPECT_TRUE(c->albumsMatching("", LibraryItemID::artist(1)).empty());

  std::vector<std::string> albumTitles;
  // "Ride Helpers" matches the query too but belongs to another artist, so the scope removes it.
  for (const auto i : c->albumsMatching("help", LibraryCatalog::id(*beatles))) albumTitles.push_back(albums[i].title);
  EXPECT_EQ(albumTitles, (Titles{"Help!"}));
  albumTitles.clear();
  for (const auto i : c->albumsMatching("beatles")) albumTitles.push_back(albums[i].title);
  EXPECT_EQ(albumTitles, (Titles{"Help!", "Other"})) << "artist name as second text, grade 2";
  std::vector<std::string> names;
  for (const auto i : c->artistsMatching("y")) names.push_back(c->artists()[i].name);
  EXPECT_EQ(names, (Titles{"Young Pony", "Neil Young"})) << "start before a word start";
}

}  // namespace library_catalog_tests
}  // namespace ondrel
