// The jump filter over 100,000 playlist rows: one index build, then one query per keystroke as
// the user types a name letter by letter (goal: every keystroke under 16 ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "OndrelCore/Playlist/JumpFilter.h"
#include "bench/OndrelCore/Playlist/JumpBenchRows.h"

namespace {

const std::vector<ondrel::PlaylistItem>& rows() {
  static const std::vector<ondrel::PlaylistItem> items = ondrel::bench::jumpBenchRows(false);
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
