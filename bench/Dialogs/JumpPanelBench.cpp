// One keystroke in the jump-to-file panel over 100,000 playlist rows (the text change, the filter,
// the ids, the model reset, the selection, the scroll and one repaint of the visible rows, on Qt's
// offscreen platform), typing "love night" one letter at a time, beside JumpFilter::Index::matches
// alone on the same rows and queries. Prints the slowest keystroke of each and the ratio of their
// mean times; the goal is every keystroke within one 16 ms frame.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <QTableView>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "OndrelApp/Dialogs/JumpToFilePanel.h"
#include "OndrelCore/Playback/Playback.h"
#include "Platform/Audio/Outputs/VirtualOutput.h"
#include "bench/OndrelCore/Playlist/JumpBenchRows.h"

namespace ondrel {
namespace {

const std::string kTyped = "love night";

// The rows of the jump filter's own benchmark, with durations.
std::vector<PlaylistItem> rows() { return bench::jumpBenchRows(true); }

struct Bench {
  TestMainQueue queue;
  std::shared_ptr<Playback> playback = [] {
    auto p = Playback::make(AudioPlayer::make(std::make_shared<audio::VirtualOutput>()), 1);
    p->insert(rows(), std::nullopt, false);
    return p;
  }();
  JumpToFilePanel panel{playback};
  Bench() { panel.show(nullptr); }
  // Made once and never destroyed: its windows must not outlive the application object.
  static Bench& get() {
    static Bench* bench = new Bench;
    return *bench;
  }
};

void BM_JumpPanelKeystroke(benchmark::State& state) {
  Bench& bench = Bench::get();
  double slowest = 0;
  for (auto _ : state) {
    bench.panel.field().clear();
    for (std::size_t n = 1; n <= kTyped.size(); ++n) {
      const auto start = std::chrono::steady_clock::now();
      bench.panel.field().setText(QString::fromStdString(kTyped.substr(0, n)));
      bench.panel.table().viewport()->repaint();
      slowest = std::max(slowest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
  }
  state.counters["slowest_keystroke_ms"] = slowest * 1e3;  // goal: under 16
  state.counters["rows_listed_last"] = static_cast<double>(bench.panel.matches().size());
}

void BM_JumpFilterMatchesAlone(benchmark::State& state) {
  const JumpFilter::Index index(Bench::get().playback->playlist().items());
  double slowest = 0;
  for (auto _ : state) {
    for (std::size_t n = 1; n <= kTyped.size(); ++n) {
      const auto start = std::chrono::steady_clock::now();
      auto matches = index.matches(std::string_view(kTyped).substr(0, n));
      benchmark::DoNotOptimize(matches.data());
      slowest = std::max(slowest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
  }
  state.counters["slowest_keystroke_ms"] = slowest * 1e3;
}

BENCHMARK(BM_JumpPanelKeystroke)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JumpFilterMatchesAlone)->Unit(benchmark::kMillisecond);

class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration) times[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace
}  // namespace ondrel

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  ondrel::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double panel = reporter.times["BM_JumpPanelKeystroke"];
  const double alone = reporter.times["BM_JumpFilterMatchesAlone"];
  if (panel > 0 && alone > 0)
    std::printf("Jump panel keystroke: %.2fx JumpFilter::Index::matches alone over 100,000 rows "
                "(10 keystrokes: %.2f ms against %.2f ms; goal: every keystroke under 16 ms)\n",
                panel / alone, panel, alone);
  benchmark::Shutdown();
  return 0;
}
