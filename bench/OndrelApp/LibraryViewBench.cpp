// The library window's view over the synthetic 100,000-track catalogue, rendered offscreen at 1x
// and 2x on a main queue that times each of its jobs:
//   - typing "lov" into the search field and deleting it again, one key at a time: for each key,
//     the time from the key to the repainted panes (the browser's computation, its publication,
//     the fill and the paint) and the longest main-queue job, beside LibraryBrowser::panes alone
//     for the same queries (goal: at most 1.5 times the filter; no job over 16 ms);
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
#include <cstdlib>

#include "OndrelApp/Library/LibraryView.h"
#include "OndrelApp/Windows/GenWindow.h"
#include "OndrelCore/Skin/Skin.h"
#include "bench/OndrelCore/Library/SyntheticLibrary.h"

namespace ondrel {
namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

QApplication& application() {
  static QApplication* app = [] {
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return existing;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
    static int argc = 1;
    static char name[] = "library-bench";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return *app;
}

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
  void runUntilIdle() { inner_.runUntilIdle(); }
  double takeLongestMs() { return std::exchange(longestMs_, 0.0); }

 private:
  Job timed(Job job) {
    return [this, job = std::move(job)] {
      const auto start = Clock::now();
      job();
      longestMs_ = std::max(longestMs_, msSince(start));
    };
  }
  TestMainQueue inner_{false};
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
  double worstKey = 0, worstFilter = 0, worstStep = 0, worstRepaint = 0;
  const std::vector<std::string> queries = {"l", "lo", "lov", "lo", "l", ""};
  for (auto _ : state) {
    for (std::size_t i = 0; i < queries.size(); ++i) {
      const bool typing = i < 3;
      const QString text = typing ? QString(QChar("lov"[i])) : QString();
      QKeyEvent key(QEvent::KeyPress, typing ? Qt::Key_A + ("lov"[i] - 'a') : Qt::Key_Backspace, Qt::NoModifier, text);
      const auto start = Clock::now();
      QApplication::sendEvent(&view->search(), &key);
      queue.runUntilIdle();
      paint();
      worstKey = std::max(worstKey, msSince(start));
      worstStep = std::max(worstStep, queue.takeLongestMs());
      const auto filterStart = Clock::now();
      benchmark::DoNotOptimize(LibraryBrowser::panes(*catalog(), queries[i], std::nullopt, std::nullopt));
      worstFilter = std::max(worstFilter, msSince(filterStart));
    }
    const auto repaintStart = Clock::now();
    paint();
    worstRepaint = std::max(worstRepaint, msSince(repaintStart));
  }
  state.counters["key_to_panes_ms"] = worstKey;
  state.counters["filter_ms"] = worstFilter;
  state.counters["main_step_ms"] = worstStep;
  state.counters["repaint_ms"] = worstRepaint;
  fmt::print("Library view at {}x: longest key to painted panes {:.2f} ms, filter alone {:.2f} ms (goal at most "
             "1.5x), longest main-queue job {:.2f} ms, full repaint {:.2f} ms (goal under 16 ms)\n",
             doubled ? 2 : 1, worstKey, worstFilter, worstStep, worstRepaint);
}
BENCHMARK(BM_LibraryViewKeystrokes)->Arg(1)->Arg(2)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ondrel
