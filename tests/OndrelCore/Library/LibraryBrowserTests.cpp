/*
 * Tests how LibraryBrowser turns a query and a selected artist and album into panes, which are
 * lists of indices into a catalogue, and when it publishes them. The first test calls the static
 * panes function on a table of cases. The others use a live browser: its setters only start an
 * update, and the result arrives once TestMainQueue is run, so the order of setters, checks and
 * runUntilIdle is what they examine. They cover bursts of changes, the pairing of panes with the
 * catalogue they index, and a browser destroyed while an update is pending.
 */
#include "OndrelCore/Library/LibraryBrowser.h"

#include <gtest/gtest.h>

#include "OndrelCore/Library/CatalogTestSupport.h"
#include "Platform/Foundation/MainQueue.h"

namespace ondrel {
namespace {

using Panes = LibraryBrowser::Panes;
using Indices = std::vector<std::size_t>;
using testing::FileSpec;

// Artist "A" (index 0): albums "L" (tracks 0 "Alpha", 1 "Beta") and "M" (track 2 "Gamma"), loose
// track 3 "Delta". Artist "B" (index 1): album "N" (track 4 "Alpha Two"). Artist "C" (index 2):
// loose track 5 "Omega".
std::shared_ptr<const LibraryCatalog> small() {
  // The tests below write catalogue positions as literals, so a changed name, track number or path
  // here can renumber the panes they expect.
  auto c = LibraryCatalog::build(testing::makeFiles({
      {"a/l/1.mp3", "Alpha", "A", "L", {}, 1},
      {"a/l/2.mp3", "Beta", "A", "L", {}, 2},
      {"a/m/1.mp3", "Gamma", "A", "M"},
      {"a/x.mp3", "Delta", "A"},
      {"b/n/1.mp3", "Alpha Two", "B", "N"},
      {"c/x.mp3", "Omega", "C"},
  }));
  testing::expectValid(*c);
  return c;
}

LibraryItemID artistID(const LibraryCatalog& c, std::size_t i) { return LibraryCatalog::id(c.artists()[i]); }
LibraryItemID albumID(const LibraryCatalog& c, std::size_t i) { return LibraryCatalog::id(c.albums()[i]); }

// A query narrows all three panes, a selected artist narrows albums and tracks, and a selected
// album narrows tracks only. A selection that is unknown, of the wrong kind or absent from the
// filtered panes is ignored, so it does not empty them.
TEST(LibraryBrowser, PanesOfSelectionsAndQueries) {
  const auto c = small();
  const std::optional<LibraryItemID> none;
  struct Case {
    const char* name;
    std::string query;
    std::optional<LibraryItemID> artist, album;
    Panes panes;
  };
  const Panes everything{{0, 1, 2}, {0, 1, 2}, {0, 1, 2, 3, 4, 5}};
  // "alpha" matches tracks 0 and 4, which leaves their artists 0 and 1 and their albums 0 and 2.
  // With "omega" artist 0 drops out of the artist pane, so its selection no longer applies and
  // track 5 still shows. Artist 1 with album 0 ignores the album and shows track 4.
  const std::vector<Case> cases{
      {"nothing selected", "", none, none, everything},
      {"blank query", " \t ", none, none, everything},
      {"query with blanks around", "  alpha ", none, none, {{0, 1}, {0, 2}, {0, 4}}},
      {"catalogue order, not rank", "a", none, none, {{0, 1, 2}, {0, 1, 2}, {0, 1, 2, 3, 4, 5}}},
      {"artist", "", artistID(*c, 0), none, {{0, 1, 2}, {0, 1}, {0, 1, 2, 3}}},
      {"artist and its album", "", artistID(*c, 0), albumID(*c, 1), {{0, 1, 2}, {0, 1}, {2}}},
      {"album alone", "", none, albumID(*c, 2), {{0, 1, 2}, {0, 1, 2}, {4}}},
      {"artist whose tracks all fail the query", "omega", artistID(*c, 0), none, {{2}, {}, {5}}},
      {"album of another artist", "", artistID(*c, 1), albumID(*c, 0), {{0, 1, 2}, {2}, {4}}},
      {"album given as a track id", "", none, LibraryItemID::track(1), everything},
      {"album given as an artist id", "", none, artistID(*c, 0), everything},
      {"artist given as an album id", "", albumID(*c, 0), none, everything},
      {"unknown artist", "", LibraryItemID::artist(12345), none, everything},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(LibraryBrowser::panes(*c, k.query, k.artist, k.album), k.panes);
  }
  // The ids come from the small catalogue and are unknown to the empty one, which must give three
  // empty lists for a blank query too.
  for (const auto& query : {"", "alpha", "  "})
    EXPECT_EQ(LibraryBrowser::panes(*LibraryCatalog::empty(), query, artistID(*c, 0), albumID(*c, 0)), Panes{});
}

// Members are built in this order and destroyed in reverse: the catalogue has to exist before the
// browser that takes it, and the queue outlives the browser.
struct BrowserFixture : ::testing::Test {
  TestMainQueue queue;
  std::shared_ptr<const LibraryCatalog> catalog = small();
  LibraryBrowser browser{catalog};
  int changes = 0;
  void SetUp() override {
    browser.setOnChange([this] { ++changes; });
  }
};

TEST_F(BrowserFixture, PublishesOnlyTheLatestChange) {
  EXPECT_EQ(browser.panes().tracks, (Indices{0, 1, 2, 3, 4, 5})) << "computed in the constructor";
  EXPECT_FALSE(browser.isUpdating());
  queue.runUntilIdle();
  EXPECT_EQ(changes, 0);

  // Three changes before the queue runs lead to a single publication, for "ome". Until then the
  // old panes stay readable and isUpdating is true. Only "Omega" matches, a loose track, so the
  // album pane is empty.
  browser.setQuery("o");
  browser.setQuery("om");
  browser.setQuery("ome");
  EXPECT_TRUE(browser.isUpdating());
  EXPECT_EQ(browser.panes().tracks, (Indices{0, 1, 2, 3, 4, 5}));
  queue.runUntilIdle();
  EXPECT_FALSE(browser.isUpdating());
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(browser.panes(), (Panes{{2}, {}, {5}}));

  browser.setQuery("ome");  // equal: nothing starts
  EXPECT_FALSE(browser.isUpdating());
}

TEST_F(BrowserFixture, ArtistChangesClearTheAlbumOnce) {
  // The artist has to be set first, because changing it clears the album. Both setters run before
  // the queue does, so they count as one change.
  browser.setArtist(artistID(*catalog, 0));
  browser.setAlbum(albumID(*catalog, 1));
  queue.runUntilIdle();
  ASSERT_EQ(changes, 1);
  EXPECT_EQ(browser.panes().tracks, (Indices{2}));

  // Setting the same artist again starts nothing and, unlike a real change, leaves the album
  // selected.
  browser.setArtist(artistID(*catalog, 0));
  EXPECT_FALSE(browser.isUpdating());
  EXPECT_EQ(browser.album(), albumID(*catalog, 1));

  // The album is cleared at once, before the queue runs, and the cleared album adds no publication
  // of its own: the count goes from 1 to 2.
  browser.setArtist(artistID(*catalog, 1));
  EXPECT_TRUE(browser.isUpdating());
  EXPECT_FALSE(browser.album().has_value());
  queue.runUntilIdle();
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(browser.panes().tracks, (Indices{4}));

  // A new catalogue without the selected artist keeps the selection but filters nothing.
  browser.setCatalog(LibraryCatalog::build(testing::makeFiles({{"c/x.mp3", "Omega", "C"}})));
  queue.runUntilIdle();
  EXPECT_EQ(browser.artist(), artistID(*catalog, 1));
  EXPECT_EQ(browser.panes(), (Panes{{0}, {}, {0}}));
  browser.setCatalog(LibraryCatalog::empty());
  queue.runUntilIdle();
  EXPECT_EQ(browser.panes(), Panes{});
  // One publication for the first selection, one for the second artist and one for each of the two
  // catalogues.
  EXPECT_EQ(changes, 4);
}

TEST_F(BrowserFixture, PanesNeverMeetACatalogueTheyDoNotFit) {
  // Numbers i % 100 and i % 50 repeat together, so each album name belongs to a single artist
  // name. Every title starts with "Song", so the query "song" used below keeps all tracks.
  const auto sized = [](std::size_t count) {
    std::vector<FileSpec> specs;
    for (std::size_t i = 0; i < count; ++i)
      specs.push_back({"f/" + std::to_string(i) + ".mp3", "Song " + std::to_string(i),
                       "Artist " + std::to_string(i % 50), "Album " + std::to_string(i % 100)});
    return LibraryCatalog::build(testing::makeFiles(specs));
  };
  // A reader that indexes the panes' own catalogue, checking every index against its lists.
  int reads = 0;
  // A failed ASSERT only leaves this lambda, which must therefore return void. It also skips the
  // increment, so the final count of reads would fall short.
  const auto read = [&] {
    const LibraryCatalog& c = *browser.panesCatalog();
    const Panes& p = browser.panes();
    for (const auto i : p.artists) ASSERT_LT(i, c.artists().size());
    for (const auto i : p.albums) ASSERT_LT(i, c.albums().size());
    for (const auto i : p.tracks) ASSERT_LT(i, c.tracks().size());
    ++reads;
  };
  browser.setOnChange(read);
  browser.setCatalog(sized(1000));
  queue.runUntilIdle();
  EXPECT_EQ(browser.panes().tracks.size(), 1000u);
  read();

  // Both changes are pending together. catalog() already answers with the 10 new tracks while the
  // panes still hold indices up to 999, which is why a reader must go through panesCatalog().
  browser.setQuery("song");
  browser.setCatalog(sized(10));
  read();  // while pending: the old panes with their old catalogue
  EXPECT_TRUE(browser.isUpdating());
  EXPECT_EQ(browser.catalog()->tracks().size(), 10u);
  EXPECT_EQ(browser.panesCatalog()->tracks().size(), 1000u);
  queue.runUntilIdle();
  read();
  EXPECT_EQ(browser.panes().tracks.size(), 10u);
  EXPECT_EQ(browser.panesCatalog(), browser.catalog());
  // Two of the reads come from the change callback and three from the direct calls.
  EXPECT_EQ(reads, 5);
}

TEST(LibraryBrowser, AComputationOutlivingItsBrowserPublishesNothing) {
  TestMainQueue queue;
  {
    // The inner scope destroys the browser while the update for "alpha" is pending. The queue is
    // declared outside it so that it can still run whatever was left behind.
    LibraryBrowser browser(small());
    browser.setOnChange([] { ADD_FAILURE() << "published after the browser went away"; });
    browser.setQuery("alpha");
  }
  queue.runUntilIdle();
}

}  // namespace
}  // namespace ondrel
