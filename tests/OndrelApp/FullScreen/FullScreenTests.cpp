// The display-awake hold against a fake screen-saver service on a private bus (the owner leaving
// and coming back, no service at all, destruction while holding), and the idle pointer on virtual
// time.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QWidget>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>

#include <chrono>
#include <thread>

#include "OndrelApp/FullScreen/DisplayAwake.h"
#include "OndrelApp/FullScreen/IdleCursor.h"
#include "support/PrivateBus.h"
#include "tests/OndrelApp/FullScreen/FakeScreenSaver.h"
#include "support/QtTestApp.h"

namespace ondrel {
namespace {

using testing::FakeScreenSaver;
using testing::PrivateBus;

const char* const kReason = "Lyrics are full screen while music plays";

// A fake service on a connection of its own; the name is taken by serve() and given up by leave().
struct Service {
  Service(const PrivateBus& bus, const char* name) : connection(QDBusConnection::connectToBus(bus.qAddress(), name)) {
    connection.registerVirtualObject("/org/freedesktop/ScreenSaver", &saver);
  }
  bool serve() { return connection.registerService("org.freedesktop.ScreenSaver"); }
  void leave() { connection.unregisterService("org.freedesktop.ScreenSaver"); }
  QDBusConnection connection;
  FakeScreenSaver saver;
};

// Serves the Qt event loop (and so both ends of the bus) until `done` holds or 10 s pass.
bool pump(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(DisplayAwake, InhibitsOnceReleasesItsCookieAndInhibitsAgainWhenTheServiceComesOrChanges) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  testing::OffscreenApp app;
  TestMainQueue queue;
  QDBusConnection player = QDBusConnection::connectToBus(bus.qAddress(), "player");
  Service first(bus, "saver-1"), second(bus, "saver-2");
  const std::string inhibit = std::string("Inhibit Ondrel ") + kReason;
  {
    DisplayAwake awake(kReason, 10, player);
    // No service: nothing is held, nothing reported; the first tick after it appears inhibits.
    awake.hold(true);
    ASSERT_TRUE(awake.isWanted());
    ASSERT_TRUE(first.serve());
    ASSERT_TRUE(pump([&] {
      if (first.saver.calls().empty()) queue.advance(10);
      return awake.isHolding();
    }));
    awake.hold(true);
    EXPECT_EQ(first.saver.calls(), std::vector<std::string>{inhibit}) << "hold(true) twice inhibits once";

    // The service restarts under another owner: the cookie died with it, the next tick inhibits.
    first.leave();
    ASSERT_TRUE(second.serve());
    ASSERT_TRUE(pump([&] { return !awake.isHolding(); }));
    queue.advance(10);
    ASSERT_TRUE(pump([&] { return awake.isHolding(); }));
    ASSERT_EQ(second.saver.calls(), std::vector<std::string>{inhibit});

    // hold(false) releases that cookie; a second hold(false) sends nothing (the next call seen is
    // the Inhibit of a new hold).
    awake.hold(false);
    EXPECT_FALSE(awake.isHolding());
    awake.hold(false);
    awake.hold(true);
    ASSERT_TRUE(pump([&] { return second.saver.calls().size() == 3 && awake.isHolding(); }));
    EXPECT_EQ(second.saver.calls(),
              (std::vector<std::string>{inhibit, "UnInhibit " + std::to_string(second.saver.cookies()[0]), inhibit}));
    queue.advance(30);
    QCoreApplication::processEvents();
    EXPECT_EQ(second.saver.calls().size(), 3u) << "a held cookie is not renewed";
  }
  // Destroyed while holding: the cookie is released.
  ASSERT_TRUE(pump([&] { return second.saver.calls().size() == 4; }));
  EXPECT_EQ(second.saver.calls().back(), "UnInhibit " + std::to_string(second.saver.cookies()[1]));
  QDBusConnection::disconnectFromBus("player");
  QDBusConnection::disconnectFromBus("saver-1");
  QDBusConnection::disconnectFromBus("saver-2");
}

TEST(IdleCursor, HidesAfterAPauseShowsOnRealMovesAndStopGivesTheArrowBack) {
  testing::OffscreenApp app;
  TestMainQueue queue;
  QPoint pointer(10, 10);
  QWidget host;
  IdleCursor cursor([&] { return pointer; });
  int changes = 0;
  cursor.onChange = [&] { ++changes; };

  cursor.mouseMoved();
  EXPECT_FALSE(cursor.location()) << "not watching: nothing";
  cursor.watch(host);
  EXPECT_EQ(cursor.location(), QPoint(10, 10));
  EXPECT_TRUE(cursor.isPointerHidden());
  EXPECT_EQ(host.cursor().shape(), Qt::BlankCursor);

  cursor.mouseMoved();
  EXPECT_FALSE(cursor.isShown()) << "a move event at the recorded position";
  pointer = {20, 10};
  cursor.mouseMoved();
  EXPECT_TRUE(cursor.isShown());
  EXPECT_FALSE(cursor.isPointerHidden());
  EXPECT_EQ(changes, 1);
  queue.advance(2);
  pointer = {30, 10};
  cursor.mouseMoved();
  queue.advance(2.9);
  EXPECT_TRUE(cursor.isShown()) << "the move re-armed the 3 s hide";
  queue.advance(0.2);
  EXPECT_FALSE(cursor.isShown());
  EXPECT_TRUE(cursor.isPointerHidden());
  EXPECT_EQ(changes, 2);

  pointer = {40, 10};
  cursor.mouseMoved();
  cursor.stop();
  EXPECT_FALSE(cursor.isShown());
  EXPECT_FALSE(cursor.location());
  EXPECT_EQ(host.cursor().shape(), Qt::ArrowCursor);
  EXPECT_EQ(changes, 4);
  host.setCursor(Qt::BlankCursor);
  cursor.stop();
  EXPECT_EQ(host.cursor().shape(), Qt::ArrowCursor) << "stop() gives the arrow back, hidden or not";
  queue.advance(5);
  EXPECT_EQ(changes, 4);
}

}  // namespace
}  // namespace ondrel
