// One drag step of the main window carrying its docked group (four windows in all), snapping
// against two other shown windows and both monitors, timed from the step's start to the end of an
// X round trip after it; beside four bare QWidget::move calls on the same windows and the same
// round trip (the reference). Runs in its own Xvfb + openbox session with two monitors. Goal:
// every step within one 16 ms frame.
#include <QGuiApplication>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "OndrelApp/Windows/SkinWindow.h"
#include "OndrelApp/Windows/WindowDocking.h"
#include "Platform/Desktop/QtMainQueue.h"
#include "tests/support/XSession.h"

namespace {

using Clock = std::chrono::steady_clock;

xcb_connection_t* qtConnection() {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 ? x11->connection() : nullptr;
}

void roundTrip(xcb_connection_t* connection) {
  free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

struct Figures {
  double mean = 0, p99 = 0, max = 0;
};

Figures figures(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  Figures f;
  for (double v : us) f.mean += v;
  f.mean /= double(us.size());
  f.p99 = us[std::size_t(double(us.size() - 1) * 0.99)];
  f.max = us.back();
  return f;
}

}  // namespace

int main() {
  using ondrel::Point;
  using ondrel::SkinWindow;
  using ondrel::SkinWindowSet;
  using ondrel::WindowDocking;
  using ondrel::topLeft;
  ondrel::testing::XSession x({.width = 2400, .height = 1000, .monitors = {{0, 0, 1600, 1000}, {1600, 0, 800, 600}}});
  if (!x.ok()) {
    std::fprintf(stderr, "no X session: %s\n", x.error().c_str());
    return 1;
  }
  x.application();
  ondrel::QtMainQueue queue;
  xcb_connection_t* connection = qtConnection();
  if (!connection) {
    std::fprintf(stderr, "not on X11\n");
    return 1;
  }

  SkinWindowSet set([](const SkinWindow&) { return true; });
  std::vector<std::unique_ptr<SkinWindow>> windows;
  // main, equalizer below it, playlist below that, a side window to its right; two apart.
  const QRect places[] = {{300, 200, 275, 116}, {300, 316, 275, 116}, {300, 432, 275, 232},
                          {575, 200, 275, 116}, {1200, 700, 275, 116}, {1800, 100, 275, 116}};
  for (const QRect& r : places) {
    windows.emplace_back(new SkinWindow(new QWidget, {double(r.width()), double(r.height())}));
    windows.back()->move(r.topLeft());
    windows.back()->show();
    set.add(*windows.back());
  }
  auto docking = std::make_shared<WindowDocking>(set);
  set.setDocking(docking);
  x.waitFor([&] {
    for (std::size_t i = 0; i < windows.size(); ++i) {
      const ondrel::testing::XWindowGeometry g = x.geometry(static_cast<unsigned long>(windows[i]->winId()));
      if (!g.viewable || g.x != places[i].x() || g.y != places[i].y()) return false;
    }
    return true;
  });
  docking->regroup();
  if (docking->dockedWindows(0).size() != 3) {
    std::fprintf(stderr, "the group did not form\n");
    return 1;
  }

  constexpr int steps = 400;
  std::vector<double> dragUs, bareUs;
  const Point mouseStart = topLeft(set.frame(0));
  docking->beginDrag(0, mouseStart);
  for (int i = 0; i < steps; ++i) {
    // Back and forth over 300 points, passing near the other windows' and monitors' edges.
    const double t = (i % 100) < 50 ? (i % 50) * 6.0 : (50 - i % 50) * 6.0;
    const auto start = Clock::now();
    docking->drag({mouseStart.x + t, mouseStart.y - t / 3});
    roundTrip(connection);
    dragUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    QCoreApplication::processEvents();
  }
  docking->endDrag();
  for (int i = 0; i < steps; ++i) {
    const int t = (i % 100) < 50 ? (i % 50) * 6 : (50 - i % 50) * 6;
    const auto start = Clock::now();
    for (std::size_t w = 0; w < 4; ++w) windows[w]->move(places[w].topLeft() + QPoint(t, t / 3));
    roundTrip(connection);
    bareUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    QCoreApplication::processEvents();
  }
  const Figures drag = figures(dragUs);
  const Figures bare = figures(bareUs);
  std::printf("drag step, group of 4 (%d steps): mean %.0f us, p99 %.0f us, max %.0f us\n", steps, drag.mean, drag.p99,
              drag.max);
  std::printf("4 bare moves (%d steps):          mean %.0f us, p99 %.0f us, max %.0f us\n", steps, bare.mean, bare.p99,
              bare.max);
  std::printf("ratio (mean): %.2fx; goal: every step within 16000 us: %s\n", drag.mean / bare.mean,
              drag.max <= 16000 ? "met" : "missed");
  return 0;
}
