// An event storm: 10,000 small audio files created within one latency window in the folders of a
// ready library of 100 folders, with the real watcher (2.0 s) and a main queue that times every
// job. Counters: scans (goal: exactly 1), seconds from the first creation until the catalogue
// holds all 10,000 new tracks, and longest_step_ms (goal: under 16 ms) with x_goal its ratio to 16.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "../TimedMainQueue.h"
#include "OndrelCore/Library/Library.h"
#include "Platform/Foundation/Clock.h"

namespace library_storm_bench {

using namespace ondrel;
namespace fs = std::filesystem;

constexpr int kFolders = 100;
constexpr int kNewFiles = 10000;

std::optional<TrackTags> tagsFromName(const URL& url) {
  TrackTags tags;
  tags.title = url.deletingPathExtensionName();
  tags.artist = url.deletingLastPathComponent().lastPathComponent();
  return tags;
}

void BM_LibraryEventStorm(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path top = fs::temp_directory_path() / ("ondrel-storm-" + std::to_string(::getpid()));
    fs::remove_all(top);
    const fs::path music = top / "Music";
    for (int f = 0; f < kFolders; ++f) {
      fs::create_directories(music / ("Folder " + std::to_string(f)));
      std::ofstream(music / ("Folder " + std::to_string(f)) / "0.mp3") << "x";
    }
    TimedMainQueue queue;
    auto library = Library::make(URL::fileURL((top / "Library.sqlite").string()), tagsFromName, 3600);
    int scans = 0;
    library->addObserver([&](Library::Change change) {
      if (change == Library::Change::state && library->state() == Library::State::scanning({}))
        ++scans;
    });
    queue.runUntil([&] { return library->state().kind == Library::State::Kind::noFolder; }, 30);
    library->choose(URL::fileURL(music.string() + "/"));
    queue.runUntil([&] {
      return library->state().kind == Library::State::Kind::ready && library->catalog()->tracks().size() == kFolders;
    }, 60);
    scans = 0;
    queue.longest = 0;
    state.ResumeTiming();

    const double started = Clock::monotonicSeconds();
    for (int i = 0; i < kNewFiles; ++i) {
      std::ofstream(music / ("Folder " + std::to_string(i % kFolders)) / ("new " + std::to_string(i) + ".mp3")) << "x";
    }
    const bool all = queue.runUntil([&] {
      return library->state().kind == Library::State::Kind::ready &&
             library->catalog()->tracks().size() == std::size_t(kFolders + kNewFiles);
    }, 120);
    const double seconds = Clock::monotonicSeconds() - started;
    if (!all) state.SkipWithError("the catalogue did not reach every new file");
    state.counters["scans"] = scans;
    state.counters["seconds_to_catalogue"] = seconds;
    state.counters["longest_step_ms"] = queue.longest;
    state.counters["x_goal"] = queue.longest / 16.0;

    state.PauseTiming();
    library->stopScanning();
    queue.runUntilIdle();
    library.reset();
    fs::remove_all(top);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_LibraryEventStorm)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace library_storm_bench
