// Adding 1,000, 10,000 and 100,000 audio files (album folders of 100) to the playback controller:
// the folder walk, the rows and the whole listing fill (every file's title and duration read from
// the file). The main queue here times every job it runs; counter longest_step_ms is the longest
// single main-queue step (goal: under 16 ms, so the interface never misses a frame) and x_goal its
// ratio to 16 ms; longest_step_cpu_ms the CPU time of the costliest step (what the step itself cost
// when the machine's other load stretched its wall time); cpu_us_per_file is the process's CPU time over the whole addition per file (goal:
// flat across the sizes, so no step grows with the list). files_per_s is the rate of the whole
// addition, bare8_files_per_s that of the same files' listing reads alone on 8 threads taking them
// from a shared counter, run beside it, and x_bare8 the addition's time over theirs (goal: the fill
// runs at the rate of its reads).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "OndrelCore/Playback/Playback.h"
#include "OndrelCore/Tracks/TrackInfo.h"
#include "Platform/Audio/Outputs/VirtualOutput.h"
#include "Platform/Foundation/MainQueue.h"
#include "TimedMainQueue.h"

namespace playback_bench {

using namespace ondrel;
using SteadyClock = std::chrono::steady_clock;

constexpr int kFolders = 1000;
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

// 1,000 album folders of 100 short WAV files each, made once.
const std::filesystem::path& library() {
  static const std::filesystem::path dir = [] {
    auto base = std::filesystem::temp_directory_path() / "ondrel-bench-playback-100k";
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

// The listing reads of the first `files` files alone, on 8 threads; seconds of wall time.
double bareListingReads(std::size_t files) {
  std::vector<URL> urls;
  urls.reserve(files);
  for (std::size_t a = 0; a < files / kFilesPerFolder; ++a)
    for (int t = 0; t < kFilesPerFolder; ++t)
      urls.push_back(URL::fileURL(library().string() + "/Album " + std::to_string(a) + "/" + std::to_string(t + 1) +
                                  " Track.wav"));
  std::atomic<std::size_t> next{0};
  const auto start = SteadyClock::now();
  std::vector<std::thread> readers;
  for (int r = 0; r < 8; ++r)
    readers.emplace_back([&] {
      for (std::size_t i; (i = next.fetch_add(1)) < urls.size();) {
        try {
          benchmark::DoNotOptimize(TrackInfo::readListing(urls[i]));
        } catch (...) {
        }
      }
    });
  for (auto& reader : readers) reader.join();
  return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

Task<void> addFolders(std::shared_ptr<Playback> playback, std::vector<URL> folders, std::size_t* added) {
  *added = co_await playback->insert(std::move(folders), std::nullopt, false);
}

double processCPUSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// One addition of `files` files on a fresh controller; the longest main-queue step in ms.
double addFiles(std::size_t files, benchmark::State* state, std::size_t* steps, double* cpuSeconds,
                double* longestCPU = nullptr) {
  std::vector<URL> folders;
  for (std::size_t a = 0; a < files / kFilesPerFolder; ++a)
    folders.push_back(URL::fileURL(library().string() + "/Album " + std::to_string(a) + "/"));
  const double cpuStart = processCPUSeconds();
  TimedMainQueue queue;
  auto player = AudioPlayer::make(std::make_shared<audio::VirtualOutput>());
  auto playback = Playback::make(player, 7);
  std::size_t undoSteps = 0;
  playback->onEdit = [&](const std::string&, const Playlist::Contents&) { ++undoSteps; };
  std::size_t added = 0;
  startDetached(addFolders(playback, std::move(folders), &added));
  queue.runUntilIdle();
  if (cpuSeconds) *cpuSeconds = processCPUSeconds() - cpuStart;
  std::size_t filled = 0;
  for (const auto& item : playback->playlist().items()) filled += item.duration.has_value();
  if (state && (added != files || filled != added || undoSteps != 1))
    state->SkipWithError("not every file was added and read");
  if (steps) *steps = queue.steps;
  if (longestCPU) *longestCPU = queue.longestCPU;
  return queue.longest;
}

void BM_AddFiles(benchmark::State& state) {
  const auto files = static_cast<std::size_t>(state.range(0));
  addFiles(files, nullptr, nullptr, nullptr);  // warm-up: files in the page cache, allocator grown
  double longest = 0;
  double best = 1e9;
  double cpu = 0;
  std::size_t steps = 0;
  double longestCPU = 0;
  double wall = 0;
  double bare = 0;
  for (auto _ : state) {
    double seconds = 0;
    double stepCPU = 0;
    state.PauseTiming();
    bare += bareListingReads(files);
    state.ResumeTiming();
    const auto start = SteadyClock::now();
    const double step = addFiles(files, &state, &steps, &seconds, &stepCPU);
    wall += std::chrono::duration<double>(SteadyClock::now() - start).count();
    longestCPU = std::max(longestCPU, stepCPU);
    cpu += seconds;
    longest = std::max(longest, step);
    best = std::min(best, step);
  }
  state.counters["cpu_us_per_file"] = cpu / double(state.iterations()) / double(files) * 1e6;
  // The worst run counts; the best shows how much of it was the machine's other load.
  state.counters["longest_step_ms"] = longest;
  state.counters["best_run_longest_step_ms"] = best;
  state.counters["longest_step_cpu_ms"] = longestCPU;
  state.counters["x_goal"] = longest / 16.0;
  state.counters["main_queue_steps"] = double(steps);
  state.counters["files_per_s"] = double(files) * double(state.iterations()) / wall;
  state.counters["bare8_files_per_s"] = double(files) * double(state.iterations()) / bare;
  state.counters["x_bare8"] = wall / bare;
}
BENCHMARK(BM_AddFiles)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace playback_bench
