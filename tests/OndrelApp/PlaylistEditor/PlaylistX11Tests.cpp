// The playlist editor under Xvfb + openbox over a real player controller on a private PulseAudio
// server: the grip resizes with the top-left fixed, the text menus open at their button's top-left
// (also at double size), an xdotool double click plays a row into the sink, and Ctrl+Z typed after a
// drag restores the order.
#include <gtest/gtest.h>

#include <QMenu>
#include <QTimer>
#include <QUndoStack>

#include "OndrelApp/MainWindow/MainMenu.h"
#include "OndrelApp/PlaylistEditor/PlaylistView.h"
#include "OndrelApp/Sources/ActiveSource.h"
#include "OndrelApp/Windows/SkinWindow.h"
#include "Platform/Audio/Outputs/PulseOutput.h"
#include "Platform/Desktop/QtMainQueue.h"
#include "tests/OndrelApp/ShellTestSupport.h"
#include "tests/support/CodedSkin.h"
#include "tests/support/PulseServer.h"
#include "tests/support/XSession.h"

namespace ondrel {
namespace {

using testing::idOf;

TEST(PlaylistX11Test, GripMenusDoubleClickAndUndoOnARealDisplayAndSoundServer) {
  testing::XSession x;
  ONDREL_REQUIRE_X(x);
  testing::PulseServer server;
  ONDREL_REQUIRE_SOUND_SERVER(server);
  ::setenv("PULSE_SERVER", server.address().c_str(), 1);
  x.application();
  QtMainQueue queue;
  auto player = AudioPlayer::make(std::make_shared<audio::PulseOutput>(server.address()));
  auto controller = PlayerController::make(player, std::make_shared<testing::FakePanels>(),
                                           std::make_shared<testing::FakeAlerts>(), ActiveSource::make(player, {}));
  std::vector<PlaylistItem> items;
  for (int i = 0; i < 8; ++i)
    items.emplace_back(URL::fileURL((testing::shellFiles() / "long.wav").string()), "row " + std::to_string(i), 10.0);
  controller->playback().insert(std::move(items), std::nullopt, false);
  controller->undoStack().clear();

  auto* view = new PlaylistView(controller, testing::loadCodedSkin());
  PlaylistWindow window(view);
  window.setSharedUndoManager(&controller->undoStack());
  std::unique_ptr<QMenu> bar(MainMenu::build({}));
  MainMenu::addShortcuts(*bar, window);
  window.move(100, 100);
  window.applySize();
  window.show();
  const auto id = idOf(window);
  ASSERT_TRUE(x.waitFor([&] { return x.geometry(id).viewable; }));
  const auto start = x.geometry(id);
  ASSERT_EQ(start.width, 275);
  ASSERT_EQ(start.height, 232);
  auto xdo = [&](const std::string& command) { return x.run("xdotool " + command); };
  auto at = [&](int vx, int vy) {
    const auto g = x.geometry(id);
    return std::to_string(g.x + vx) + " " + std::to_string(g.y + vy);
  };

  // The grip: 50 across and 58 down are 2 more steps each; the top-left stays.
  ASSERT_EQ(xdo("mousemove " + at(265, 222) + " mousedown 1"), 0);
  ASSERT_EQ(xdo("mousemove " + std::to_string(start.x + 265 + 50) + " " + std::to_string(start.y + 222 + 58)), 0);
  ASSERT_EQ(xdo("mouseup 1"), 0);
  ASSERT_TRUE(x.waitFor([&] { return x.geometry(id).width == 325 && x.geometry(id).height == 290; }))
      << x.geometry(id).width << "x" << x.geometry(id).height;
  EXPECT_EQ(window.steps(), (SteppedWindow::Steps{2, 6}));
  EXPECT_EQ(x.geometry(id).x, start.x);
  EXPECT_EQ(x.geometry(id).y, start.y);

  // The sort menu opens with its top-left at the misc button's top-left, at 1x and 2x.
  auto menuTopLeft = [&](int s) {
    const int H = 290;
    std::optional<std::pair<int, int>> seen;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (!menu) return;
      const auto g = x.geometry(idOf(*menu));
      if (!g.viewable) return;
      seen = std::make_pair(g.x, g.y);
      menu->close();
    });
    poll.start(20);
    const int bx = 101 * s, by = (H - 30) * s;
    xdo("mousemove " + at(bx + 5 * s, by + 5 * s) + " mousedown 1");
    xdo("mousemove " + at(bx + 5 * s, by + 5 * s - 36 * s) + " mouseup 1");
    x.waitFor([&] { return seen.has_value(); });
    poll.stop();
    return seen;
  };
  auto topLeft = menuTopLeft(1);
  ASSERT_TRUE(topLeft);
  EXPECT_EQ(topLeft->first, x.geometry(id).x + 101);
  EXPECT_EQ(topLeft->second, x.geometry(id).y + 290 - 30);
  window.setDoubleSize(true);
  window.applySize();
  ASSERT_TRUE(x.waitFor([&] { return x.geometry(id).width == 650; }));
  topLeft = menuTopLeft(2);
  ASSERT_TRUE(topLeft);
  EXPECT_EQ(topLeft->first, x.geometry(id).x + 202);
  EXPECT_EQ(topLeft->second, x.geometry(id).y + 2 * (290 - 30));
  window.setDoubleSize(false);
  window.applySize();
  ASSERT_TRUE(x.waitFor([&] { return x.geometry(id).width == 325; }));

  // A double click on row 2 plays it: the sink's monitor sounds.
  server.startRecording();
  ASSERT_EQ(xdo("mousemove " + at(100, 23 + 13 * 2 + 6) + " click --repeat 2 --delay 60 1"), 0);
  ASSERT_TRUE(x.waitFor([&] {
    return controller->playback().playlist().currentIndex() == 2u && player->state() == PlaybackState::playing;
  }));
  EXPECT_EQ(view->selection().size(), 1u);
  const std::size_t playingFrom = server.recordedFrames();
  ASSERT_TRUE(x.waitFor([&] { return server.recordedFrames() > playingFrom + 44100; }, 30));
  const auto recorded = server.stopRecording();
  EXPECT_GT(testing::loudestDb(recorded, 2, 0), -30.0);
  controller->playback().stop();

  // A drag of row 0 down to row 3, then Ctrl+Z typed: the order comes back.
  auto ids = [&] {
    std::vector<UUID> out;
    for (const auto& item : controller->playback().playlist().items()) out.push_back(item.id());
    return out;
  };
  const auto before = ids();
  ASSERT_EQ(xdo("mousemove " + at(100, 23 + 6) + " mousedown 1"), 0);
  for (int r = 1; r <= 3; ++r) ASSERT_EQ(xdo("mousemove " + at(100, 23 + 13 * r + 6)), 0);
  ASSERT_EQ(xdo("mouseup 1"), 0);
  ASSERT_TRUE(x.waitFor([&] { return ids()[3] == before[0]; }));
  ASSERT_EQ(xdo("windowactivate --sync " + std::to_string(id)), 0);
  ASSERT_EQ(xdo("key ctrl+z"), 0);
  EXPECT_TRUE(x.waitFor([&] { return ids() == before; }));
}

}  // namespace
}  // namespace ondrel
