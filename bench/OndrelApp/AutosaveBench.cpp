// The playlist autosave of a 100,000-row playlist: the main-queue step (copying the rows and
// handing them to the writer) and the background write (extended M3U text written atomically).
// Goal: the main-queue step under 16 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <unistd.h>

#include "OndrelApp/Shell/PlaylistAutosave.h"
#include "Platform/Foundation/MainQueue.h"

namespace ondrel {
namespace {

void BM_AutosaveOf100000Rows(benchmark::State& state) {
  TestMainQueue queue;
  std::vector<PlaylistItem> items;
  items.reserve(100000);
  for (int i = 0; i < 100000; ++i)
    items.emplace_back(URL::fileURL("/music/Artist " + std::to_string(i % 500) + "/Album/" + std::to_string(i) + " Title.flac"),
                       "Artist - Title " + std::to_string(i), 180.0 + i % 300);
  const auto file = std::filesystem::temp_directory_path() / ("ondrel-autosave-" + std::to_string(::getpid()) + ".m3u8");
  PlaylistAutosave autosave(file, [&] { return items; });
  double longestStep = 0, longestWrite = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    autosave.writeNow();
    const auto handedOver = std::chrono::steady_clock::now();
    const std::uint64_t before = autosave.writes();
    queue.runUntilIdle();
    while (autosave.writes() == before) std::this_thread::yield();
    const auto written = std::chrono::steady_clock::now();
    longestStep = std::max(longestStep, std::chrono::duration<double, std::milli>(handedOver - start).count());
    longestWrite = std::max(longestWrite, std::chrono::duration<double, std::milli>(written - handedOver).count());
  }
  state.counters["main_step_ms"] = longestStep;
  state.counters["write_ms"] = longestWrite;
  std::filesystem::remove(file);
}
BENCHMARK(BM_AutosaveOf100000Rows)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ondrel
