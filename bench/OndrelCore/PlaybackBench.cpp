// Adding a folder of 10,000 audio files to the playback controller: the folder walk, the rows and
// the whole listing fill (every file's title and duration read from the file). The main queue here
// times every job it runs; counter longest_step_ms is the longest single main-queue step (goal:
// under 16 ms, so the interface never misses a frame) and x_goal its ratio to 16 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "OndrelCore/Playback/Playback.h"
#include "Platform/Audio/Outputs/VirtualOutput.h"
#include "Platform/Foundation/MainQueue.h"
#include "TimedMainQueue.h"

namespace {

using namespace ondrel;
using SteadyClock = std::chrono::steady_clock;

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 100;

void writeWav(const std::filesystem::path& path, int frames) {
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const auto bytes = static_cast<std::uint32_t>(frames * 4);
  out.write("RIFF", 4);
  u32(36 + bytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(2);
  u32(44100);
  u32(44100 * 4);
  u16(4);
  u16(16);
  out.write("data", 4);
  u32(bytes);
  const std::vector<char> silence(bytes, 0);
  out.write(silence.data(), static_cast<std::streamsize>(bytes));
}

// 100 album folders of 100 short WAV files each, made once.
const std::filesystem::path& library() {
  static const std::filesystem::path dir = [] {
    auto base = std::filesystem::temp_directory_path() / "ondrel-bench-playback";
    if (!std::filesystem::exists(base / "done")) {
      std::filesystem::remove_all(base);
      for (int a = 0; a < kFolders; ++a) {
        const auto album = base / ("Album " + std::to_string(a));
        std::filesystem::create_directories(album);
        for (int t = 0; t < kFilesPerFolder; ++t)
          writeWav(album / (std::to_string(t + 1) + " Track.wav"), 441 + t);
      }
      std::ofstream(base / "done") << "";
    }
    return base;
  }();
  return dir;
}

Task<void> addFolder(std::shared_ptr<Playback> playback, URL folder, std::size_t* added) {
  std::vector<URL> urls;
  urls.push_back(std::move(folder));
  *added = co_await playback->insert(std::move(urls), std::nullopt, false);
}

// One addition of the whole library on a fresh controller; the longest main-queue step in ms.
double addLibrary(benchmark::State* state, std::size_t* steps) {
  const URL folder = URL::fileURL(library().string() + "/");
  TimedMainQueue queue;
  auto player = AudioPlayer::make(std::make_shared<audio::VirtualOutput>());
  auto playback = Playback::make(player, 7);
  std::size_t undoSteps = 0;
  playback->onEdit = [&](const std::string&, const Playlist::Contents&) { ++undoSteps; };
  std::size_t added = 0;
  startDetached(addFolder(playback, folder, &added));
  queue.runUntilIdle();
  std::size_t filled = 0;
  for (const auto& item : playback->playlist().items()) filled += item.duration.has_value();
  if (state && (added != std::size_t(kFolders * kFilesPerFolder) || filled != added || undoSteps != 1))
    state->SkipWithError("not every file was added and read");
  if (steps) *steps = queue.steps;
  return queue.longest;
}

void BM_AddTenThousandFiles(benchmark::State& state) {
  addLibrary(nullptr, nullptr);  // warm-up: files in the page cache, allocator grown
  double longest = 0;
  double best = 1e9;
  std::size_t steps = 0;
  for (auto _ : state) {
    const double step = addLibrary(&state, &steps);
    longest = std::max(longest, step);
    best = std::min(best, step);
  }
  // The worst run counts; the best shows how much of it was the machine's other load.
  state.counters["longest_step_ms"] = longest;
  state.counters["best_run_longest_step_ms"] = best;
  state.counters["x_goal"] = longest / 16.0;
  state.counters["main_queue_steps"] = double(steps);
}
BENCHMARK(BM_AddTenThousandFiles)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
