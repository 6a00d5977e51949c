// Edits of a 100,000-row playlist through the player controller and its real undo stack, on a
// timed main queue: each case prints the longest main-queue step from the edit until all its work
// is done (goal: under 16 ms, one frame) beside the rows, and BM_EditHistory the memory that 50
// one-row removals leave in the undo history against the memory of the playlist itself (goal: a
// small multiple, not 50 copies).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <QUndoStack>

#include <memory>
#include <string>
#include <vector>

#include "OndrelApp/Player/PlayerController.h"
#include "OndrelApp/Sources/ActiveSource.h"
#include "Platform/Audio/Outputs/VirtualOutput.h"
#include "bench/OndrelCore/TimedMainQueue.h"

namespace ondrel {
namespace {

class EditPanels final : public PanelChooser {
 public:
  void chooseToOpen(const OpenPanelRequest&, std::function<void(std::vector<URL>)>) override {}
  void chooseToSave(const SavePanelRequest&, std::function<void(URL)>) override {}
};
class EditAlerts final : public AlertPresenter {
 public:
  void alert(const std::string&, const std::string&) override {}
};

constexpr int kRows = 100000;

double heapBytes() {
  const auto info = ::mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd);
}

// A controller over a fresh 100,000-row playlist: titles in no order, files in artist and album
// folders, one row in a hundred a second row of an earlier file; every row has a duration.
struct EditWorld {
  TimedMainQueue queue;
  std::shared_ptr<AudioPlayer> player = AudioPlayer::make(std::make_shared<audio::VirtualOutput>());
  std::shared_ptr<PlayerController> controller =
      PlayerController::make(player, std::make_shared<EditPanels>(), std::make_shared<EditAlerts>(),
                             ActiveSource::make(player, {}));
  Playback& playback = controller->playback();
  double playlistBytes = 0;

  EditWorld() {
    const double before = heapBytes();
    std::vector<PlaylistItem> items;
    items.reserve(kRows);
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < kRows; ++i) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      const int n = (i % 100 == 99) ? i / 2 : i;
      const std::string title = "Song " + std::to_string((state >> 33) % 50000) + " of Night";
      items.emplace_back(URL::fileURL("/music/Artist " + std::to_string(n % 977) + "/Album " + std::to_string(n % 31) +
                                      "/" + std::to_string(n) + " Track.flac"),
                         title, 180.0);
    }
    startDetached([](std::shared_ptr<Playback> p, std::vector<PlaylistItem> rows) -> Task<void> {
      co_await p->replace(std::move(rows), false);
    }(playback.shared_from_this(), std::move(items)));
    queue.runUntilIdle();
    controller->undoStack().clear();
    queue.runUntilIdle();
    playlistBytes = heapBytes() - before;
  }

  // The longest main-queue step of `action` and everything it set off (wall time); the CPU time of
  // the costliest step goes to longestCPU (on a busy machine the wall time counts waits for a core).
  double longestCPU = 0;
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
  state.counters["rows"] = kRows;
  state.counters["longest_step_ms"] = longest;
  state.counters["longest_step_cpu_ms"] = longestCPU;
  state.counters["x_goal"] = longest / 16.0;
}

void BM_EditRemoveOne(benchmark::State& state) {
  EditWorld w;
  double longest = 0;
  std::size_t at = 7;
  for (auto _ : state) longest = std::max(longest, w.longestStep([&] { w.playback.remove({at += 997}); }));
  report(state, longest, w.longestCPU);
}

void BM_EditMove(benchmark::State& state) {
  EditWorld w;
  double longest = 0;
  for (auto _ : state) longest = std::max(longest, w.longestStep([&] { w.playback.move({10, 20, 30}, 90000); }));
  report(state, longest, w.longestCPU);
}

void BM_EditSort(benchmark::State& state) {
  EditWorld w;
  const auto key = static_cast<Playlist::SortKey>(state.range(0));
  double longest = 0;
  double longestCPU = 0;
  for (auto _ : state) {
    state.PauseTiming();
    w.longestStep([&] { w.playback.randomize(); });  // each sort starts from another order
    w.longestCPU = 0;
    state.ResumeTiming();
    longest = std::max(longest, w.longestStep([&] { w.playback.sort(key); }));
    longestCPU = std::max(longestCPU, w.longestCPU);
  }
  report(state, longest, longestCPU);
}

void BM_EditRemoveDuplicates(benchmark::State& state) {
  double longest = 0;
  double longestCPU = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto w = std::make_unique<EditWorld>();
    state.ResumeTiming();
    longest = std::max(longest, w->longestStep([&] { w->playback.removeDuplicates(); }));
    longestCPU = std::max(longestCPU, w->longestCPU);
    state.PauseTiming();
    w.reset();
    state.ResumeTiming();
  }
  report(state, longest, longestCPU);
}

// Undo and redo of a one-row removal, one after the other.
void BM_EditUndoRedo(benchmark::State& state) {
  EditWorld w;
  w.longestStep([&] { w.playback.remove({50000}); });
  w.longestCPU = 0;
  double longestUndo = 0;
  double longestRedo = 0;
  for (auto _ : state) {
    longestUndo = std::max(longestUndo, w.longestStep([&] { w.controller->undoStack().undo(); }));
    longestRedo = std::max(longestRedo, w.longestStep([&] { w.controller->undoStack().redo(); }));
  }
  report(state, std::max(longestUndo, longestRedo), w.longestCPU);
  state.counters["undo_ms"] = longestUndo;
  state.counters["redo_ms"] = longestRedo;
}

// The memory 50 one-row removals leave in the undo history.
void BM_EditHistory(benchmark::State& state) {
  double history = 0;
  double playlist = 0;
  double longest = 0;
  double longestCPU = 0;
  for (auto _ : state) {
    EditWorld w;
    const double before = heapBytes();
    for (int i = 0; i < 50; ++i)
      longest = std::max(longest, w.longestStep([&] { w.playback.remove({static_cast<std::size_t>(1000 * i + 7)}); }));
    history = heapBytes() - before;
    playlist = w.playlistBytes;
    longestCPU = std::max(longestCPU, w.longestCPU);
  }
  report(state, longest, longestCPU);
  state.counters["playlist_mb"] = playlist / 1e6;
  state.counters["history_mb"] = history / 1e6;
  state.counters["x_playlist"] = history / playlist;
}

BENCHMARK(BM_EditRemoveOne)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EditMove)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EditSort)->Arg(0)->Arg(1)->Arg(2)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EditRemoveDuplicates)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EditUndoRedo)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EditHistory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ondrel
