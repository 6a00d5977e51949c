// The main window's two costs, in its own Xvfb + openbox session with the coordinate-coded skin:
//
//  - Repaint: one repaint of the whole window (face, scrolling title, mini visualizer with bars)
//    at 1x and 2x, rendered into an image, beside the reference: the same drawing commands
//    recorded once into a QPicture and replayed (QPainter blitting the same sprite images at the
//    same places, with nothing of the view's own work). Goal: at most 2x the reference, and under
//    4 ms.
//  - Idle: the window shown for 10 s with nothing playing; the process's CPU time over that span,
//    the face repaints after the first tick and the visualizer frames. Goal: under 0.5 % of one
//    core, no face repaint after the first tick, no visualizer frame.
#include <QApplication>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QPicture>
#include <QTimer>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "OndrelApp/MainWindow/MainWindowView.h"
#include "OndrelApp/MainWindow/VisualizerView.h"
#include "OndrelApp/Windows/SkinWindow.h"
#include "Platform/Desktop/QtMainQueue.h"
#include "tests/OndrelApp/ShellTestSupport.h"
#include "tests/support/CodedSkin.h"
#include "tests/support/XSession.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

double processSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

template <class Work>
double meanMicroseconds(int rounds, Work work) {
  for (int i = 0; i < 20; ++i) work();  // warm the caches and the scaled sprites
  const auto start = SteadyClock::now();
  for (int i = 0; i < rounds; ++i) work();
  return std::chrono::duration<double, std::micro>(SteadyClock::now() - start).count() / rounds;
}

// Counts the paint events of the widget it filters.
class PaintCounter : public QObject {
 public:
  int paints = 0;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return QObject::eventFilter(watched, event);
  }
};

}  // namespace

int main() {
  using namespace ondrel;
  ondrel::testing::XSession x;
  if (!x.ok()) {
    std::fprintf(stderr, "no X session: %s\n", x.error().c_str());
    return 1;
  }
  x.application();
  auto queue = std::make_unique<QtMainQueue>();

  auto output = std::make_shared<audio::VirtualOutput>();
  auto player = AudioPlayer::make(output);
  auto source = std::make_shared<ondrel::testing::FakeActiveSource>(player);
  auto controller = PlayerController::make(player, std::make_shared<ondrel::testing::FakePanels>(),
                                           std::make_shared<ondrel::testing::FakeAlerts>(), source);
  auto* view = new MainWindowView(controller, ondrel::testing::loadCodedSkin());
  auto window = std::make_unique<MainWindow>(view);
  window->applySize();
  window->move(100, 100);
  window->show();
  x.waitFor([&] { return x.geometry(static_cast<unsigned long>(window->winId())).viewable; });

  // Idle: nothing loaded, the window shown for 10 s of a plain event loop.
  {
    PaintCounter visualizerPaints;
    view->visualizer().installEventFilter(&visualizerPaints);
    QEventLoop settle;
    QTimer::singleShot(500, &settle, &QEventLoop::quit);  // past the first tick
    settle.exec();
    const int paintsBefore = view->paintCount();
    visualizerPaints.paints = 0;
    const double cpuBefore = processSeconds();
    const auto start = SteadyClock::now();
    QEventLoop idle;
    QTimer::singleShot(10000, &idle, &QEventLoop::quit);
    idle.exec();
    const double wall = std::chrono::duration<double>(SteadyClock::now() - start).count();
    const double cpu = processSeconds() - cpuBefore;
    const int repaints = view->paintCount() - paintsBefore;
    const bool frames = visualizerPaints.paints > 0 || view->visualizer().isTimerRunning();
    view->visualizer().removeEventFilter(&visualizerPaints);
    std::printf("idle %.1f s: CPU %.3f s (%.3f %% of one core), face repaints %d, visualizer frames %d\n", wall, cpu,
                100 * cpu / wall, repaints, visualizerPaints.paints);
    std::printf("goal under 0.5 %%, no repaint, no frame: %s\n",
                100 * cpu / wall < 0.5 && repaints == 0 && !frames ? "met" : "missed");
  }

  // Playing a local file with a title that scrolls, fed on the virtual output so that the
  // visualizer has bars.
  const std::filesystem::path folder = ondrel::testing::makeTempFolder("main-bench");
  const std::filesystem::path file = folder / "A track whose title is long enough to scroll along.wav";
  ondrel::testing::writeWav(file, ondrel::testing::sine(440, 0.3, 30 * 44100, 44100, 2), 44100, 2);
  controller->open({URL::fileURL(file.string())});
  x.waitFor([&] { return player->state() == PlaybackState::playing; });
  x.waitFor([&] {
    output->advance(0.02);
    return view->visualizer().pixels().has_value();
  });
  for (int i = 0; i < 20; ++i) {
    output->advance(0.02);
    QCoreApplication::processEvents();
  }
  if (!view->visualizer().pixels()) {
    std::fprintf(stderr, "the visualizer shows nothing\n");
    return 1;
  }

  double worst = 0, worstRatio = 0;
  for (bool doubleSize : {false, true}) {
    window->setDoubleSize(doubleSize);
    window->applySize();
    QCoreApplication::processEvents();
    const QSize size = view->size();
    QImage target(size, QImage::Format_ARGB32_Premultiplied);
    const double repaint = meanMicroseconds(500, [&] { view->render(&target); });
    QPicture picture;
    view->render(&picture);
    const double blit = meanMicroseconds(500, [&] {
      QPainter painter(&target);
      picture.play(&painter);
    });
    const double ratio = repaint / blit;
    worst = std::max(worst, repaint);
    worstRatio = std::max(worstRatio, ratio);
    std::printf("repaint at %dx (%dx%d): %.0f us; the same commands replayed: %.0f us; ratio %.2fx\n",
                doubleSize ? 2 : 1, size.width(), size.height(), repaint, blit, ratio);
  }
  std::printf("goal at most 2x and under 4000 us: %s\n", worstRatio <= 2 && worst < 4000 ? "met" : "missed");

  window.reset();
  controller.reset();
  player.reset();
  queue.reset();
  return 0;
}
