// The EWMH layer against a real X server and window manager (Xvfb + openbox): the current desktop
// and its observer, the active window, activation requests.
#include <gtest/gtest.h>

#include <QWidget>
#include <QWindow>

#include "Platform/Desktop/QtMainQueue.h"
#include "Platform/Desktop/X11Desktop.h"
#include "tests/support/XSession.h"

namespace ondrel {
namespace {

TEST(X11DesktopTest, FollowsDesktopSwitchesAndTheActiveWindow) {
  testing::XSession x;
  ONDREL_REQUIRE_X(x);
  x.application();
  QtMainQueue queue;
  ASSERT_TRUE(desktop::hasX11());
  EXPECT_TRUE(desktop::hasWindowManager());
  EXPECT_EQ(desktop::currentDesktop(), 0u);

  std::vector<std::uint32_t> reported;
  desktop::Observation observation = desktop::observeCurrentDesktop([&](std::uint32_t d) {
    EXPECT_TRUE(MainQueue::shared().isMainThread());
    reported.push_back(d);
  });
  ASSERT_EQ(x.run("wmctrl -s 1"), 0);
  ASSERT_TRUE(x.waitFor([&] { return !reported.empty(); }));
  EXPECT_EQ(reported.front(), 1u);
  EXPECT_EQ(desktop::currentDesktop(), 1u);
  // A dropped observation hears nothing more.
  observation.reset();
  ASSERT_EQ(x.run("wmctrl -s 0"), 0);
  ASSERT_TRUE(x.waitFor([&] { return desktop::currentDesktop() == 0u; }));
  x.waitFor([] { return false; }, 0.2);
  EXPECT_EQ(reported.size(), 1u);

  QWidget first;
  QWidget second;
  first.setGeometry(100, 100, 200, 100);
  second.setGeometry(400, 100, 200, 100);
  first.show();
  second.show();
  const auto firstId = static_cast<std::uint32_t>(first.winId());
  const auto secondId = static_cast<std::uint32_t>(second.winId());
  ASSERT_TRUE(x.waitFor([&] { return x.geometry(firstId).viewable && x.geometry(secondId).viewable; }));

  ASSERT_EQ(x.run("xdotool windowactivate --sync " + std::to_string(firstId)), 0);
  ASSERT_TRUE(x.waitFor([&] { return desktop::activeWindow() == firstId; }));
  EXPECT_EQ(x.activeWindow(), firstId);

  desktop::requestActivation(*second.windowHandle());
  ASSERT_TRUE(x.waitFor([&] { return desktop::activeWindow() == secondId; }));
  EXPECT_EQ(x.activeWindow(), secondId);
}

}  // namespace
}  // namespace ondrel
