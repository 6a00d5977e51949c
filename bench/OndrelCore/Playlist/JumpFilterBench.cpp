// The jump filter over 100,000 playlist rows: one index build, then one query per keystroke as
// the user types a name letter by letter (goal: every keystroke under 16 ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "OndrelCore/Playlist/JumpFilter.h"

namespace {

const std::vector<ondrel::PlaylistItem>& rows() {
  static const std::vector<ondrel::PlaylistItem> items = [] {
    const char* artists[] = {"Miles Davis", "Björk", "Sigur Rós", "The Beatles", "Beyoncé",
                             "Daft Punk", "Mötley Crüe", "Radiohead", "Love", "日本 Band"};
    const char* words[] = {"Love", "Night", "Blue", "Moon", "Café", "River", "Glove", "Song", "Été", "Lovely"};
    std::vector<ondrel::PlaylistItem> out;
    out.reserve(100000);
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < 100000; ++i) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      const std::string artist = artists[(state >> 33) % std::size(artists)];
      const std::string title = artist + " - " + words[(state >> 40) % std::size(words)] + " " +
                                words[(state >> 48) % std::size(words)];
      const std::string path = "/home/user/Music/" + artist + "/" + std::to_string(i % 20 + 1) + " " +
                               words[(state >> 52) % std::size(words)] + ".flac";
      // One row in ten has no title and shows its file name.
      if (i % 10 == 0)
        out.emplace_back(ondrel::URL::fileURL(path));
      else
        out.emplace_back(ondrel::URL::fileURL(path), title);
    }
    return out;
  }();
  return items;
}

void BM_JumpFilterIndexBuild(benchmark::State& state) {
  const auto& items = rows();
  for (auto _ : state) {
    ondrel::JumpFilter::Index index(items);
    benchmark::DoNotOptimize(index.titles().data());
  }
}

// Each iteration types "love night" one keystroke at a time (10 queries); the slowest keystroke
// is reported in milliseconds.
void BM_JumpFilterPerKeystroke(benchmark::State& state) {
  const ondrel::JumpFilter::Index index(rows());
  const std::string typed = "love night";
  double slowest = 0;
  std::size_t matched = 0;
  for (auto _ : state) {
    for (std::size_t n = 1; n <= typed.size(); ++n) {
      const auto start = std::chrono::steady_clock::now();
      auto matches = index.matches(std::string_view(typed).substr(0, n));
      slowest = std::max(slowest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      matched = matches.size();
      benchmark::DoNotOptimize(matches.data());
    }
  }
  state.counters["slowest_keystroke_ms"] = slowest * 1e3;  // goal: under 16
  state.counters["rows_matched_last"] = static_cast<double>(matched);
}

BENCHMARK(BM_JumpFilterIndexBuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JumpFilterPerKeystroke)->Unit(benchmark::kMillisecond);

}  // namespace
