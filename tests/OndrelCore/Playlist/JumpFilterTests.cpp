/*
 * Checks how a typed query picks and ranks playlist rows. A match carries the row's index and a
 * tier: 0 when the title begins with the first term, 1 when a later word of the title or the file
 * name begins with it, 2 when it is found elsewhere. Results are ordered by tier and then by
 * playlist position. The one-off call and a prebuilt index must give the same answer.
 */
#include "OndrelCore/Playlist/JumpFilter.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace ondrel {
namespace {

using Pairs = std::vector<std::pair<std::ptrdiff_t, int>>;

// Leaving the title out is not the same as passing "": an untitled row is ranked by its file name
// as if that were the title, while an empty title matches nothing.
PlaylistItem row(const std::string& path, std::optional<std::string> title = std::nullopt) {
  return PlaylistItem(URL::fileURL(path), std::move(title));
}

Pairs pairs(const std::vector<JumpFilter::Match>& matches) {
  Pairs result;
  for (const auto& match : matches) result.emplace_back(match.index, match.tier);
  return result;
}

TEST(JumpFilterTests, RanksTheWorkedExample) {
  const std::vector<PlaylistItem> items = {row("/m/a.mp3", "Love Song"), row("/m/b.mp3", "Glove"),
                                           row("/m/c.mp3", "My Love"), row("/m/lovely.mp3")};
  // "Love Song" and the untitled lovely.mp3 begin with the term, "My Love" has it at a word start,
  // and "Glove" only inside a word, so row 1 comes last.
  EXPECT_EQ(pairs(JumpFilter::matches("love", items)), (Pairs{{0, 0}, {3, 0}, {2, 1}, {1, 2}}));
  EXPECT_EQ(pairs(JumpFilter::matches("  LOVE  ", items)), (Pairs{{0, 0}, {3, 0}, {2, 1}, {1, 2}}));
  EXPECT_EQ(pairs(JumpFilter::matches("ove", items)), (Pairs{{0, 2}, {1, 2}, {2, 2}, {3, 2}}));
}

TEST(JumpFilterTests, EmptyQueryGivesEveryRow) {
  const std::vector<PlaylistItem> items = {row("/m/a.mp3"), row("/m/b.mp3"), row("/m/c.mp3")};
  // U+3000, the ideographic space, counts as blank too, so the last query is as empty as the
  // first.
  for (const char* query : {"", "   ", "\t\u3000"})
    EXPECT_EQ(pairs(JumpFilter::matches(query, items)), (Pairs{{0, 0}, {1, 0}, {2, 0}})) << query;
  const JumpFilter::Index empty(std::vector<PlaylistItem>{});
  EXPECT_TRUE(empty.titles().empty());
  EXPECT_TRUE(empty.matches("").empty());
  EXPECT_TRUE(empty.matches("love").empty());
}

// Further terms only filter: each must occur in the title or the file name, or the row drops out.
// Letter case and accents are ignored in both the query and the title.
TEST(JumpFilterTests, TitleFileNameAndFurtherTerms) {
  struct Case {
    const char* title;
    const char* path;
    const char* query;
    int tier;  // -1: no match
  } cases[] = {
      {"Intro", "/m/love-01.mp3", "love", 1},   // the file name begins with the term
      {"Intro", "/m/01 love.mp3", "love", 2},   // a word start in the file name still counts as 2
      {"Glove", "/m/love.mp3", "love", 2},      // a title match is not improved by the file name
      {"Love", "/m/song.mp3", "love song", 0},  // a further term may sit in the file name
      {"Love", "/m/song.mp3", "song love", 1},  // only the first term ranks
      {"Love", "/m/song.mp3", "love xyz", -1},
      {"Love", "/m/song.mp3", "love mp3", 0},  // the file name keeps its extension
      {"Caf\u00e9 del Mar", "/m/x.mp3", "CAFE", 0},
      {"cafe", "/m/x.mp3", "caf\u00c9", 0},
      {"", "/m/love.mp3", "love", 1},  // an empty title is a title: only the file name matches
      {"Song", "/m/x.mp3", "xyz", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.title) + " / " + c.query);
    const auto matches = JumpFilter::matches(c.query, {row(c.path, c.title)});
    if (c.tier < 0) {
      EXPECT_TRUE(matches.empty());
    } else {
      EXPECT_EQ(pairs(matches), (Pairs{{0, c.tier}}));
    }
  }
}

TEST(JumpFilterTests, IndexKeepsPlaylistOrderWithinTiers) {
  // The rows share a file name without "one" in it, so the titles alone decide. "b one" stands
  // before "a one" to show that ties are not sorted by name.
  const std::vector<PlaylistItem> items = {row("/m/a.mp3", "b one"),  row("/m/a.mp3", "a one"),
                                           row("/m/a.mp3", "One"),    row("/m/a.mp3", "one"),
                                           row("/m/a.mp3", "someone"), row("/m/a.mp3", "One")};
  const JumpFilter::Index index(items);
  // Titles and files run parallel to the items, one element per row, so a position in them is also
  // the playlist index.
  ASSERT_EQ(index.titles().size(), items.size());
  ASSERT_EQ(index.files().size(), items.size());
  EXPECT_EQ(index.files()[0].bytes, "a.mp3");
  EXPECT_EQ(pairs(index.matches("one")), (Pairs{{2, 0}, {3, 0}, {5, 0}, {0, 1}, {1, 1}, {4, 2}}));
  EXPECT_EQ(index.matches("one"), JumpFilter::matches("one", items));
}

}  // namespace
}  // namespace ondrel
