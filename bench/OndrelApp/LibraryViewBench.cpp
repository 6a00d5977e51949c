// The library window's view over the synthetic 100,000-track catalogue, rendered offscreen at 1x
// and 2x on a main queue that times each of its jobs:
//   - typing "lov" into the search field and deleting it again, one key at a time: for each key,
//     the time from the key to the repainted panes (the browser's computation, its publication,
//     the fill and the paint) and the longest main-queue job, beside LibraryBrowser::panes alone
//     for the same queries (goal: at most 1.5 times the filter; no job over 16 ms), one line per key;
//   - a full repaint of the view with all three panes full (goal: under 16 ms).
#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "OndrelTestPaths.h"
#include "bench/OndrelApp/BenchApplication.h"
#include "OndrelApp/Library/LibraryView.h"
#include "OndrelApp/Windows/GenWindow.h"
#include "OndrelCore/Skin/Skin.h"
#include "bench/OndrelCore/Library/SyntheticLibrary.h"

namespace ondrel {
namespace library_view_bench {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

QApplication& application() { return bench::application(); }

// A deterministic main queue that times each job it runs.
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
  // Runs the posted jobs and waits for the background work started through this queue (the
  // browser's computation), whose results it then runs too, until nothing is left.
  void runUntilIdle() {
    for (;;) {
      inner_.runUntilIdle();
      if (backgroundInFlight() == 0) {
        // Results are posted before their work ends: this run takes the last of them.
        if (inner_.runUntilIdle() == 0 && backgroundInFlight() == 0) return;
        continue;
      }
      std::unique_lock lock(mutex_);
      finished_.wait_for(lock, std::chrono::microseconds(200), [&] { return backgroundInFlight() == 0; });
    }
  }
  double takeLongestMs() { return std::exchange(longestMs_, 0.0); }

 private:
  Job timed(Job job) {
    return [this, job = std::move(job)] {
      const auto start = Clock::now();
      job();
      longestMs_ = std::max(longestMs_, msSince(start));
    };
  }
  void backgroundJobFinished() override {
    std::lock_guard lock(mutex_);
    finished_.notify_all();
  }
  TestMainQueue inner_{false};
  std::mutex mutex_;
  std::condition_variable finished_;
  MainQueue* previous_;
  double longestMs_ = 0;
};

Skin benchSkin() { return Skin::load(URL::fileURL(ONDREL_BINARY_DIR "/test-skins/coded.wsz")); }

std::shared_ptr<const LibraryCatalog> catalog() {
  static const std::shared_ptr<const LibraryCatalog> built = LibraryCatalog::build(bench::syntheticLibrary());
  return built;
}

void BM_LibraryViewKeystrokes(benchmark::State& state) {
  application();
  const bool doubled = state.range(0) == 2;
  TimingQueue queue;
  auto browser = std::make_shared<LibraryBrowser>(catalog());
  auto* view = new LibraryView(benchSkin(), browser);
  auto* frame = new GenWindowView(benchSkin(), "Library");
  frame->setContent(view);
  GenWindow window(frame, "Library");
  window.setSteps({8, 10});
  window.setDoubleSize(doubled);
  window.applySize();
  QImage image(view->size(), QImage::Format_RGB32);
  const auto paint = [&] {
    QPainter painter(&image);
    view->render(&painter);
  };
  paint();
  // Per keystroke, the fastest of the iterations (the least disturbed by other work on the
  // machine) for the key and for the filter alone, and the longest main-queue job of any.
  const std::vector<std::string> queries = {"l", "lo", "lov", "lo", "l", ""};
  const double none = 1e9;
  std::vector<double> keyMs(queries.size(), none), filterMs(queries.size(), none), stepMs(queries.size(), 0);
  double bestRepaint = none, worstRepaint = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < queries.size(); ++i) {
      const bool typing = i < 3;
      const QString text = typing ? QString(QChar("lov"[i])) : QString();
      QKeyEvent key(QEvent::KeyPress, typing ? Qt::Key_A + ("lov"[i] - 'a') : Qt::Key_Backspace, Qt::NoModifier, text);
      const auto start = Clock::now();
      QApplication::sendEvent(&view->search(), &key);
      queue.runUntilIdle();
      paint();
      keyMs[i] = std::min(keyMs[i], msSince(start));
      stepMs[i] = std::max(stepMs[i], queue.takeLongestMs());
      const auto filterStart = Clock::now();
      benchmark::DoNotOptimize(LibraryBrowser::panes(*catalog(), queries[i], std::nullopt, std::nullopt));
      filterMs[i] = std::min(filterMs[i], msSince(filterStart));
    }
    // All three panes full again: the whole view.
    const auto repaintStart = Clock::now();
    paint();
    const double repaint = msSince(repaintStart);
    bestRepaint = std::min(bestRepaint, repaint);
    worstRepaint = std::max(worstRepaint, repaint);
  }
  const int scale = doubled ? 2 : 1;
  double worstRatio = 0, worstKey = 0, worstStep = 0;
  for (std::size_t i = 0; i < queries.size(); ++i) {
    const double ratio = keyMs[i] / std::max(filterMs[i], 1e-6);
    worstRatio = std::max(worstRatio, ratio);
    worstKey = std::max(worstKey, keyMs[i]);
    worstStep = std::max(worstStep, stepMs[i]);
    fmt::print("Library view at {}x, key {} (query \"{}\"): key to painted panes {:.2f} ms, filter alone {:.2f} ms, "
               "ratio {:.2f} (goal at most 1.5), longest main-queue job {:.2f} ms (goal at most 16)\n",
               scale, i + 1, queries[i], keyMs[i], filterMs[i], ratio, stepMs[i]);
  }
  fmt::print("Library view at {}x: full repaint with the three panes full {:.2f} ms (fastest) to {:.2f} ms (slowest) "
             "(goal at most 16)\n",
             scale, bestRepaint, worstRepaint);
  state.counters["key_to_panes_ms"] = worstKey;
  state.counters["key_over_filter"] = worstRatio;
  state.counters["main_step_ms"] = worstStep;
  state.counters["repaint_ms"] = worstRepaint;
}
BENCHMARK(BM_LibraryViewKeystrokes)->Arg(1)->Arg(2)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace library_view_bench
}  // namespace ondrel
