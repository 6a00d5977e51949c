// The playlist editor over 100,000 rows on Qt's offscreen platform:
// - frames: a wheel step or a thumb drag step followed by a repaint into an offscreen image, at 1x
//   and 2x; the counters give the median and the worst frame in ms (goal: within 16 ms);
// - delete all: Select All and Delete through the view (with the repaint), beside Playback::remove
//   of every row on an equal list (with the index set it takes); the counters give both, the
//   difference and the ratio (goal: the view's path at most 16 ms more than the edit alone).
// Reads the coordinate-coded test skin.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include "OndrelTestPaths.h"
#include "bench/OndrelApp/BenchApplication.h"
#include "OndrelApp/Player/PlayerController.h"
#include "OndrelApp/PlaylistEditor/PlaylistView.h"
#include "OndrelApp/Windows/SkinWindow.h"
#include "Platform/Audio/Outputs/VirtualOutput.h"
#include "Platform/Foundation/MainQueue.h"

namespace ondrel {
namespace {

constexpr std::size_t kRows = 100000;

// The program's one application, made by main().
QApplication& application() { return bench::application(); }

TestMainQueue& queue() {
  static TestMainQueue q;
  return q;
}

class NoPanels final : public PanelChooser {
 public:
  void chooseToOpen(const OpenPanelRequest&, std::function<void(std::vector<URL>)>) override {}
  void chooseToSave(const SavePanelRequest&, std::function<void(URL)>) override {}
};
class NoAlerts final : public AlertPresenter {
 public:
  void alert(const std::string&, const std::string&) override {}
};
class LocalOnly final : public ActiveSourceInterface {
 public:
  explicit LocalOnly(std::shared_ptr<AudioPlayer> player) : player_(std::move(player)) {}
  std::shared_ptr<PluginSourceInterface> active() const override { return nullptr; }
  void select(std::shared_ptr<PluginSourceInterface>) override {}
  AudioPlayer& player() const override { return *player_; }
  void seek(double seconds) override { player_->seek(seconds); }
  void addObserver(std::function<void(const PlayerEvent&)> observer) override { player_->addObserver(observer); }

 private:
  std::shared_ptr<AudioPlayer> player_;
};

std::shared_ptr<PlayerController> makeController() {
  queue();
  application();
  auto player = AudioPlayer::make(std::make_shared<audio::VirtualOutput>());
  return PlayerController::make(player, std::make_shared<NoPanels>(), std::make_shared<NoAlerts>(),
                                std::make_shared<LocalOnly>(player));
}

void fill(PlayerController& controller) {
  std::vector<PlaylistItem> items;
  items.reserve(kRows);
  for (std::size_t i = 0; i < kRows; ++i)
    items.emplace_back(URL::fileURL("/music/album/track " + std::to_string(i) + ".mp3"),
                       "Artist " + std::to_string(i % 97) + " - A rather long song title number " + std::to_string(i),
                       double(180 + i % 120));
  controller.playback().insert(std::move(items), std::nullopt, false);
}

struct Editor {
  Editor(bool doubleSize) : controller(makeController()) {
    application();
    fill(*controller);
    view = new PlaylistView(controller, Skin::load(URL::fileURL(ONDREL_BINARY_DIR "/test-skins/coded.wsz")));
    window = std::make_unique<PlaylistWindow>(view);
    window->setDoubleSize(doubleSize);
    window->applySize();
    window->show();
    image = QImage(view->size(), QImage::Format_ARGB32_Premultiplied);
  }
  void repaint() {
    QPainter painter(&image);
    view->render(&painter);
  }
  ~Editor() {
    window.reset();
    controller.reset();
    // What the edits left on the queue holds the player: it goes with its editor.
    queue().runUntilIdle();
  }
  std::shared_ptr<PlayerController> controller;
  PlaylistView* view;
  std::unique_ptr<PlaylistWindow> window;
  QImage image;
};

double ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void report(benchmark::State& state, std::vector<double> frames) {
  if (frames.empty()) return;
  std::sort(frames.begin(), frames.end());
  state.counters["median_ms"] = frames[frames.size() / 2];
  state.counters["worst_ms"] = frames.back();
  state.counters["frames"] = double(frames.size());
}

// One wheel step down (three rows) and a repaint per frame; back to the top when at the end.
void BM_PlaylistWheelFrame(benchmark::State& state) {
  Editor editor(state.range(0) == 2);
  const double s = editor.view->scaleFactor();
  std::vector<double> frames;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    QWheelEvent wheel(QPointF(100 * s, 100 * s), QPointF(100 * s, 100 * s), QPoint(), QPoint(0, -360), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(editor.view, &wheel);
    editor.repaint();
    frames.push_back(ms(std::chrono::steady_clock::now() - start));
  }
  report(state, std::move(frames));
}

// The thumb grabbed and dragged down the track one pixel per frame, with a repaint each.
void BM_PlaylistThumbFrame(benchmark::State& state) {
  Editor editor(state.range(0) == 2);
  const double s = editor.view->scaleFactor();
  const QPointF grab((275 - 11) * s, 22 * s);
  QMouseEvent press(QEvent::MouseButtonPress, grab, editor.view->mapToGlobal(grab), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(editor.view, &press);
  std::vector<double> frames;
  double y = 22;
  for (auto _ : state) {
    y = y >= 190 ? 22 : y + 1;
    const auto start = std::chrono::steady_clock::now();
    const QPointF at((275 - 11) * s, y * s);
    QMouseEvent move(QEvent::MouseMove, at, editor.view->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(editor.view, &move);
    editor.repaint();
    frames.push_back(ms(std::chrono::steady_clock::now() - start));
  }
  report(state, std::move(frames));
}

// Select All and Delete through the view, and the edit alone on an equal list, per iteration.
void BM_PlaylistDeleteAll(benchmark::State& state) {
  Editor editor(false);
  auto alone = makeController();
  double viewTotal = 0, aloneTotal = 0;
  int turn = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (editor.controller->playback().playlist().isEmpty()) fill(*editor.controller);
    if (alone->playback().playlist().isEmpty()) fill(*alone);
    state.ResumeTiming();
    // The two take turns at going first, so that neither always runs in the other's freed memory.
    auto edit = [&] {
      // The edit with its argument: the index set of every row.
      const auto start = std::chrono::steady_clock::now();
      Playlist::IndexSet all;
      for (std::size_t i = 0; i < kRows; ++i) all.insert(all.end(), i);
      alone->playback().remove(all);
      aloneTotal += ms(std::chrono::steady_clock::now() - start);
    };
    auto viewPath = [&] {
      const auto start = std::chrono::steady_clock::now();
      editor.view->selectAll();
      editor.view->deleteSelection();
      editor.repaint();
      viewTotal += ms(std::chrono::steady_clock::now() - start);
    };
    if (++turn % 2) {
      edit();
      viewPath();
    } else {
      viewPath();
      edit();
    }
  }
  const double n = double(state.iterations());
  state.counters["view_ms"] = viewTotal / n;
  state.counters["remove_alone_ms"] = aloneTotal / n;
  state.counters["extra_ms"] = (viewTotal - aloneTotal) / n;
  state.counters["ratio"] = aloneTotal > 0 ? viewTotal / aloneTotal : 0;
}

BENCHMARK(BM_PlaylistWheelFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(300);
BENCHMARK(BM_PlaylistThumbFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(300);
BENCHMARK(BM_PlaylistDeleteAll)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
}  // namespace ondrel
