// Playlist requests of the control API on a 100,000-row playlist, in process: the real control
// server and ControlAPI on a timed main queue, a client on another thread. Each case prints its
// round trip and the longest single main-queue step (the goal: under 16 ms, one frame).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "OndrelApp/Control/ControlAPI.h"
#include "OndrelApp/Equalizer/EqualizerController.h"
#include "OndrelApp/Sources/ActiveSource.h"
#include "OndrelControl/ControlClient.h"
#include "Platform/Audio/Outputs/VirtualOutput.h"
#include "bench/OndrelCore/TimedMainQueue.h"

namespace ondrel {
namespace {

class NoPanels final : public PanelChooser {
 public:
  void chooseToOpen(const OpenPanelRequest&, std::function<void(std::vector<URL>)>) override {}
  void chooseToSave(const SavePanelRequest&, std::function<void(URL)>) override {}
};
class NoAlerts final : public AlertPresenter {
 public:
  void alert(const std::string&, const std::string&) override {}
};

struct World {
  TimedMainQueue queue;
  std::string folder;
  std::string path;
  std::shared_ptr<AudioPlayer> player = AudioPlayer::make(std::make_shared<audio::VirtualOutput>());
  std::shared_ptr<PlayerController> controller =
      PlayerController::make(player, std::make_shared<NoPanels>(), std::make_shared<NoAlerts>(),
                             ActiveSource::make(player, {}));
  std::shared_ptr<EqualizerController> equalizer =
      EqualizerController::make(player, std::make_shared<NoPanels>(), std::make_shared<NoAlerts>(), nullptr);
  std::shared_ptr<ControlAPI> api;

  World() {
    char pattern[] = "/tmp/ondrel-bench-XXXXXX";
    folder = ::mkdtemp(pattern);
    path = folder + "/c.sock";
    api = ControlAPI::make(ControlAPI::Parts{controller, equalizer, {}, {}, {}, nullptr}, path);
    std::string wide;
    for (int i = 0; i < 600; ++i) wide += "\xE4\xB8\x80";
    std::vector<PlaylistItem> items;
    items.reserve(100000);
    for (int i = 0; i < 100000; ++i) {
      // 1 % of the rows carry the word the queries look for; rows 200 to 299 have long titles.
      std::string title = "Artist " + std::to_string(i % 977) + " - Song " + std::to_string(i);
      if (i % 100 == 7) title += " Café";
      if (i >= 200 && i < 300) title = wide;
      items.emplace_back(URL::fileURL("/music/" + std::to_string(i) + ".flac"), title, 180.0);
    }
    startDetached([](std::shared_ptr<Playback> p, std::vector<PlaylistItem> rows) -> Task<void> {
      co_await p->replace(std::move(rows), false);
    }(controller->playback().shared_from_this(), std::move(items)));
    queue.runUntilIdle();
    std::vector<UUID> queued;
    for (int i = 0; i < 100; ++i) queued.push_back(controller->playback().playlist().items()[i * 1000].id());
    controller->playback().enqueue(queued);
  }
};

World& world() {
  static World* w = new World();  // lives to the end of the process, with its server
  return *w;
}

// One round trip from a client thread while the main queue runs here; the longest step in ms.
double roundTrip(World& w, const ControlRequest& request, ControlResponse* out) {
  bool done = false;
  std::thread client([&] {
    *out = ControlClient(w.path).request(request, 10);
    w.queue.post([&] { done = true; });
  });
  w.queue.longest = 0;
  w.queue.runUntil([&] { return done; }, 15);
  client.join();
  return w.queue.longest;
}

void run(benchmark::State& state, ControlRequest request, bool refill = false) {
  World& w = world();
  double longest = 0;
  ControlResponse reply;
  for (auto _ : state) {
    longest = std::max(longest, roundTrip(w, request, &reply));
    if (refill) {
      state.PauseTiming();
      // Put a row back so that every removal removes one.
      request.itemIDs = std::vector<std::string>{w.controller->playback().playlist().items()[500].id().uuidString()};
      state.ResumeTiming();
    }
  }
  if (!reply.ok) state.SkipWithError(reply.error.value_or("failed").c_str());
  state.counters["longest_step_ms"] = longest;
  state.counters["items"] = reply.playlist ? static_cast<double>(reply.playlist->items.size()) : 0;
}

void BM_Page(benchmark::State& state) {
  ControlRequest r(ControlAction::playlist);
  r.offset = state.range(0);
  r.limit = 50;
  run(state, r);
}
void BM_QueryPage(benchmark::State& state) {
  ControlRequest r(ControlAction::playlist);
  r.offset = state.range(0);
  r.query = "cafe";
  run(state, r);
}
void BM_LongTitlePage(benchmark::State& state) {
  ControlRequest r(ControlAction::playlist);
  r.offset = 200;
  r.limit = 100;
  run(state, r);
}
void BM_Queue(benchmark::State& state) { run(state, ControlRequest(ControlAction::queue)); }
void BM_RemoveOne(benchmark::State& state) {
  ControlRequest r(ControlAction::playlistRemove);
  r.itemIDs = std::vector<std::string>{world().controller->playback().playlist().items()[500].id().uuidString()};
  run(state, r, true);
}

BENCHMARK(BM_Page)->Arg(0)->Arg(50000)->Arg(99950)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueryPage)->Arg(0)->Arg(500)->Arg(950)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongTitlePage)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Queue)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoveOne)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ondrel
