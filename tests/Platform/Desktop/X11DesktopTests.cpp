// The EWMH layer against a real X server and window manager (Xvfb + openbox): the current desktop
// and its observer, the active window, activation requests.
#include <gtest/gtest.h>

#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <cstring>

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

  // The active window's changes are reported on the main thread.
  std::vector<std::uint32_t> activated;
  desktop::Observation activation = desktop::observeActiveWindow([&](std::uint32_t id) {
    EXPECT_TRUE(MainQueue::shared().isMainThread());
    activated.push_back(id);
  });
  ASSERT_EQ(x.run("xdotool windowactivate --sync " + std::to_string(firstId)), 0);
  ASSERT_TRUE(x.waitFor([&] { return desktop::activeWindow() == firstId; }));
  EXPECT_EQ(x.activeWindow(), firstId);
  ASSERT_TRUE(x.waitFor([&] { return !activated.empty() && activated.back() == firstId; }));

  desktop::requestActivation(*second.windowHandle());
  ASSERT_TRUE(x.waitFor([&] { return desktop::activeWindow() == secondId; }));
  EXPECT_EQ(x.activeWindow(), secondId);
  ASSERT_TRUE(x.waitFor([&] { return !activated.empty() && activated.back() == secondId; }));

  // Restacking, read from _NET_CLIENT_LIST_STACKING (bottom to top): without a sibling the window
  // goes on top, which openbox does only for a configure request; above a sibling it ends above it.
  auto onTop = [&](std::uint32_t id) {
    const std::string text = x.xprop(0, "_NET_CLIENT_LIST_STACKING");
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", id);
    return text.size() >= std::strlen(hex) + 1 && text.compare(text.size() - std::strlen(hex) - 1, std::strlen(hex), hex) == 0;
  };
  ASSERT_TRUE(x.waitFor([&] { return onTop(secondId); })) << x.xprop(0, "_NET_CLIENT_LIST_STACKING");
  desktop::requestRestackAbove(*first.windowHandle(), nullptr);
  EXPECT_TRUE(x.waitFor([&] { return onTop(firstId); })) << x.xprop(0, "_NET_CLIENT_LIST_STACKING");
  desktop::requestRestackAbove(*second.windowHandle(), first.windowHandle());
  EXPECT_TRUE(x.waitFor([&] { return onTop(secondId); })) << x.xprop(0, "_NET_CLIENT_LIST_STACKING");
}

}  // namespace
}  // namespace ondrel
