#include "OndrelCore/Playlist/JumpFilter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ondrel {
namespace {

using Pairs = std::vector<std::pair<std::ptrdiff_t, int>>;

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
  EXPECT_EQ(pairs(JumpFilter::matches("love", items)), (Pairs{{0, 0}, {3, 0}, {2, 1}, {1, 2}}));
  EXPECT_EQ(pairs(JumpFilter::matches("  LOVE  ", items)), (Pairs{{0, 0}, {3, 0}, {2, 1}, {1, 2}}));
  EXPECT_EQ(pairs(JumpFilter::matches("ove", items)), (Pairs{{0, 2}, {1, 2}, {2, 2}, {3, 2}}));
}

TEST(JumpFilterTests, EmptyQueryGivesEveryRow) {
  const std::vector<PlaylistItem> items = {row("/m/a.mp3"), row("/m/b.mp3"), row("/m/c.mp3")};
  for (const char* query : {"", "   ", "\t\u3000"})
    EXPECT_EQ(pairs(JumpFilter::matches(query, items)), (Pairs{{0, 0}, {1, 0}, {2, 0}})) << query;
  const JumpFilter::Index empty(std::vector<PlaylistItem>{});
  EXPECT_TRUE(empty.titles().empty());
  EXPECT_TRUE(empty.matches("").empty());
  EXPECT_TRUE(empty.matches("love").empty());
}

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
      {"ba-a-a", "/m/x.mp3", "a-a", 1},  // the second, overlapping occurrence begins a word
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
  const std::vector<PlaylistItem> items = {row("/m/a.mp3", "b one"),  row("/m/a.mp3", "a one"),
                                           row("/m/a.mp3", "One"),    row("/m/a.mp3", "one"),
                                           row("/m/a.mp3", "someone"), row("/m/a.mp3", "One")};
  const JumpFilter::Index index(items);
  ASSERT_EQ(index.titles().size(), items.size());
  ASSERT_EQ(index.files().size(), items.size());
  EXPECT_EQ(index.files()[0].bytes, "a.mp3");
  EXPECT_EQ(pairs(index.matches("one")), (Pairs{{2, 0}, {3, 0}, {5, 0}, {0, 1}, {1, 1}, {4, 2}}));
  EXPECT_EQ(index.matches("one"), JumpFilter::matches("one", items));
}

// The ranking written out row by row from the search-text operations, to hold the index's
// one-sweep search against.
Pairs rankedRowByRow(std::string_view query, const std::vector<PlaylistItem>& items) {
  const auto terms = SearchText::terms(query);
  std::vector<Pairs> tiers(3);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (terms.empty()) {
      tiers[0].emplace_back(i, 0);
      continue;
    }
    const SearchText title(items[i].displayTitle()), file(items[i].url().lastPathComponent());
    int tier;
    if (auto t = title.tier(terms[0]))
      tier = static_cast<int>(*t);
    else if (file.contains(terms[0]))
      tier = file.tier(terms[0]) == SearchText::Tier::prefix ? 1 : 2;
    else
      continue;
    bool all = true;
    for (std::size_t k = 1; k < terms.size(); ++k) all = all && (title.contains(terms[k]) || file.contains(terms[k]));
    if (all) tiers[static_cast<std::size_t>(tier)].emplace_back(i, tier);
  }
  Pairs result;
  for (const auto& group : tiers) result.insert(result.end(), group.begin(), group.end());
  return result;
}

TEST(JumpFilterTests, OneSweepAgreesWithRowByRowRanking) {
  // Short words from a small alphabet, so that terms occur often, overlap, repeat within a row
  // and sit at the start of rows, words and file names.
  const char* pieces[] = {"a", "ab", "ba", "aba", "b", "\u00e9a", "A\u0301b", "-", " ", "_", "\u65e5a", "1a", "."};
  std::uint64_t state = 42;
  auto next = [&state](std::uint64_t below) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return (state >> 33) % below;
  };
  auto text = [&](std::uint64_t most) {
    std::string out;
    for (std::uint64_t n = next(most + 1); n > 0; --n) out += pieces[next(std::size(pieces))];
    return out;
  };
  std::vector<PlaylistItem> items;
  for (int i = 0; i < 300; ++i) {
    const std::string file = "/m/" + text(5) + ".mp3";
    if (next(4) == 0)
      items.push_back(row(file));
    else
      items.push_back(row(file, text(8)));
  }
  const JumpFilter::Index index(items);
  for (int q = 0; q < 400; ++q) {
    std::string query = text(3);
    if (next(2) == 0) query += " " + text(3);
    SCOPED_TRACE(query);
    ASSERT_EQ(pairs(index.matches(query)), rankedRowByRow(query, items));
  }
}

}  // namespace
}  // namespace ondrel
