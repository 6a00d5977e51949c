// The playlist view's mini transport with a plugin source active: the real active source over the
// fake plugin program, whose log shows the commands that reached it.
#include <gtest/gtest.h>

#include <QTest>

#include "OndrelApp/PlaylistEditor/PlaylistView.h"
#include "OndrelApp/Sources/ActiveSource.h"
#include "OndrelApp/Windows/SkinWindow.h"
#include "tests/OndrelApp/MainWindow/MainViewTestSupport.h"
#include "tests/OndrelApp/SourcesTestSupport.h"

namespace ondrel {
namespace {

using namespace ondrel::testing;

TEST(PlaylistPluginTest, MiniTransportSendsToTheRunningPluginOnly) {
  TempXDG xdg;
  OffscreenApp app;
  TestMainQueue queue;
  ShownVisibility visibility;
  auto player = AudioPlayer::make(std::make_shared<audio::VirtualOutput>());
  auto sources = ActiveSource::make(player, {fakePluginNamed("fake")});
  auto controller = PlayerController::make(player, std::make_shared<FakePanels>(), std::make_shared<FakeAlerts>(),
                                           sources);
  auto* view = new PlaylistView(controller, loadCodedSkin(), &visibility);
  PlaylistWindow window(view);
  window.show();
  auto plugin = sources->plugin("fake");
  ASSERT_TRUE(plugin);
  script(*plugin, {hello});
  sources->select(plugin);
  const auto button = [](int i) { return QPoint(275 - 147 + 10 * i + 5, 232 - 16 + 5); };
  auto click = [&](int i) { QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, button(i)); };

  // Selecting the plugin starts it; the buttons' commands reach it.
  ASSERT_TRUE(until(queue, [&] { return plugin->isRunning(); }));
  for (int i : {1, 0, 2, 3}) click(i);
  const std::vector<std::string> expected{R"({"command":"play"})", R"({"command":"previous"})",
                                          R"({"command":"pause"})", R"({"command":"stop"})"};
  ASSERT_TRUE(until(queue, [&] { return commands(*plugin).size() >= expected.size(); }));
  EXPECT_EQ(commands(*plugin), expected);

  // Its process gone, previous, pause and stop start nothing and send nothing.
  plugin->stop(true);
  ASSERT_TRUE(until(queue, [&] { return !plugin->isRunning(); }));
  ASSERT_EQ(sources->active(), plugin);
  for (int i : {0, 2, 3}) click(i);
  queue.runUntilIdle();
  EXPECT_FALSE(plugin->isRunning());
  EXPECT_EQ(commands(*plugin), expected);
  EXPECT_EQ(player->state(), PlaybackState::stopped);
}

}  // namespace
}  // namespace ondrel
