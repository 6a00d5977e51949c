// The plugin pane layout as tables over a plain read-only view of a plugin's lists: no process and
// no window. Natural order is pinned to English.
#include <gtest/gtest.h>

#include <initializer_list>

#include "OndrelApp/Library/PluginLayout.h"
#include "Platform/Foundation/Collation.h"

namespace ondrel {
namespace plugin_layout_tests {

using Kind = PluginItem::Kind;
using Row = PluginLayout::Row;

// Stands in for a plugin's state with plain fields that a test sets directly. The accessors hand
// out references to those same fields, so a change made between two layouts is what the next
// layout reads.
class FakeLists final : public PluginListsView {
 public:
  std::string name = "Fake";
  PluginFieldNames names;
  std::optional<PluginSearch> search;
  std::map<std::string, std::vector<PluginItem>> lists;
  std::map<std::string, std::int64_t> numbers;
  std::map<std::string, bool> liked;
  bool running = true;
  std::set<std::string> featureSet{"browse", "search", "like", "queue"};

  // Replaces the list and gives it a fresh number from one counter shared by all ids, so storing
  // the same id twice never repeats a version. Writing to the lists field directly would leave the
  // old number in place, and the cache tests depend on the number changing.
  void store(const std::string& id, std::vector<PluginItem> items) {
    lists[id] = std::move(items);
    numbers[id] = ++last_;
  }

  std::string pluginName() const override { return name; }
  const PluginFieldNames& fieldNames() const override { return names; }
  const std::optional<PluginSearch>& searched() const override { return search; }
  const std::map<std::string, std::vector<PluginItem>>& children() const override { return lists; }
  const std::map<std::string, std::int64_t>& versions() const override { return numbers; }
  const std::map<std::string, bool>& likes() const override { return liked; }
  bool isRunning() const override { return running; }
  const std::set<std::string>& features() const override { return featureSet; }

 private:
  std::int64_t last_ = 0;
};

// Leaves an omitted artist or album unset, which differs from passing an empty string. The
// grouping tests use both forms on purpose.
PluginItem track(std::string id, std::string title, std::optional<std::string> artist = std::nullopt,
                 std::optional<std::string> album = std::nullopt) {
  PluginItem item;
  item.id = std::move(id);
  item.title = std::move(title);
  item.kind = Kind::track;
  item.artist = std::move(artist);
  item.album = std::move(album);
  return item;
}

PluginItem list(std::string id, std::string title, std::optional<std::string> artist = std::nullopt) {
  PluginItem item = track(std::move(id), std::move(title), std::move(artist));
  item.kind = Kind::list;
  return item;
}

PluginItem folder(std::string id, std::string title) {
  PluginItem item = track(std::move(id), std::move(title));
  item.kind = Kind::folder;
  return item;
}

// A row with too few cells yields "?" instead of reading past its end, so a short row shows up as
// a plain mismatch in the expected list.
std::vector<std::string> column(const std::vector<Row>& rows, std::size_t cell = 0) {
  std::vector<std::string> out;
  for (const Row& row : rows) out.push_back(cell < row.cells.size() ? row.cells[cell] : "?");
  return out;
}

// Reads the id through each row's element, so the result shows both which tracks remain and the
// order they are shown in.
std::vector<std::string> trackIDs(const PluginLayout& layout) {
  std::vector<std::string> out;
  for (const auto& row : layout.rows) out.push_back(row.element->id);
  return out;
}

std::vector<std::string> titles(const std::vector<SkinnedListView::Column>& columns) {
  std::vector<std::string> out;
  for (const auto& c : columns) out.push_back(c.title);
  return out;
}

// GoogleTest builds a new fixture for each test, so lists and prepared texts never carry over from
// one test to another. Within one test, every layout shares the same cache.
class PluginLayoutTest : public ::testing::Test {
 protected:
  // Must run before any layout is made, because the expected group order relies on English
  // collation.
  void SetUp() override { setCollationLocale("en_US"); }

  // Defaults stand for an empty filter field and no choice in either pane, so a test names only
  // what it varies. The query comes second here but last in the view state.
  PluginLayout layout(const PluginItem& view, std::string query = {}, std::optional<PluginChoice> left = std::nullopt,
                      std::optional<PluginChoice> right = std::nullopt) {
    return pluginLayout(source, PluginViewState{view, std::move(left), std::move(right), std::move(query)}, cache);
  }

  FakeLists source;
  PreparedTracksCache cache;
};

TEST(PluginChoice, RowIDsReadBackExactly) {
  // The item with id "all" and the groups with ids "*" and "i:y" are the awkward ones: an id that
  // looks like a marker or a prefix must still come back as the same kind of choice, and an empty
  // id must survive too.
  for (const PluginChoice& choice : {PluginChoice::all(), PluginChoice::item(""), PluginChoice::item("g:x"),
                                     PluginChoice::group("*"), PluginChoice::group("i:y"), PluginChoice::item("all")}) {
    EXPECT_EQ(PluginChoice::parse(choice.rowID()), choice) << choice.rowID();
  }
  // An item and a group may share an id, so the row id has to carry the kind as well.
  EXPECT_NE(PluginChoice::item("a").rowID(), PluginChoice::group("a").rowID());
  EXPECT_EQ(PluginChoice::parse("all"), std::nullopt) << "the library's All row is not a plugin row";
  EXPECT_EQ(PluginChoice::parse("t:12"), std::nullopt);
}

TEST_F(PluginLayoutTest, MissingListsAreWantedAndTheSearchViewWaitsForItsResults) {
  const PluginLayout missing = layout(list("L", "Popular"));
  // The chain names the list the view leads to even before it arrives, and the same id is reported
  // as wanted. The list field stays unset until there are items to show.
  EXPECT_EQ(missing.chain, std::vector<std::string>{"L"});
  EXPECT_EQ(missing.wanted, std::vector<std::string>{"L"});
  EXPECT_TRUE(missing.left.empty() && missing.right.empty() && missing.rows.empty());
  EXPECT_FALSE(missing.list);

  PluginItem searchView = list(pluginSearchViewID(), "Search: \u201cone\u201d");
  // Three stages of waiting: no search at all, a search with no result list yet, and a search
  // naming a list that has not been stored. Even in the last stage nothing is wanted, unlike an
  // ordinary list that is absent.
  for (const std::optional<PluginSearch>& search :
       {std::optional<PluginSearch>(), std::optional<PluginSearch>(PluginSearch{"one", std::nullopt}),
        std::optional<PluginSearch>(PluginSearch{"one", "results"})}) {
    source.search = search;
    const PluginLayout none = layout(searchView, "zzz");
    EXPECT_TRUE(none.chain.empty() && none.wanted.empty() && none.left.empty());
    EXPECT_EQ(titles(none.leftColumns), (std::vector<std::string>{"Fake", ""}));
    EXPECT_EQ(none.leftColumns[0].share, 0.78);
    EXPECT_TRUE(none.leftColumns[1].alignRight);
    EXPECT_EQ(titles(none.rightColumns), std::vector<std::string>{""});
    EXPECT_EQ(none.rightColumns[0].share, 1.0);
  }
  // Storing the list that the search names is enough to fill the view. The shown list is then
  // "results", not the id of the search view. The query "zzz" occurs in neither track, so
  // filtering by it would leave no rows.
  source.store("results", {track("a", "One", "X"), track("b", "Two", "Y")});
  const PluginLayout results = layout(searchView, "zzz");
  EXPECT_EQ(results.list, "results");
  EXPECT_EQ(trackIDs(results), (std::vector<std::string>{"a", "b"})) << "the field does not filter results";
  EXPECT_EQ(column(results.left), (std::vector<std::string>{"All", "X", "Y"}));
}

TEST_F(PluginLayoutTest, AListGroupsByArtistAndAlbumInNaturalOrder) {
  source.store("L", {track("1", "Plain"), track("2", "Also plain")});
  const PluginLayout bare = layout(list("L", "Popular"));
  // Tracks with no artist and no album form no groups, so each pane holds just the All row with
  // the full count of 2.
  EXPECT_EQ(bare.left, (std::vector<Row>{{PluginChoice::all(), {"All", "2"}}}));
  EXPECT_EQ(bare.right, (std::vector<Row>{{PluginChoice::all(), {"All", "2"}}}));
  EXPECT_EQ(bare.leftChoice, PluginChoice::all());
  EXPECT_EQ(bare.rightChoice, PluginChoice::all());
  EXPECT_EQ(titles(bare.leftColumns), (std::vector<std::string>{"Artist", "Tracks"}));
  EXPECT_EQ(titles(bare.rightColumns), (std::vector<std::string>{"Album", "Tracks"}));
  EXPECT_EQ(trackIDs(bare), (std::vector<std::string>{"1", "2"}));

  source.names = {"Country", "Genre"};
  // Tracks b (empty artist) and c (no artist) get no group of their own and count under All alone:
  // 6 = 1 + 2 + 1 + 2 ungrouped. "track 2" and "Track 2" stay separate groups, and both sort
  // before "Track 10" because digits compare as numbers.
  source.store("L", {track("a", "A", "Track 10", "x"), track("b", "B", "", "x"), track("c", "C", std::nullopt, ""),
                     track("d", "D", "Track 2", "y"), track("e", "E", "track 2", std::nullopt),
                     track("f", "F", "Track 2", "x")});
  // Each case gives the two requested choices, the expected rows, and the choices that end up in
  // effect. In the second case "Track 2" holds d and f, and the right choice "x" narrows that to
  // f. In the third, "x" is a real group, but it is asked for as an item, so it does not match.
  const struct {
    std::optional<PluginChoice> left, right;
    std::vector<std::string> leftRows, leftCounts, rightRows, rows;
    PluginChoice leftChoice, rightChoice;
  } cases[] = {
      {std::nullopt, std::nullopt, {"All", "track 2", "Track 2", "Track 10"}, {"6", "1", "2", "1"},
       {"All", "x", "y"}, {"a", "b", "c", "d", "e", "f"}, PluginChoice::all(), PluginChoice::all()},
      {PluginChoice::group("Track 2"), PluginChoice::group("x"), {"All", "track 2", "Track 2", "Track 10"},
       {"6", "1", "2", "1"}, {"All", "x", "y"}, {"f"}, PluginChoice::group("Track 2"), PluginChoice::group("x")},
      // Choices that are gone fall back to All.
      {PluginChoice::group("Gone"), PluginChoice::item("x"), {"All", "track 2", "Track 2", "Track 10"},
       {"6", "1", "2", "1"}, {"All", "x", "y"}, {"a", "b", "c", "d", "e", "f"}, PluginChoice::all(), PluginChoice::all()},
  };
  for (const auto& c : cases) {
    const PluginLayout got = layout(list("L", "Popular"), "", c.left, c.right);
    EXPECT_EQ(column(got.left), c.leftRows);
    EXPECT_EQ(column(got.left, 1), c.leftCounts);
    EXPECT_EQ(column(got.right), c.rightRows);
    EXPECT_EQ(trackIDs(got), c.rows);
    EXPECT_EQ(got.leftChoice, c.leftChoice);
    EXPECT_EQ(got.rightChoice, c.rightChoice);
    EXPECT_EQ(titles(got.leftColumns), (std::vector<std::string>{"Country", "Tracks"}));
    EXPECT_EQ(titles(got.rightColumns), (std::vector<std::string>{"Genre", "Tracks"}));
  }

  // The field filters the list; the counts follow.
  const PluginLayout filtered = layout(list("L", "Popular"), "  TRACK   2 ");
  // Case and extra spaces in the query do not matter. Tracks d, e and f have an artist that reads
  // "track 2" once folded; a has "Track 10" and drops out. The left counts become 3 for All, then
  // 1 and 2.
  EXPECT_EQ(trackIDs(filtered), (std::vector<std::string>{"d", "e", "f"}));
  EXPECT_EQ(column(filtered.left, 1), (std::vector<std::string>{"3", "1", "2"}));

  // Counts carry the digit grouping.
  std::vector<PluginItem> many;
  // All 1234 tracks share one artist, so the row after All carries the whole count, large enough
  // to need a separator.
  for (int i = 0; i < 1234; ++i) many.push_back(track(std::to_string(i), "T", "Same"));
  source.store("M", many);
  EXPECT_EQ(layout(list("M", "Many")).left[1].cells, (std::vector<std::string>{"Same", "1,234"}));
}

TEST_F(PluginLayoutTest, FoldersShowTheirListsAndFilterThroughWhatTheyHold) {
  const PluginItem view = folder("genres", "Genres");
  source.store("genres", {folder("rock", "Rock"), folder("jazz", "Jazz"), folder("blues", "Blues"), folder("pop", "Pop")});
  source.store("rock", {list("r1", "Rock One"), list("r2", "Rock Two")});
  source.store("r1", {track("t1", "Alpha"), track("t2", "Beta")});
  source.store("jazz", {folder("jdeep", "Deep")});
  source.store("jdeep", {list("jd1", "Deeper")});
  source.store("jd1", {track("t5", "Hidden Alpha")});
  source.store("blues", {list("b1", "Alpha Blues"), list("b2", "Other")});
  source.store("b1", {track("t6", "Slow"), track("t7", "Fast")});
  // "pop" and "b2" have not arrived.

  const PluginLayout plain = layout(view, "", PluginChoice::item("gone"));
  // Folders keep the order in which they were stored and get no All row, unlike the artist groups.
  EXPECT_EQ(column(plain.left), (std::vector<std::string>{"Rock", "Jazz", "Blues", "Pop"}));
  EXPECT_EQ(plain.leftChoice, PluginChoice::item("rock")) << "a stale choice falls back to the first row";
  EXPECT_EQ(column(plain.right), (std::vector<std::string>{"Rock One", "Rock Two"}));
  EXPECT_EQ(plain.rightChoice, PluginChoice::item("r1"));
  // The chain runs from the view through the chosen folder to the chosen list, so its last id is
  // the list whose tracks are shown. The right heading likewise takes the chosen folder's title.
  EXPECT_EQ(plain.chain, (std::vector<std::string>{"genres", "rock", "r1"}));
  EXPECT_EQ(plain.list, "r1");
  EXPECT_EQ(trackIDs(plain), (std::vector<std::string>{"t1", "t2"}));
  EXPECT_EQ(titles(plain.leftColumns), (std::vector<std::string>{"Genres", ""}));
  EXPECT_EQ(titles(plain.rightColumns), (std::vector<std::string>{"Rock", "", ""}));

  // "rock" matches the folder by its own title: all its lists and all tracks of the chosen one.
  const PluginLayout own = layout(view, "rock", std::nullopt, PluginChoice::item("r2"));
  EXPECT_EQ(column(own.left), std::vector<std::string>{"Rock"});
  EXPECT_EQ(column(own.right), (std::vector<std::string>{"Rock One", "Rock Two"}));
  // Choosing r2 makes its tracks needed, and they were never stored, so r2 alone is wanted.
  EXPECT_EQ(own.wanted, std::vector<std::string>{"r2"});
  // With no right choice the first list, r1, is shown. Neither "Alpha" nor "Beta" contains "rock";
  // they stay because the folder's title matched.
  EXPECT_EQ(trackIDs(layout(view, "rock")), (std::vector<std::string>{"t1", "t2"}));

  // "alpha": Rock holds it through r1's tracks; Jazz only three levels down (Deep, Deeper, the
  // track), where the search stops; Blues through a list's own title; Pop has not arrived.
  const PluginLayout alpha = layout(view, "alpha", PluginChoice::item("blues"));
  EXPECT_EQ(column(alpha.left), (std::vector<std::string>{"Rock", "Blues"}));
  EXPECT_EQ(alpha.leftChoice, PluginChoice::item("blues"));
  EXPECT_EQ(column(alpha.right), std::vector<std::string>{"Alpha Blues"}) << "Other has not arrived";
  EXPECT_EQ(trackIDs(alpha), (std::vector<std::string>{"t6", "t7"})) << "a list matching by title shows all";
  // Without a left choice Rock comes first and r1 is opened. Neither title on the way matches
  // "alpha", so the tracks are filtered and "Beta" drops out.
  EXPECT_EQ(trackIDs(layout(view, "alpha")), std::vector<std::string>{"t1"});

  // A chosen folder whose list has not arrived is wanted.
  const PluginLayout pop = layout(view, "", PluginChoice::item("pop"));
  EXPECT_EQ(pop.wanted, std::vector<std::string>{"pop"});
  EXPECT_TRUE(pop.right.empty());
  EXPECT_FALSE(pop.list);
}

TEST_F(PluginLayoutTest, ListsByArtistNameTheListByArtistUnderAllAndGroupTheirIds) {
  const PluginItem view = folder("albums", "Albums");
  // Lists that carry an artist turn the left pane into artist groups. The order is chosen so that
  // Coltrane is stored last but sorts first, which tells sorted groups from stored order.
  std::vector<PluginItem> albums{list("a1", "Blue", "Miles"), list("a2", "Kind", "Miles"), list("a3", "Giant", "Coltrane")};
  albums[0].year = 1959;
  albums[0].count = 1234;
  source.store("albums", albums);
  source.store("a1", {track("t1", "So What", "Miles")});

  const PluginLayout all = layout(view);
  EXPECT_EQ(column(all.left), (std::vector<std::string>{"All", "Coltrane", "Miles"}));
  EXPECT_EQ(titles(all.leftColumns), (std::vector<std::string>{"Artist", "Albums"}));
  // Under All a list's title is prefixed with its artist, and the year and count fill the next two
  // cells. The right rows keep stored order, so Giant stays last although Coltrane leads the left
  // pane.
  EXPECT_EQ(all.right[0].cells, (std::vector<std::string>{"Miles \u2013 Blue", "1959", "1,234"}));
  EXPECT_EQ(column(all.right), (std::vector<std::string>{"Miles \u2013 Blue", "Miles \u2013 Kind", "Coltrane \u2013 Giant"}));
  EXPECT_EQ(titles(all.rightColumns), (std::vector<std::string>{"Albums", "Year", "Tracks"}));
  // Holds the ids of all lists under the chosen left row, whether or not their tracks have
  // arrived. The track rows still come from the chosen list alone.
  EXPECT_EQ(all.groupLists, (std::vector<std::string>{"a1", "a2", "a3"}));
  EXPECT_EQ(all.rightChoice, PluginChoice::item("a1"));
  EXPECT_EQ(trackIDs(all), std::vector<std::string>{"t1"});

  const PluginLayout miles = layout(view, "", PluginChoice::group("Miles"), PluginChoice::item("a2"));
  // Under a single artist the prefix is dropped, as it would be the same on every row.
  EXPECT_EQ(column(miles.right), (std::vector<std::string>{"Blue", "Kind"}));
  EXPECT_EQ(miles.groupLists, (std::vector<std::string>{"a1", "a2"}));
  EXPECT_EQ(miles.rightChoice, PluginChoice::item("a2"));
  EXPECT_EQ(miles.wanted, std::vector<std::string>{"a2"});
}

TEST_F(PluginLayoutTest, ListsOfTracksGroupByArtistOnlyWhenTheyHoldTwo) {
  const PluginItem view = folder("mine", "Playlists");
  source.store("mine", {list("p1", "Mixed"), list("p2", "Solo"), folder("f", "More")});
  // Two different artists, X and Y, make this list group by artist. The track without an artist
  // adds no row.
  source.store("p1", {track("a", "A", "X", "One"), track("b", "B", "Y", "One"), track("c", "C", std::nullopt, "Two")});
  // X is the sole artist here, and the track without one does not count as a second, so the right
  // pane groups by album instead.
  source.store("p2", {track("d", "D", "X", "One"), track("e", "E", "X", "Two"), track("f", "F", std::nullopt, "Two")});

  const PluginLayout mixed = layout(view);
  EXPECT_EQ(column(mixed.left), (std::vector<std::string>{"Mixed", "Solo", "More"}));
  EXPECT_EQ(titles(mixed.leftColumns), (std::vector<std::string>{"Playlists", ""}));
  EXPECT_EQ(column(mixed.right), (std::vector<std::string>{"All", "X", "Y"}));
  EXPECT_EQ(mixed.rightColumns[0].title, "Artist");
  EXPECT_EQ(mixed.list, "p1");

  const PluginLayout solo = layout(view, "", PluginChoice::item("p2"), PluginChoice::group("Two"));
  EXPECT_EQ(column(solo.right), (std::vector<std::string>{"All", "One", "Two"}));
  EXPECT_EQ(solo.rightColumns[0].title, "Album");
  // Track f has no artist but belongs to album "Two", so it is kept along with e.
  EXPECT_EQ(trackIDs(solo), (std::vector<std::string>{"e", "f"}));
  EXPECT_EQ(solo.chain, (std::vector<std::string>{"mine", "p2"}));

  // A list whose title matches shows all its tracks; otherwise they are filtered.
  EXPECT_EQ(trackIDs(layout(view, "solo", PluginChoice::item("p2"))), (std::vector<std::string>{"d", "e", "f"}));
  // The title "Solo" does not contain "two", so the tracks are filtered, and e and f match through
  // their album name.
  EXPECT_EQ(trackIDs(layout(view, "two", PluginChoice::item("p2"))), (std::vector<std::string>{"e", "f"}));
}

TEST_F(PluginLayoutTest, PreparedTextsAreBuiltOncePerListVersion) {
  source.store("L", {track("a", "One"), track("b", "Two")});
  const PluginItem view = list("L", "List");
  layout(view, "o");
  // The count goes up when a list's texts are prepared, not when a layout is made, so it shows
  // whether the cache was used.
  EXPECT_EQ(cache.builds(), 1u);
  layout(view, "on");
  layout(view, "");
  EXPECT_EQ(cache.builds(), 1u) << "an unchanged list reuses its texts";
  // The rows point into the prepared items of their version: a layout made before the list is
  // stored again (and the cache emptied) still shows what it showed.
  const PluginLayout before = layout(view, "o");
  // The new version number makes the cached texts stale, and this is why the next layout has to
  // prepare them again.
  source.store("L", {track("a", "One"), track("c", "Three")});
  EXPECT_EQ(trackIDs(layout(view, "thr")), std::vector<std::string>{"c"});
  EXPECT_EQ(cache.builds(), 2u) << "a list stored again is prepared again";
  cache.clear();
  source.store("L", {});
  // Both titles contain "o", so both rows were in the earlier layout. They must stay readable
  // after the source has replaced its items and the cache has let go of them, so the layout itself
  // has to keep the prepared items alive.
  EXPECT_EQ(trackIDs(before), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(before.rows[1].element->title, "Two");

  const PreparedTracks prepared({track("x", "Title", "Artist 10", "Album"), track("y", "T", "artist 2", std::nullopt),
                                 track("z", "T", "", "Album")});
  // Title, artist and album are lowercased and joined by line breaks. An absent album still leaves
  // its break, as the second text shows, so the fields keep their positions.
  EXPECT_EQ(prepared.text[0].bytes, "title\nartist 10\nalbum");
  EXPECT_EQ(prepared.text[1].bytes, "t\nartist 2\n");
  // Ranks are kept per distinct name across artists and albums: "Artist 10", "artist 2", "Album"
  // and the empty string make 4, with "Album" shared by two tracks. A lower rank sorts earlier, so
  // groups can be ordered by comparing numbers.
  EXPECT_EQ(prepared.rank.size(), 4u);
  EXPECT_LT(prepared.rank.at(""), prepared.rank.at("Album"));
  EXPECT_LT(prepared.rank.at("artist 2"), prepared.rank.at("Artist 10"));
}

TEST(PluginTrackColumns, SharesHeartsAndCells) {
  const auto shares = [](const std::vector<SkinnedListView::Column>& columns) {
    std::vector<double> out;
    for (const auto& c : columns) out.push_back(c.share);
    return out;
  };
  const auto hearts = trackColumns("Country", "Genre", true);
  EXPECT_EQ(titles(hearts), (std::vector<std::string>{"Country", "Title", "Genre", "#", "\u2665", "Length"}));
  // Each set of shares adds up to 1. The heart column's 0.04 comes from the title, which gives up
  // 0.03, and the third column, which gives up 0.01.
  EXPECT_EQ(shares(hearts), (std::vector<double>{0.24, 0.34, 0.23, 0.05, 0.04, 0.1}));
  const auto plain = trackColumns("Artist", "Album", false);
  EXPECT_EQ(titles(plain), (std::vector<std::string>{"Artist", "Title", "Album", "#", "Length"}));
  EXPECT_EQ(shares(plain), (std::vector<double>{0.24, 0.37, 0.24, 0.05, 0.1}));
  for (const auto* columns : {&hearts, &plain}) {
    // From the fourth column on everything is right-aligned, with or without the heart column in
    // between.
    for (std::size_t i = 0; i < columns->size(); ++i) EXPECT_EQ((*columns)[i].alignRight, i >= 3) << i;
  }

  PluginItem item = track("a", "Song", "Who", "What");
  item.number = 7;
  item.durationMs = 3725400;
  const std::map<std::string, bool> none;
  // 3725400 ms is 3725 whole seconds, or 62 minutes and 5 seconds. Minutes run past 59 rather than
  // turning into hours. The cells follow the column order above.
  EXPECT_EQ(trackCells(item, none, false), (std::vector<std::string>{"Who", "Song", "What", "7", "62:05"}));
  struct Case {
    std::optional<bool> own;
    std::optional<bool> confirmed;
    std::string heart;
  };
  // A confirmed value overrides the item's own in both directions, the item's own counts when none
  // is confirmed, and with neither there is no heart.
  for (const Case& c : {Case{true, std::nullopt, "\u2665"}, Case{true, false, ""}, Case{false, true, "\u2665"},
                        Case{std::nullopt, std::nullopt, ""}}) {
    item.liked = c.own;
    std::map<std::string, bool> likes;
    // An entry is added only when the case has a confirmed value, since an absent entry and a
    // stored false lead to different results.
    if (c.confirmed) likes["a"] = *c.confirmed;
    EXPECT_EQ(trackCells(item, likes, true)[4], c.heart);
  }
  PluginItem bare = track("b", "Bare");
  // A track number of 0 gives an empty cell, just like the absent artist, album and length.
  bare.number = 0;
  EXPECT_EQ(trackCells(bare, none, false), (std::vector<std::string>{"", "Bare", "", "", ""}));
  // The length is a floating-point value, and converting one that does not fit into an integer is
  // undefined in C++, so the range has to be checked before the conversion.
  bare.durationMs = 1e300;
  EXPECT_EQ(trackCells(bare, none, false)[4], "") << "a length beyond 64-bit seconds has no text";
}

}  // namespace plugin_layout_tests
}  // namespace ondrel
