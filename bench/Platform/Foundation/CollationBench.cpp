// Sorting 100,000 titles: localizedStandardCompare, a StandardCollator's compare (the ICU collator
// alone, the reference) and a StandardCollator's sort keys. Prints each time's ratio to the
// reference.
#include "Platform/Foundation/Collation.h"

#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <numeric>
#include <string>
#include <vector>

namespace {

using ondrel::StandardCollator;

// The list is built on the first call and kept for the whole run. The generator's seed is fixed,
// so each benchmark sorts the same titles from the same starting order.
const std::vector<std::string>& titles() {
  static const std::vector<std::string> list = [] {
    const char* words[] = {"Love", "night", "Dancing", "the", "Été", "Straße", "Blue", "Moon",
                           "ÆON", "Ångström", "Café", "TRACK", "song", "Île", "Zoë", "river",
                           "(Live)", "- Remix", "Ｆｕｌｌ", "日本"};
    // A xorshift generator: the state must not start at zero, since shifts and xors of zero would
    // give zero for ever.
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&state] {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      return state;
    };
    std::vector<std::string> out;
    out.reserve(100000);
    for (int i = 0; i < 100000; ++i) {
      std::string title;
      int count = 1 + static_cast<int>(next() % 4);
      for (int w = 0; w < count; ++w) {
        if (w > 0) title += ' ';
        title += words[next() % std::size(words)];
      }
      // About a third of the titles end in a number from 0 to 199, as in "Blue Moon 57".
      if (next() % 3 == 0) title += " " + std::to_string(next() % 200);
      out.push_back(std::move(title));
    }
    return out;
  }();
  return list;
}

void BM_SortCollatorCompare(benchmark::State& state) {
  // Each benchmark sets the locale itself, so a run filtered down to one of them sorts under the
  // same rules.
  ondrel::setCollationLocale("en_US");
  StandardCollator collator;
  for (auto _ : state) {
    // A fresh copy per iteration, as the sort would otherwise start from a sorted list. The copy
    // is timed, here and in the localizedStandardCompare run alike.
    auto v = titles();
    std::stable_sort(v.begin(), v.end(),
                     [&](const std::string& a, const std::string& b) { return collator.compare(a, b) < 0; });
    benchmark::DoNotOptimize(v.data());
  }
}

void BM_SortLocalizedStandardCompare(benchmark::State& state) {
  ondrel::setCollationLocale("en_US");
  for (auto _ : state) {
    auto v = titles();
    std::stable_sort(v.begin(), v.end(), [](const std::string& a, const std::string& b) {
      return ondrel::localizedStandardCompare(a, b) < 0;
    });
    benchmark::DoNotOptimize(v.data());
  }
}

void BM_SortCollatorKeys(benchmark::State& state) {
  ondrel::setCollationLocale("en_US");
  StandardCollator collator;
  for (auto _ : state) {
    // No copy is needed here: the titles stay in place and only their indices are sorted. Making
    // the keys is part of the measured time.
    const auto& v = titles();
    std::vector<std::string> keys;
    keys.reserve(v.size());
    for (const std::string& t : v) keys.push_back(collator.sortKey(t));
    std::vector<std::uint32_t> order(v.size());
    std::iota(order.begin(), order.end(), 0u);
    // Keys are compared bytewise, without calling the collator again; order[0] ends up as the
    // index of the title that sorts first.
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; });
    benchmark::DoNotOptimize(order.data());
  }
}

// All three share one unit because the adjusted times recorded below are expressed in it, and
// their ratios need a common scale.
BENCHMARK(BM_SortCollatorCompare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortLocalizedStandardCompare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortCollatorKeys)->Unit(benchmark::kMillisecond);

// Keeps every repetition's time per iteration of each benchmark (the name without its
// repetition suffix) so that the ratios can be printed after the run.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // With repetitions the library also reports aggregates such as the mean and standard
    // deviation; counting those as times would distort the ratios.
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration) times[run.run_name.function_name].push_back(run.GetAdjustedRealTime());
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, std::vector<double>> times;
};

double mean(const std::vector<double>& values) {
  double sum = 0;
  for (double v : values) sum += v;
  return values.empty() ? 0 : sum / static_cast<double>(values.size());
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Each other benchmark against the reference's mean: the ratio of the means, and the spread of
  // its repetitions (run with --benchmark_repetitions=N for more than one).
  auto reference = reporter.times.find("BM_SortCollatorCompare");
  // Zero when the reference was filtered out or recorded no time; no ratios are printed then,
  // which also avoids dividing by zero.
  const double referenceTime = reference == reporter.times.end() ? 0 : mean(reference->second);
  if (referenceTime > 0) {
    for (auto& [name, times] : reporter.times) {
      if (name == reference->first) continue;
      // Sorted so that front is the fastest repetition and back the slowest: 90, 100 and 110 ms
      // against a reference of 200 ms print 0.50x (0.45x ... 0.55x).
      std::sort(times.begin(), times.end());
      fmt::print("{}: {:.2f}x the ICU collator alone (repetitions {:.2f}x ... {:.2f}x, {} of them)\n", name,
                 mean(times) / referenceTime, times.front() / referenceTime, times.back() / referenceTime,
                 times.size());
    }
  }
  benchmark::Shutdown();
  return 0;
}
