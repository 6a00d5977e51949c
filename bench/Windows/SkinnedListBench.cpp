// The skinned list over 100,000 rows in three columns, inside a side window's frame, on Qt's
// offscreen platform: a wheel step, a page click in the scroll bar or a thumb drag step, each
// followed by a repaint of the list into an offscreen image, at 1x and 2x. The counters give the
// median and the worst frame in ms; the summary after the run sets the worst against the goal of
// 16 ms per frame. Reads the coordinate-coded test skin.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "OndrelTestPaths.h"
#include "OndrelApp/Windows/GenWindow.h"
#include "OndrelApp/Windows/SkinnedListView.h"

namespace ondrel {
namespace {

constexpr int kRows = 100000;

Skin codedSkin() { return Skin::load(URL::fileURL(ONDREL_BINARY_DIR "/test-skins/coded.wsz")); }

// The list in a 375 x 290 frame (its inner area 356 x 256: 18 rows), at 1x or 2x.
struct Pane {
  explicit Pane(bool doubleSize) {
    const Skin skin = codedSkin();
    frame = new GenWindowView(skin, "MEDIA LIBRARY");
    window = std::make_unique<GenWindow>(frame, "Media Library");
    list = new SkinnedListView(skin, {{"Artist", 0.35, false}, {"Title", 0.5, false}, {"Time", 0.15, true}});
    list->allowsMultiple = true;
    SkinnedListView::Source source;
    source.count = kRows;
    source.id = [](int row) { return std::to_string(row); };
    source.cells = [](int row) {
      return std::vector<std::string>{"Artist " + std::to_string(row % 97),
                                      "A rather long song title number " + std::to_string(row),
                                      std::to_string(3 + row % 4) + ":" + std::to_string(10 + row % 50)};
    };
    list->setSource(source);
    frame->setContent(list);
    window->setDoubleSize(doubleSize);
    window->applySize();
    window->show();
    s = doubleSize ? 2 : 1;
    image = QImage(list->size(), QImage::Format_ARGB32_Premultiplied);
    // The first paint loads the fonts; frames are measured after it.
    repaint();
  }
  void repaint() {
    QPainter painter(&image);
    list->render(&painter);
  }
  void mouse(QEvent::Type type, QPointF skinPoint) {
    const QPointF at = skinPoint * s;
    const bool up = type == QEvent::MouseButtonRelease, move = type == QEvent::MouseMove;
    QMouseEvent event(type, at, list->mapToGlobal(at), move || up ? Qt::NoButton : Qt::LeftButton,
                      up ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list, &event);
  }
  double width() const { return list->width() / double(s); }

  GenWindowView* frame;
  std::unique_ptr<GenWindow> window;
  SkinnedListView* list;
  int s = 1;
  QImage image;
};

double ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::map<std::string, std::pair<double, double>>& summary() {
  static std::map<std::string, std::pair<double, double>> frames;
  return frames;
}

void report(benchmark::State& state, std::vector<double> frames, const char* what) {
  if (frames.empty()) return;
  std::sort(frames.begin(), frames.end());
  const double median = frames[frames.size() / 2];
  const double worst = frames.back();
  state.counters["median_ms"] = median;
  state.counters["worst_ms"] = worst;
  summary()[std::string(what) + " at " + std::to_string(state.range(0)) + "x"] = {median, worst};
}

// A wheel notch down (three rows) and a repaint per frame; back to the top at the end.
void BM_ListWheelFrame(benchmark::State& state) {
  Pane pane(state.range(0) == 2);
  std::vector<double> frames;
  for (auto _ : state) {
    if (pane.list->scrollOffset() >= pane.list->largestOffset()) pane.list->scroll(0);
    const auto start = std::chrono::steady_clock::now();
    const QPointF at(100 * pane.s, 100 * pane.s);
    QWheelEvent wheel(at, pane.list->mapToGlobal(at), QPoint(), QPoint(0, -360), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(pane.list, &wheel);
    pane.repaint();
    frames.push_back(ms(std::chrono::steady_clock::now() - start));
  }
  report(state, std::move(frames), "wheel step");
}

// A click in the scroll bar below the thumb (a page down) and a repaint per frame.
void BM_ListPageFrame(benchmark::State& state) {
  Pane pane(state.range(0) == 2);
  std::vector<double> frames;
  const QPointF below(pane.width() - 2, 250);
  for (auto _ : state) {
    if (pane.list->scrollOffset() >= pane.list->largestOffset()) pane.list->scroll(0);
    const auto start = std::chrono::steady_clock::now();
    pane.mouse(QEvent::MouseButtonPress, below);
    pane.mouse(QEvent::MouseButtonRelease, below);
    pane.repaint();
    frames.push_back(ms(std::chrono::steady_clock::now() - start));
  }
  report(state, std::move(frames), "page click");
}

// The thumb grabbed and dragged down the track a pixel per frame, with a repaint each.
void BM_ListThumbFrame(benchmark::State& state) {
  Pane pane(state.range(0) == 2);
  const double x = pane.width() - 2;
  pane.mouse(QEvent::MouseButtonPress, {x, 15});
  std::vector<double> frames;
  double y = 15;
  for (auto _ : state) {
    y = y >= 250 ? 15 : y + 1;
    const auto start = std::chrono::steady_clock::now();
    pane.mouse(QEvent::MouseMove, {x, y});
    pane.repaint();
    frames.push_back(ms(std::chrono::steady_clock::now() - start));
  }
  pane.mouse(QEvent::MouseButtonRelease, {x, y});
  report(state, std::move(frames), "thumb drag step");
}

BENCHMARK(BM_ListWheelFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(300);
BENCHMARK(BM_ListPageFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(300);
BENCHMARK(BM_ListThumbFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(300);

}  // namespace
}  // namespace ondrel

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  for (const auto& [what, frame] : ondrel::summary())
    std::printf("Skinned list, 100,000 rows, %s: median %.2f ms, worst %.2f ms (goal: within 16 ms: %s)\n",
                what.c_str(), frame.first, frame.second, frame.second <= 16 ? "met" : "missed");
  benchmark::Shutdown();
  return 0;
}
