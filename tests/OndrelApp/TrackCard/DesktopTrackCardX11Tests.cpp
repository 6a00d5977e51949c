// The desktop card's window under Xvfb + openbox with two RandR monitors and no compositor: where
// it maps, what the window manager is told, its shape, and its 4 s.
#include <gtest/gtest.h>

#include <QWidget>

#include "OndrelApp/TrackCard/DesktopTrackCard.h"
#include "Platform/Desktop/QtMainQueue.h"
#include "tests/OndrelApp/ShellTestSupport.h"
#include "tests/OndrelApp/StubAlbumArt.h"
#include "tests/support/XSession.h"

namespace ondrel::testing {
namespace {

TEST(DesktopTrackCardX11Test, MapsOnThePointersMonitorAboveEverythingWithThePanelsShape) {
  XSession x({.width = 2400, .height = 1000, .monitors = {{0, 0, 1600, 1000}, {1600, 0, 800, 600}}});
  ONDREL_REQUIRE_X(x);
  x.application();
  QtMainQueue queue;
  auto output = std::make_shared<audio::VirtualOutput>();
  auto player = AudioPlayer::make(output);
  auto fake = std::make_unique<FakeActiveSource>(player);
  FakeActiveSource& source = *fake;
  auto controller = PlayerController::make(player, std::make_shared<FakePanels>(), std::make_shared<FakeAlerts>(),
                                           std::move(fake));
  PreferencesStore store(x.folder() / "prefs.json");
  auto plugin = std::make_shared<FakePluginSource>();
  source.current = plugin;
  auto card = DesktopTrackCard::make(controller, std::make_shared<StubAlbumArt>(), Settings(store), true, [] { return false; });
  auto play = [&](const std::string& title) {
    plugin->currentState = PlaybackState::playing;
    plugin->currentTrack = TrackInfo(*URL::parse("plugin://fake/" + title), title, "Artist", "Album", 100, 44100, 2, 0,
                                     std::nullopt, std::nullopt);
    source.announce(PlayerEvent::trackChanged());
  };

  const unsigned long activeBefore = x.activeWindow();
  ASSERT_EQ(x.run("xdotool mousemove 1700 300"), 0);
  play("First");
  ASSERT_TRUE(card->window());
  const auto id = static_cast<unsigned long>(card->window()->winId());
  ASSERT_TRUE(x.waitFor([&] { return x.geometry(id).viewable; }));
  ASSERT_TRUE(x.waitFor([&] { return card->card().alpha() == 1; }));
  const XWindowGeometry g = x.geometry(id);
  EXPECT_EQ(g.x, 1600);
  EXPECT_EQ(g.y + g.height, 600);
  const std::string state = x.xprop(id, "_NET_WM_STATE");
  for (const char* atom : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
    EXPECT_NE(state.find(atom), std::string::npos) << atom << " in " << state;
  EXPECT_EQ(x.desktop(id), 0xFFFFFFFFLL);
  EXPECT_NE(x.xprop(id, "_NET_WM_WINDOW_TYPE").find("_NET_WM_WINDOW_TYPE_NOTIFICATION"), std::string::npos);
  EXPECT_EQ(x.activeWindow(), activeBefore);
  EXPECT_NE(x.xprop(id, "_NET_FRAME_EXTENTS").find("0, 0, 0, 0"), std::string::npos);
  EXPECT_TRUE(x.hasBoundingShape(id));  // no compositor: the panel's shape

  // The panel 24 px from the monitor's left and bottom edges; the margin shows the root.
  const QImage shot = x.screenshot();
  const QColor panel = shot.pixelColor(1600 + 30, 600 - 30);
  EXPECT_LT(panel.red() + panel.green() + panel.blue(), 60) << panel.name().toStdString();
  EXPECT_EQ(shot.pixelColor(1600 + 10, 600 - 10), QColor(255, 0, 255));
  EXPECT_EQ(shot.pixelColor(1600 + 10, 600 - 50), QColor(255, 0, 255));

  // A second track within the 4 s keeps the same window with the new text and restarts the time.
  play("Second");
  EXPECT_EQ(static_cast<unsigned long>(card->window()->winId()), id);
  EXPECT_EQ(card->card().shown()->title, "Second");

  // Unmapped after its 4 s (and the fade).
  ASSERT_TRUE(x.waitFor([&] { return !x.geometry(id).viewable; }, 8));
  EXPECT_FALSE(card->card().shown());
}

}  // namespace
}  // namespace ondrel::testing
