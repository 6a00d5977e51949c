// The main window view's test bench: the player controller's bench (virtual output and main queue,
// fake active source) with the view in a MainWindow on Qt's offscreen platform, the coded skin, a
// visibility source the test controls, and a recording router handler.
#pragma once

#include <QImage>
#include <QMenu>
#include <QTest>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "OndrelApp/MainWindow/MainWindowView.h"
#include "OndrelApp/MainWindow/VisualizerView.h"
#include "OndrelApp/Windows/CommandRouter.h"
#include "OndrelApp/Windows/SkinWindow.h"
#include "Platform/Desktop/WindowVisibility.h"
#include "tests/OndrelApp/ShellTestSupport.h"
#include "tests/support/CodedSkin.h"
#include "tests/support/QtTestApp.h"

namespace ondrel::testing {

// Every window counts as visible; tests flip it.
class ShownVisibility final : public WindowVisibility {
 public:
  bool visible = true;
  bool isVisible(QWidget&) override { return visible; }
  Observation observe(QWidget&, std::function<void()> changed) override {
    auto handler = std::make_shared<std::function<void()>>(std::move(changed));
    handlers_.push_back(handler);
    return handler;
  }
  void set(bool on) {
    visible = on;
    for (const auto& weak : handlers_)
      if (auto h = weak.lock()) (*h)();
  }

 private:
  std::vector<std::weak_ptr<std::function<void()>>> handlers_;
};

class RecordingRouterHandler final : public CommandHandler {
 public:
  std::vector<std::string> actions;
  bool perform(const Command& command) override {
    actions.push_back(command.action);
    return true;
  }
};

class MainViewTest : public ControllerTest {
 protected:
  MainViewTest() {
    CommandRouter::shared().setHandler(&router);
    view = new MainWindowView(controller, skin, &visibility);
    window = std::make_unique<MainWindow>(view);
    window->applySize();
    window->show();
  }
  ~MainViewTest() override {
    window.reset();
    CommandRouter::shared().setHandler(nullptr);
  }

  // A plugin source as the active source: the test sets its state, track and time directly.
  std::shared_ptr<FakePluginSource> playPlugin(PlaybackState state, double time, double duration) {
    auto plugin = std::make_shared<FakePluginSource>();
    plugin->currentState = state;
    plugin->time = time;
    if (duration >= 0) plugin->currentTrack = pluginTrack(duration);
    source->current = plugin;
    return plugin;
  }

  QImage render() {
    QImage shot = view->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    return shot;
  }
  // The sheet pixel shown at the skin point (x, y) of a 1x render.
  static std::optional<CodedPixel> at(const QImage& shot, int x, int y) { return decodeCodedPixel(shot.pixel(x, y)); }

  void pressAt(Point p, Qt::MouseButton button = Qt::LeftButton) {
    QTest::mousePress(view, button, Qt::NoModifier, QPoint(int(p.x), int(p.y)));
  }
  void moveTo(Point p) { QTest::mouseMove(view, QPoint(int(p.x), int(p.y))); }
  void releaseAt(Point p, Qt::MouseButton button = Qt::LeftButton) {
    QTest::mouseRelease(view, button, Qt::NoModifier, QPoint(int(p.x), int(p.y)));
  }
  void clickAt(Point p) {
    pressAt(p);
    releaseAt(p);
  }

  OffscreenApp app;
  ShownVisibility visibility;
  RecordingRouterHandler router;
  Skin skin = loadCodedSkin();
  MainWindowView* view = nullptr;
  std::unique_ptr<MainWindow> window;
};

}  // namespace ondrel::testing
