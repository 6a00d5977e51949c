// The playlist autosave of a 100,000-row playlist: the longest main-queue step from the edit until
// the file is written (the debounced save, then the steps that copy the rows), and the time the
// background write takes (extended M3U text written atomically). Goal: the longest step under
// 16 ms. The step is given as wall time and as the main thread's processor time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <time.h>
#include <unistd.h>

#include "OndrelApp/Shell/PlaylistAutosave.h"
#include "Platform/Foundation/MainQueue.h"

namespace ondrel {
namespace {

using Clock = std::chrono::steady_clock;

// A deterministic main queue that times each job it runs: the jobs go to a TestMainQueue that is
// not installed, wrapped in a stopwatch.
class TimingQueue final : public MainQueue {
 public:
  TimingQueue() : previous_(MainQueue::install(this)) {}
  ~TimingQueue() override {
    stopBackground();
    MainQueue::install(previous_);
  }

  void post(Job job) override { inner_.post(timed(std::move(job))); }
  TimerHandle after(double seconds, Job job) override { return inner_.after(seconds, timed(std::move(job))); }
  TimerHandle repeat(double interval, Job job) override { return inner_.repeat(interval, timed(std::move(job))); }
  bool isMainThread() const noexcept override { return inner_.isMainThread(); }

  void advance(double seconds) { inner_.advance(seconds); }
  double takeLongestMs() { return std::exchange(longestMs_, 0.0); }
  double takeLongestCpuMs() { return std::exchange(longestCpuMs_, 0.0); }

 private:
  // The main thread's processor time: unlike the wall time, it does not count the time the
  // system gave to other processes.
  static double threadCpuMs() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
  }
  Job timed(Job job) {
    return [this, job = std::move(job)] {
      const auto start = Clock::now();
      const double cpu = threadCpuMs();
      job();
      longestCpuMs_ = std::max(longestCpuMs_, threadCpuMs() - cpu);
      longestMs_ = std::max(longestMs_, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    };
  }

  TestMainQueue inner_{false};
  MainQueue* previous_;
  double longestMs_ = 0;
  double longestCpuMs_ = 0;
};

void BM_AutosaveOf100000Rows(benchmark::State& state) {
  TimingQueue queue;
  std::vector<PlaylistItem> items;
  items.reserve(100000);
  for (int i = 0; i < 100000; ++i)
    items.emplace_back(URL::fileURL("/music/Artist " + std::to_string(i % 500) + "/Album/" + std::to_string(i) + " Title.flac"),
                       "Artist - Title " + std::to_string(i), 180.0 + i % 300);
  const auto file = std::filesystem::temp_directory_path() / ("ondrel-autosave-" + std::to_string(::getpid()) + ".m3u8");
  PlaylistAutosave autosave(file, [&]() -> const std::vector<PlaylistItem>& { return items; });
  double longestStep = 0, longestStepCpu = 0, longestWrite = 0;
  for (auto _ : state) {
    const std::uint64_t before = autosave.writes();
    // The edit's notice, then the 2 s until the save: every main-queue job on the way is timed.
    autosave.schedule();
    queue.advance(PlaylistAutosave::delay);
    const auto handedOver = Clock::now();
    while (autosave.writes() == before) std::this_thread::yield();
    const auto written = Clock::now();
    longestStep = std::max(longestStep, queue.takeLongestMs());
    longestStepCpu = std::max(longestStepCpu, queue.takeLongestCpuMs());
    longestWrite = std::max(longestWrite, std::chrono::duration<double, std::milli>(written - handedOver).count());
  }
  state.counters["main_step_ms"] = longestStep;
  state.counters["main_step_cpu_ms"] = longestStepCpu;
  state.counters["write_ms"] = longestWrite;
  std::filesystem::remove(file);
}
BENCHMARK(BM_AutosaveOf100000Rows)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ondrel
