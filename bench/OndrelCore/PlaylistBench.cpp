// A playlist of 100,000 rows: sorting by title (beside sorting the same titles with the ICU
// collator used directly; counter x_icu is the ratio of the mean times and x_icu_best that of
// the best times, goal at most 2), switching shuffle on,
// removing a 1,000-row selection and taking an undo snapshot (goal for each: under 16 ms), and a
// single advance (goal: under 1 ms). Times are measured around the operation alone; the copies
// that give every iteration the same starting playlist are not counted.
#include <benchmark/benchmark.h>
#include <unicode/ucol.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "OndrelCore/Playlist/Playlist.h"
#include "Platform/Foundation/Collation.h"

namespace {

using ondrel::Playlist;
using ondrel::PlaylistItem;
using ondrel::URL;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kRows = 100000;

std::uint64_t nextRandom(std::uint64_t& state) {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

const std::vector<std::string>& titles() {
  static const std::vector<std::string> list = [] {
    const char* words[] = {"Love", "night", "Dancing", "the", "Été", "Straße", "Blue", "Moon", "ÆON", "Ångström",
                           "Café", "TRACK", "song", "Île", "Zoë", "river", "(Live)", "- Remix", "of", "Heart"};
    std::uint64_t state = 0x2545F4914F6CDD1Dull;
    std::vector<std::string> out;
    out.reserve(kRows);
    for (std::size_t i = 0; i < kRows; ++i) {
      std::string title;
      const int count = 1 + static_cast<int>(nextRandom(state) % 4);
      for (int w = 0; w < count; ++w) {
        if (w > 0) title += ' ';
        title += words[nextRandom(state) % std::size(words)];
      }
      if (nextRandom(state) % 3 == 0) title += " " + std::to_string(nextRandom(state) % 200);
      out.push_back(std::move(title));
    }
    return out;
  }();
  return list;
}

// Rows with titles, files in artist and album folders, about half with durations.
const Playlist& bigPlaylist() {
  static const Playlist playlist = [] {
    ondrel::setCollationLocale("en_US");
    Playlist p(0x5EED);
    std::vector<PlaylistItem> items;
    items.reserve(kRows);
    for (std::size_t i = 0; i < kRows; ++i) {
      const std::string path = "/home/listener/Music/Artist " + std::to_string(i % 997) + "/Album " +
                               std::to_string(i % 113) + "/" + std::to_string(i % 20 + 1) + " " + titles()[i] + ".mp3";
      std::optional<double> duration;
      if (i % 2 == 0) duration = 120.0 + static_cast<double>(i % 300);
      items.emplace_back(URL::fileURL(path), titles()[i], duration);
    }
    p.replace(std::move(items));
    p.setCurrent(static_cast<std::ptrdiff_t>(kRows / 2));
    return p;
  }();
  return playlist;
}

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct CollatorCloser {
  void operator()(UCollator* c) const noexcept { ucol_close(c); }
};

// The ICU collator set up as the people-facing comparison is: numeric digit runs, punctuation not
// ignorable, tertiary strength.
std::unique_ptr<UCollator, CollatorCloser> icuCollator() {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCollator, CollatorCloser> collator(ucol_open("en_US", &status));
  ucol_setAttribute(collator.get(), UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
  ucol_setAttribute(collator.get(), UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
  ucol_setAttribute(collator.get(), UCOL_NORMALIZATION_MODE, UCOL_ON, &status);
  ucol_setAttribute(collator.get(), UCOL_STRENGTH, UCOL_TERTIARY, &status);
  return collator;
}

void BM_SortByTitle(benchmark::State& state) {
  const Playlist& source = bigPlaylist();
  auto collator = icuCollator();
  double playlistTotal = 0;
  double icuTotal = 0;
  double playlistBest = 1e300;
  double icuBest = 1e300;
  for (auto _ : state) {
    Playlist p = source;
    auto start = Clock::now();
    p.sort(Playlist::SortKey::title);
    const double playlistTime = millisecondsSince(start);
    benchmark::DoNotOptimize(p.items().data());

    std::vector<std::string> plain = titles();
    start = Clock::now();
    std::stable_sort(plain.begin(), plain.end(), [&](const std::string& a, const std::string& b) {
      UErrorCode status = U_ZERO_ERROR;
      return ucol_strcollUTF8(collator.get(), a.data(), static_cast<int32_t>(a.size()), b.data(),
                              static_cast<int32_t>(b.size()), &status) == UCOL_LESS;
    });
    const double icuTime = millisecondsSince(start);
    benchmark::DoNotOptimize(plain.data());

    playlistTotal += playlistTime;
    icuTotal += icuTime;
    playlistBest = std::min(playlistBest, playlistTime);
    icuBest = std::min(icuBest, icuTime);
    state.SetIterationTime(playlistTime / 1000);
  }
  state.counters["icu_ms"] = icuTotal / static_cast<double>(state.iterations());
  state.counters["x_icu"] = playlistTotal / icuTotal;
  // On a busy machine the best of each is the steadier comparison.
  state.counters["x_icu_best"] = playlistBest / icuBest;
}

// Runs `operation` on a fresh copy of the playlist (prepared by `prepare`) each iteration and
// times the operation alone.
template <typename Prepare, typename Operation>
void timeOnCopies(benchmark::State& state, double goalMilliseconds, Prepare prepare, Operation operation) {
  Playlist prepared = bigPlaylist();
  prepare(prepared);
  for (auto _ : state) {
    Playlist p = prepared;
    const auto start = Clock::now();
    operation(p);
    state.SetIterationTime(millisecondsSince(start) / 1000);
    benchmark::DoNotOptimize(p.items().data());
  }
  state.counters["goal_ms"] = goalMilliseconds;
}

void BM_ShuffleOn(benchmark::State& state) {
  timeOnCopies(state, 16, [](Playlist&) {}, [](Playlist& p) { p.setShuffle(true); });
}

void BM_RemoveSelection1000(benchmark::State& state) {
  Playlist::IndexSet selection;
  for (std::size_t i = 0; i < 1000; ++i) selection.insert(i * 100 + 7);
  selection.insert(kRows / 2);  // the current row is among them
  selection.erase(selection.begin());
  timeOnCopies(state, 16, [](Playlist& p) { p.setShuffle(true); }, [&](Playlist& p) { p.remove(selection); });
}

void BM_UndoSnapshot(benchmark::State& state) {
  const Playlist& p = bigPlaylist();
  for (auto _ : state) {
    const auto start = Clock::now();
    auto snapshot = p.outline();
    state.SetIterationTime(millisecondsSince(start) / 1000);
    benchmark::DoNotOptimize(snapshot.ids.data());
  }
  state.counters["goal_ms"] = 16;
}

// One advance at a time on the same playlist, in shuffle order (repeat all) or list order.
void BM_Advance(benchmark::State& state) {
  Playlist p = bigPlaylist();
  p.setShuffle(state.range(0) != 0);
  p.setRepeatMode(Playlist::RepeatMode::all);
  for (auto _ : state) {
    const auto start = Clock::now();
    auto row = p.moveToNext(true);
    state.SetIterationTime(millisecondsSince(start) / 1000);
    benchmark::DoNotOptimize(row);
  }
  state.counters["goal_ms"] = 1;
}

BENCHMARK(BM_SortByTitle)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ShuffleOn)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoveSelection1000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UndoSnapshot)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Advance)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
