// The idle visualizer's probes on a real X server (Xvfb, driven with xset and xdotool) and on a
// fake logind on a private bus: the saver's timeout, DPMS, the idle time, other processes'
// inhibitors and the session's lock.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "Platform/Desktop/DBus/LoginInhibitors.h"
#include "Platform/Desktop/DBus/SessionWatcher.h"
#include "Platform/Desktop/IdleProbes.h"
#include "Platform/Desktop/QtMainQueue.h"
#include "Platform/Desktop/ScreenSaver.h"
#include "support/FakeLogind.h"
#include "support/PrivateBus.h"
#include "support/QtTestApp.h"
#include "tests/support/XSession.h"

namespace ondrel {
namespace {

bool settlesWithin(const std::function<bool()>& condition, double seconds = 5) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

TEST(IdleProbesTest, TheXServersSaverTimeoutDisplaySleepAndIdleTime) {
  testing::XSession x(testing::XSession::Options{.windowManager = false});
  ONDREL_REQUIRE_X(x);
  x.application();
  ASSERT_EQ(x.run("xset s 3"), 0);
  EXPECT_EQ(desktop::screenSaverTimeout(), 3.0);
  ASSERT_EQ(x.run("xset s off"), 0);
  EXPECT_EQ(desktop::screenSaverTimeout(), std::nullopt);
  // Xvfb has no DPMS: the display never sleeps as far as anyone can tell.
  EXPECT_EQ(desktop::displaySleepTimeout(), std::nullopt);

  // The idle time grows while nothing happens, and input resets it.
  ASSERT_EQ(x.run("xdotool key shift"), 0);
  const std::optional<double> first = desktop::idleSeconds();
  ASSERT_TRUE(first);
  EXPECT_LT(*first, 1.0);
  ASSERT_TRUE(settlesWithin([&] { return desktop::idleSeconds().value_or(0) >= *first + 0.3; }));
  ASSERT_EQ(x.run("xdotool key shift"), 0);
  EXPECT_LT(*desktop::idleSeconds(), 0.3);

  // Turning the saver on at once.
  QtMainQueue queue;
  std::vector<bool> seen;
  desktop::Observation observation = desktop::observeScreenSaver([&](bool on) { seen.push_back(on); });
  ASSERT_EQ(x.run("xset s 60"), 0);
  desktop::activateScreenSaver();
  ASSERT_TRUE(settlesWithin([&] { return !seen.empty(); }));
  EXPECT_TRUE(seen.front());
  x.run("xset s reset");
}

TEST(IdleProbesTest, LogindsIdleInhibitorsOfOthersAndTheLockedHint) {
  testing::PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  testing::OffscreenApp app;
  {
    QDBusConnection asking = QDBusConnection::connectToBus(bus.qAddress(), "asking");
    ASSERT_TRUE(asking.isConnected());
    // Without logind: nobody blocks.
    EXPECT_FALSE(othersBlockIdle(asking));

    testing::LogindThread logind(bus.qAddress());
    ASSERT_TRUE(logind.isServing());
    const uint other = static_cast<uint>(::getpid()) + 1, ours = static_cast<uint>(::getpid());
    using I = testing::LogindInhibitor;
    const struct {
      QList<I> inhibitors;
      bool blocks;
    } cases[] = {
        {{}, false},
        {{I{"idle", "Films", "Playing", "block", 1000, other}}, true},
        {{I{"sleep:idle:shutdown", "Films", "Playing", "block", 1000, other}}, true},
        {{I{"idle", "Ondrel", "Lumora", "block", 1000, ours}}, false},
        {{I{"idle", "Films", "Playing", "delay", 1000, other}}, false},
        {{I{"sleep:handle-lid-switch", "Films", "Playing", "block", 1000, other}}, false},
        {{I{"idle", "Ondrel", "Lumora", "block", 1000, ours}, I{"idle", "Films", "", "block", 0, other}}, true},
    };
    for (const auto& c : cases) {
      logind.setInhibitors(c.inhibitors);
      EXPECT_EQ(othersBlockIdle(asking), c.blocks)
          << (c.inhibitors.isEmpty() ? std::string("none") : c.inhibitors.first().what.toStdString());
    }

    // LockedHint, read at first and then followed.
    logind.setLocked(true);
    SessionWatcher session(asking, nullptr);
    ASSERT_TRUE(settlesWithin([&] { return session.isLocked(); }));
    logind.setLocked(false);
    ASSERT_TRUE(settlesWithin([&] { return !session.isLocked(); }));
    logind.setLocked(true);
    ASSERT_TRUE(settlesWithin([&] { return session.isLocked(); }));
    EXPECT_TRUE(session.isActive());
  }
  QDBusConnection::disconnectFromBus("asking");
}

}  // namespace
}  // namespace ondrel
