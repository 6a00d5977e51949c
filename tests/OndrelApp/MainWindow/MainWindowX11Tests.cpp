// The main window on a real X server (Xvfb + openbox) with real sound (a private PulseAudio
// server): the options menu's place, the bar's key in the window, and xdotool clicks on play and
// pause heard on the sink's monitor and seen as bars in the mini visualizer. One session walks
// every step.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>

#include <cstdlib>
#include <memory>

#include "OndrelApp/MainWindow/MainMenu.h"
#include "OndrelApp/MainWindow/MainWindowView.h"
#include "OndrelApp/MainWindow/VisualizerView.h"
#include "OndrelApp/Windows/CommandRouter.h"
#include "OndrelApp/Windows/SkinWindow.h"
#include "Platform/Audio/AudioDevices.h"
#include "Platform/Audio/Outputs/PulseOutput.h"
#include "Platform/Desktop/QtMainQueue.h"
#include "tests/OndrelApp/MainWindow/MainViewTestSupport.h"
#include "tests/support/PulseServer.h"
#include "tests/support/XSession.h"

namespace ondrel {
namespace {

using namespace ondrel::testing;
namespace fs = std::filesystem;

using testing::idOf;

// Puts the file in the playlist without playing it.
Task<void> load(std::shared_ptr<PlayerController> controller, URL url, bool* done) {
  std::vector<URL> urls;
  urls.push_back(std::move(url));  // a braced list inside a coroutine trips GCC 12
  Task<std::size_t> replace = controller->playback().replace(std::move(urls), false);
  co_await std::move(replace);
  *done = true;
}

TEST(MainWindowX11, MenusKeysAndClicksWithRealSound) {
  PulseServer server;
  ONDREL_REQUIRE_SOUND_SERVER(server);
  ::setenv("PULSE_SERVER", server.address().c_str(), 1);
  XSession x;
  ONDREL_REQUIRE_X(x);
  QApplication& app = x.application();
  (void)app;
  auto queue = std::make_unique<QtMainQueue>();

  // A 1 kHz tone made by sox.
  fs::path tone = makeTempFolder("main-x11") / "tone.wav";
  ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 -b 16 '" + tone.string() + "' synth 60 sine 1000 vol 0.25").c_str()), 0);

  auto player = AudioPlayer::make(std::make_shared<audio::PulseOutput>(server.address()));
  auto controller = PlayerController::make(player, std::make_shared<FakePanels>(), std::make_shared<FakeAlerts>(),
                                           std::make_unique<FakeActiveSource>(player));
  RecordingRouterHandler router;
  CommandRouter::shared().setHandler(&router);
  std::unique_ptr<QMenu> bar(MainMenu::build(nullptr));
  auto* view = new MainWindowView(controller, loadCodedSkin());
  view->menuProvider = [view] {
    return MainMenu::contextMenu(new QMenu("Skins"), view->visualizer().makeMenu(), nullptr);
  };
  auto window = std::make_unique<MainWindow>(view);
  MainMenu::addShortcuts(*bar, *window);
  window->applySize();
  window->move(200, 150);
  window->show();
  window->activateWindow();
  const unsigned long mainID = idOf(*window);
  ASSERT_TRUE(x.waitFor([&] {
    const XWindowGeometry g = x.geometry(mainID);
    return x.activeWindow() == mainID && g.viewable && g.x == 200 && g.y == 150 && window->pos() == QPoint(200, 150);
  }));

  // xdotool input at a skin point of the view.
  // The screen point of a view point, from where X has the window.
  auto screen = [&](int sx, int sy) {
    const XWindowGeometry g = x.geometry(mainID);
    return QPoint(g.x, g.y) + view->mapTo(window.get(), QPoint(sx, sy));
  };
  auto click = [&](int sx, int sy) {
    const QPoint global = screen(sx, sy);
    return x.run("xdotool mousemove " + std::to_string(global.x()) + " " + std::to_string(global.y()) + " click 1");
  };

  // The options button pops the menu up just below itself, at (6, 12) of the view.
  ASSERT_EQ(click(10, 7), 0);
  ASSERT_TRUE(x.waitFor([&] { return QApplication::activePopupWidget() != nullptr; }))
      << screen(10, 7).x() << ", " << screen(10, 7).y();
  QWidget* popup = QApplication::activePopupWidget();
  ASSERT_TRUE(x.waitFor([&] { return popup->isVisible() && popup->pos() == screen(6, 12); }))
      << popup->pos().x() << ", " << popup->pos().y();
  x.run("xdotool key Escape");
  ASSERT_TRUE(x.waitFor([&] { return QApplication::activePopupWidget() == nullptr; }));

  // The bar's Alt+G reaches the router once, also after a context menu was built.
  ASSERT_TRUE(x.waitFor([&] { return x.activeWindow() == mainID; }));
  auto toggles = [&] { return std::count(router.actions.begin(), router.actions.end(), "toggleEqualizer:"); };
  x.run("xdotool key alt+g");
  ASSERT_TRUE(x.waitFor([&] { return toggles() == 1; }));
  std::unique_ptr<QMenu> context(view->menuAt(Point{150, 60}));
  ASSERT_NE(context, nullptr);
  x.run("xdotool key alt+g");
  ASSERT_TRUE(x.waitFor([&] { return toggles() == 2; }));
  context.reset();

  // The tone is loaded, not playing; another window is active.
  bool loaded = false;
  startDetached(load(controller, URL::fileURL(tone.string()), &loaded), [](std::exception_ptr) {});
  ASSERT_TRUE(x.waitFor([&] { return loaded; }));
  QWidget other;
  other.resize(200, 100);
  other.move(700, 150);
  other.show();
  const unsigned long otherID = idOf(other);
  ASSERT_TRUE(x.waitFor([&] { return x.geometry(otherID).viewable; }));
  x.run("xdotool windowactivate " + std::to_string(otherID));
  ASSERT_TRUE(x.waitFor([&] { return x.activeWindow() == otherID; }));

  // One click on play in the inactive window plays: sound on the monitor, bars on the screen.
  auto visualizerShot = [&] {
    const QPoint origin = screen(24, 43);
    return x.screenshot().copy(origin.x(), origin.y(), 76, 16);
  };
  // Bars are drawn in the skin's visualizer colours 2...17: (10 i, 5 i, 255 - 10 i).
  auto barPixels = [&](const QImage& shot) {
    int n = 0;
    for (int yy = 0; yy < shot.height(); ++yy)
      for (int xx = 0; xx < shot.width(); ++xx) {
        QColor c(shot.pixel(xx, yy));
        for (int i = 2; i <= 17; ++i) n += c == QColor(10 * i, 5 * i, 255 - 10 * i);
      }
    return n;
  };
  auto faceShows = [&](const QImage& shot) {
    for (int yy = 0; yy < shot.height(); ++yy)
      for (int xx = 0; xx < shot.width(); ++xx)
        if (decodeCodedPixel(shot.pixel(xx, yy)) != CodedPixel{SkinSheet::main, 24 + xx, 43 + yy}) return false;
    return true;
  };
  ASSERT_TRUE(faceShows(visualizerShot()));
  ASSERT_EQ(click(45, 95), 0);
  ASSERT_TRUE(x.waitFor([&] { return player->state() == PlaybackState::playing; }, 5))
      << "the first click on the inactive window plays";
  server.startRecording();
  ASSERT_TRUE(server.recordFor(22050));
  EXPECT_GT(loudestDb(server.stopRecording(), 2, 0, 4410), -25);
  EXPECT_TRUE(x.waitFor([&] { return barPixels(visualizerShot()) > 10; }));
  EXPECT_TRUE(view->visualizer().isTimerRunning());

  // Pause: silence, the bars fall, the face shows again and the frames stop.
  ASSERT_EQ(click(70, 95), 0);
  ASSERT_TRUE(x.waitFor([&] { return player->state() == PlaybackState::paused; }, 5));
  // What the sink had queued before the pause plays out first: a quarter second of silence comes.
  EXPECT_TRUE(waitUntil([&] {
    server.startRecording();
    server.recordFor(11025);
    return loudestDb(server.stopRecording(), 2, 0, 4410) < -60;
  }, std::chrono::seconds(5)));
  EXPECT_TRUE(x.waitFor([&] { return !view->visualizer().isTimerRunning(); }, 15));
  EXPECT_FALSE(view->visualizer().pixels().has_value());
  EXPECT_TRUE(x.waitFor([&] { return faceShows(visualizerShot()); }));

  // The oscilloscope clears at the next frame after a pause.
  VisualizerOptions scope;
  scope.mode = VisualizerOptions::Mode::oscilloscope;
  view->visualizer().setOptions(scope);
  ASSERT_EQ(click(45, 95), 0);
  ASSERT_TRUE(x.waitFor([&] { return player->state() == PlaybackState::playing; }, 5));
  ASSERT_TRUE(x.waitFor([&] { return view->visualizer().pixels().has_value(); }));
  ASSERT_EQ(click(70, 95), 0);
  ASSERT_TRUE(x.waitFor([&] { return player->state() == PlaybackState::paused; }, 5));
  EXPECT_TRUE(x.waitFor([&] { return !view->visualizer().pixels().has_value(); }, 0.5));
  EXPECT_TRUE(x.waitFor([&] { return faceShows(visualizerShot()); }));

  CommandRouter::shared().setHandler(nullptr);
  window.reset();
  bar.reset();
  controller.reset();
  player.reset();
  audio::AudioDevices::shutdown();
  queue.reset();
}

}  // namespace
}  // namespace ondrel
