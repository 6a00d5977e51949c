// The desktop's notices for the animated icons: the X screen saver under Xvfb (driven with xset),
// and logind's session and the settings portal as fakes on a private bus of the test's own.
#include <gtest/gtest.h>

#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusObjectPath>
#include <QtDBus/QDBusVariant>
#include <QtDBus/QDBusVirtualObject>

#include <chrono>
#include <functional>
#include <thread>

#include "Platform/Desktop/DBus/MotionSettings.h"
#include "Platform/Desktop/DBus/SessionWatcher.h"
#include "Platform/Desktop/QtMainQueue.h"
#include "Platform/Desktop/ScreenSaver.h"
#include "support/PrivateBus.h"
#include "support/QtTestApp.h"
#include "tests/support/XSession.h"

namespace ondrel {
namespace {

// Runs the Qt event loop on the calling thread until the condition holds, so that queued callbacks
// and D-Bus messages can arrive while the test waits. The condition is tested after events are
// handled and before the deadline, so it gets at least one try even with a time of 0. A condition
// that is never true turns this into a plain wait with events running.
bool eventually(const std::function<bool()>& condition, double seconds = 5) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

TEST(DesktopProbesTest, TheScreenSaverTurningOnAndOffIsSleepAndWake) {
  testing::XSession x(testing::XSession::Options{.windowManager = false});
  ONDREL_REQUIRE_X(x);
  x.application();
  QtMainQueue queue;
  std::vector<bool> seen;
  // The callback writes to seen by reference, so seen is declared first and outlives the
  // observation.
  desktop::Observation observation = desktop::observeScreenSaver([&](bool on) {
    EXPECT_TRUE(MainQueue::shared().isMainThread());
    seen.push_back(on);
  });
  ASSERT_TRUE(observation);
  ASSERT_EQ(x.run("xset s activate"), 0);
  // Waits for the first notice before the reset below, so that turning on and turning off are seen
  // as two separate changes.
  ASSERT_TRUE(eventually([&] { return seen.size() == 1; }));
  EXPECT_TRUE(seen[0]);
  ASSERT_EQ(x.run("xset s reset"), 0);
  ASSERT_TRUE(eventually([&] { return seen.size() == 2; }));
  EXPECT_FALSE(seen[1]);
  // Dropped: nothing more.
  observation.reset();
  ASSERT_EQ(x.run("xset s activate"), 0);
  // That nothing arrives can only be shown by giving it time, so events run for 0.3 seconds. The
  // result is false by design and is ignored.
  eventually([] { return false; }, 0.3);
  EXPECT_EQ(seen.size(), 2u);
  x.run("xset s reset");
}

// A service object that answers with a closure.
class FakeObject final : public QDBusVirtualObject {
 public:
  // Must be set before the object is registered on a bus, since calling an empty std::function
  // throws.
  std::function<void(const QDBusMessage&, const QDBusConnection&)> answer;
  QString introspect(const QString&) const override { return {}; }
  // Returning true tells Qt that the message is dealt with, even when the closure sent no reply.
  // Qt then sends no error of its own, and a caller whose request the closure passes over gets no
  // answer.
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    answer(message, connection);
    return true;
  }
};

// Broadcasts a signal, as no destination is set. Success only means that the message was queued,
// so callers wait with eventually for its effect. A failed ASSERT leaves this helper but not the
// test that called it.
void send(QDBusConnection& from, const QString& path, const QString& interface, const QString& member,
          const QVariantList& arguments) {
  QDBusMessage signal = QDBusMessage::createSignal(path, interface, member);
  signal.setArguments(arguments);
  ASSERT_TRUE(from.send(signal));
}

TEST(DesktopProbesTest, LogindsSessionAndThePortalsAnimationSetting) {
  testing::PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  testing::OffscreenApp app;
  const QString sessionPath = "/org/freedesktop/login1/session/_31";
  {
    // The code under test and the fake services have a connection each, so their messages pass
    // through the bus daemon as they would between two processes. The block around them ends
    // before disconnectFromBus, because Qt closes a connection only when no QDBusConnection object
    // still refers to it.
    QDBusConnection watched = QDBusConnection::connectToBus(bus.qAddress(), "watched");
    QDBusConnection services = QDBusConnection::connectToBus(bus.qAddress(), "services");
    ASSERT_TRUE(watched.isConnected() && services.isConnected());

    // Without a portal, motion is allowed; the failed read changes nothing.
    {
      std::vector<bool> changes;
      MotionSettings motion(watched, [&](bool reduce) { changes.push_back(reduce); });
      // Leaves time for the failed read to come back before checking that it changed nothing.
      eventually([] { return false; }, 0.3);
      EXPECT_FALSE(motion.reducesMotion());
      EXPECT_TRUE(changes.empty());
    }

    FakeObject login1, portal;
    // The fakes read active and animations at the time of each request, so the test steers the
    // next answer by assigning to them.
    bool active = true;
    int sessionLookups = 0, sessionReads = 0;
    login1.answer = [&](const QDBusMessage& m, const QDBusConnection& c) {
      if (m.member() == "GetSessionByPID") {
        ++sessionLookups;
        QDBusConnection(c).send(m.createReply(QVariant::fromValue(QDBusObjectPath(sessionPath))));
      } else if (m.member() == "Get" && m.path() == sessionPath) {
        ++sessionReads;
        // Properties.Get is declared to return a variant, so the bool is wrapped in QDBusVariant
        // instead of being sent bare.
        QDBusConnection(c).send(m.createReply(QVariant::fromValue(QDBusVariant(active))));
      }
    };
    bool animations = true;
    // The portal's Read returns its value inside two variants, which is why the reply is wrapped
    // twice; the SettingChanged signals below carry just one.
    portal.answer = [&](const QDBusMessage& m, const QDBusConnection& c) {
      if (m.member() == "Read" && m.arguments().value(0) == "org.gnome.desktop.interface")
        QDBusConnection(c).send(m.createReply(QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(animations))))));
    };
    ASSERT_TRUE(services.registerService("org.freedesktop.login1"));
    ASSERT_TRUE(services.registerService("org.freedesktop.portal.Desktop"));
    // SubPath also sends calls for paths below this one to login1, so a single fake answers for
    // both the manager and the session at sessionPath.
    ASSERT_TRUE(services.registerVirtualObject("/org/freedesktop/login1", &login1, QDBusConnection::SubPath));
    ASSERT_TRUE(services.registerVirtualObject("/org/freedesktop/portal/desktop", &portal));

    // Declared outside the block of the watchers, whose callbacks append to these lists by
    // reference.
    std::vector<bool> sessions, motions;
    {
      SessionWatcher session(watched, [&](bool on) { sessions.push_back(on); });
      animations = false;  // the portal's first answer: animations off
      MotionSettings motion(watched, [&](bool reduce) { motions.push_back(reduce); });
      ASSERT_TRUE(eventually([&] { return motion.reducesMotion(); }));
      EXPECT_EQ(sessionLookups, 1);
      EXPECT_TRUE(session.isActive());
      // The watcher reads the session's properties after asking the bus for its signals, and the bus
      // daemon handles one connection's messages in order: once a read arrives, a signal sent now
      // reaches the watcher.
      ASSERT_TRUE(eventually([&] { return sessionReads >= 1; }));

      const QString properties = "org.freedesktop.DBus.Properties", session1 = "org.freedesktop.login1.Session";
      // The fake would still answer true to a read here, so the session can only turn inactive
      // through the value in the signal.
      send(services, sessionPath, properties, "PropertiesChanged",
           {session1, QVariantMap{{"Active", false}}, QStringList{}});
      ASSERT_TRUE(eventually([&] { return !session.isActive(); }));
      // Another session's change, and another interface's, are not ours.
      send(services, "/org/freedesktop/login1/session/_32", properties, "PropertiesChanged",
           {session1, QVariantMap{{"Active", true}}, QStringList{}});
      send(services, sessionPath, properties, "PropertiesChanged",
           {QString("org.example.Other"), QVariantMap{{"Active", true}}, QStringList{}});
      // An invalidated "Active" is read again.
      active = true;
      // The map of changed values is empty and "Active" is only named as invalidated, so the new
      // value has to come from another Get.
      send(services, sessionPath, properties, "PropertiesChanged", {session1, QVariantMap{}, QStringList{"Active"}});
      ASSERT_TRUE(eventually([&] { return session.isActive(); }));
      // Holds changes only: the session counted as active from the start, and that made no entry.
      EXPECT_EQ(sessions, (std::vector<bool>{false, true}));

      const QString settings = "org.freedesktop.portal.Settings";
      send(services, "/org/freedesktop/portal/desktop", settings, "SettingChanged",
           {QString("org.gnome.desktop.interface"), QString("enable-animations"), QVariant::fromValue(QDBusVariant(true))});
      ASSERT_TRUE(eventually([&] { return !motion.reducesMotion(); }));
      send(services, "/org/freedesktop/portal/desktop", settings, "SettingChanged",
           {QString("org.gnome.desktop.interface"), QString("clock-format"), QVariant::fromValue(QDBusVariant(false))});
      send(services, "/org/freedesktop/portal/desktop", settings, "SettingChanged",
           {QString("org.gnome.desktop.interface"), QString("enable-animations"), QVariant::fromValue(QDBusVariant(false))});
      ASSERT_TRUE(eventually([&] { return motion.reducesMotion(); }));
      // Reducing motion is the opposite of enable-animations: the first read gave false, then the
      // signals gave true and false, which makes true, false, true here.
      EXPECT_EQ(motions, (std::vector<bool>{true, false, true}));
    }
    // The fakes are locals of this block, so they are taken off the bus before they and the
    // variables their closures refer to are destroyed.
    services.unregisterObject("/org/freedesktop/login1");
    services.unregisterObject("/org/freedesktop/portal/desktop");
  }
  QDBusConnection::disconnectFromBus("watched");
  QDBusConnection::disconnectFromBus("services");
}

}  // namespace
}  // namespace ondrel
