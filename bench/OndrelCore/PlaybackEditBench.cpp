// Edits of a long playlist through the playback controller on a timed main queue, at 1,000, 10,000
// and 100,000 rows: remove one row, move three rows, a step of a three-row drag, sort by title,
// file name and path, remove duplicates, and undo and redo of a one-row removal, a sort and a move
// (the controller's revert with the contents its edit reported, then with the opposite step). Each
// case prints beside `rows` the longest main-queue step from the edit until all its work is done
// (longest_step_ms; goal: under 16 ms, one frame; x_goal its ratio to 16 ms) and the CPU time of
// the costliest step (longest_step_cpu_ms: what the step itself cost when the machine's other load
// stretched its wall time).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OndrelCore/Playback/Playback.h"
#include "Platform/Audio/Outputs/VirtualOutput.h"
#include "TimedMainQueue.h"

namespace ondrel {
namespace {

// A controller over a fresh playlist of `rows` rows: titles in no order, files in artist and album
// folders, one row in a hundred a second row of an earlier file; every row has a duration. The
// last reported undo step is kept.
struct EditWorld {
  TimedMainQueue queue;
  std::shared_ptr<AudioPlayer> player = AudioPlayer::make(std::make_shared<audio::VirtualOutput>());
  std::shared_ptr<Playback> playback = Playback::make(player, 7);
  std::optional<Playlist::Contents> lastStep;
  double longestCPU = 0;

  explicit EditWorld(std::size_t rows) {
    std::vector<PlaylistItem> items;
    items.reserve(rows);
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    for (std::size_t i = 0; i < rows; ++i) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      const std::size_t n = (i % 100 == 99) ? i / 2 : i;
      const std::string title = "Song " + std::to_string((state >> 33) % 50000) + " of Night";
      items.emplace_back(URL::fileURL("/music/Artist " + std::to_string(n % 977) + "/Album " + std::to_string(n % 31) +
                                      "/" + std::to_string(n) + " Track.flac"),
                         title, 180.0);
    }
    startDetached([](std::shared_ptr<Playback> p, std::vector<PlaylistItem> list) -> Task<void> {
      co_await p->replace(std::move(list), false);
    }(playback, std::move(items)));
    queue.runUntilIdle();
    playback->onEdit = [this](const std::string&, Playlist::Contents contents) { lastStep = std::move(contents); };
  }

  // The longest main-queue step (wall time, ms) of `action` and everything it set off.
  double longestStep(const std::function<void()>& action) {
    queue.runUntilIdle();
    queue.longest = 0;
    queue.longestCPU = 0;
    queue.post(action);
    queue.runUntilIdle();
    longestCPU = std::max(longestCPU, queue.longestCPU);
    return queue.longest;
  }
};

void report(benchmark::State& state, double longest, double longestCPU) {
  state.counters["rows"] = static_cast<double>(state.range(0));
  state.counters["longest_step_ms"] = longest;
  state.counters["longest_step_cpu_ms"] = longestCPU;
  state.counters["x_goal"] = longest / 16.0;
}

std::size_t rowsOf(const benchmark::State& state) { return static_cast<std::size_t>(state.range(0)); }

void BM_PlaybackRemoveOne(benchmark::State& state) {
  EditWorld w(rowsOf(state));
  double longest = 0;
  std::size_t at = 7;
  for (auto _ : state) {
    at = (at + 997) % (rowsOf(state) / 2);
    longest = std::max(longest, w.longestStep([&] { w.playback->remove({at}); }));
  }
  report(state, longest, w.longestCPU);
}

void BM_PlaybackMove(benchmark::State& state) {
  EditWorld w(rowsOf(state));
  const auto to = static_cast<std::ptrdiff_t>(rowsOf(state) * 9 / 10);
  double longest = 0;
  for (auto _ : state) longest = std::max(longest, w.longestStep([&] { w.playback->move({10, 20, 30}, to); }));
  report(state, longest, w.longestCPU);
}

// One step of a row drag: three rows, one place further down, back and forth.
void BM_PlaybackDragStep(benchmark::State& state) {
  EditWorld w(rowsOf(state));
  const auto& items = w.playback->playlist().items();
  const Playlist::IDSet dragged = {items[10].id(), items[20].id(), items[30].id()};
  double longest = 0;
  std::ptrdiff_t by = 1;
  for (auto _ : state) {
    longest = std::max(longest, w.longestStep([&] { w.playback->moveItems(dragged, by, false); }));
    by = -by;
  }
  report(state, longest, w.longestCPU);
}

// range(1): the sort key.
void BM_PlaybackSort(benchmark::State& state) {
  EditWorld w(rowsOf(state));
  const auto key = static_cast<Playlist::SortKey>(state.range(1));
  double longest = 0;
  double longestCPU = 0;
  for (auto _ : state) {
    state.PauseTiming();
    w.longestStep([&] { w.playback->randomize(); });  // each sort starts from another order
    w.longestCPU = 0;
    state.ResumeTiming();
    longest = std::max(longest, w.longestStep([&] { w.playback->sort(key); }));
    longestCPU = std::max(longestCPU, w.longestCPU);
  }
  report(state, longest, longestCPU);
}

void BM_PlaybackRemoveDuplicates(benchmark::State& state) {
  double longest = 0;
  double longestCPU = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto w = std::make_unique<EditWorld>(rowsOf(state));
    state.ResumeTiming();
    longest = std::max(longest, w->longestStep([&] { w->playback->removeDuplicates(); }));
    longestCPU = std::max(longestCPU, w->longestCPU);
    state.PauseTiming();
    w.reset();
    state.ResumeTiming();
  }
  report(state, longest, longestCPU);
}

// Undo and redo of an edit, one after the other. range(1): the edit: 0 a one-row removal (the
// list's rows keep their order), 1 a sort by file name (every row moves), 2 a move of three rows.
void BM_PlaybackUndoRedo(benchmark::State& state) {
  EditWorld w(rowsOf(state));
  const auto rows = rowsOf(state);
  w.longestStep([&] {
    switch (state.range(1)) {
      case 0: w.playback->remove({rows / 2}); break;
      case 1: w.playback->sort(Playlist::SortKey::fileName); break;
      default: w.playback->move({10, 20, 30}, static_cast<std::ptrdiff_t>(rows * 9 / 10)); break;
    }
  });
  w.longestCPU = 0;
  Playlist::Contents step = std::move(*w.lastStep);
  double longestUndo = 0;
  double longestRedo = 0;
  for (auto _ : state) {
    longestUndo = std::max(longestUndo, w.longestStep([&] { step = w.playback->revert(std::move(step)); }));
    longestRedo = std::max(longestRedo, w.longestStep([&] { step = w.playback->revert(std::move(step)); }));
  }
  report(state, std::max(longestUndo, longestRedo), w.longestCPU);
  state.counters["undo_ms"] = longestUndo;
  state.counters["redo_ms"] = longestRedo;
}

const std::vector<std::int64_t> kRowCounts = {1000, 10000, 100000};

BENCHMARK(BM_PlaybackRemoveOne)->ArgsProduct({kRowCounts})->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlaybackMove)->ArgsProduct({kRowCounts})->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlaybackDragStep)->ArgsProduct({kRowCounts})->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlaybackSort)->ArgsProduct({kRowCounts, {0, 1, 2}})->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlaybackRemoveDuplicates)->ArgsProduct({kRowCounts})->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlaybackUndoRedo)->ArgsProduct({kRowCounts, {0, 1, 2}})->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ondrel
