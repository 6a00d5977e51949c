// The wake notice over a real D-Bus daemon of the test's own (a session bus, as dbus-run-session
// makes), with a fake logind: a second connection that owns org.freedesktop.login1 and emits.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>

#include "Platform/Desktop/DBus/SleepWatcher.h"
#include "support/PrivateBus.h"
#include "support/QtTestApp.h"

namespace ondrel {
namespace {

using testing::PrivateBus;

void emitFromLogind(QDBusConnection& logind, const char* interface, const char* member, QVariantList arguments) {
  QDBusMessage signal = QDBusMessage::createSignal("/org/freedesktop/login1", interface, member);
  signal.setArguments(arguments);
  ASSERT_TRUE(logind.send(signal));
}

TEST(SleepWatcher, OnlyTheWakeSignalOfLogindGivesOneNotice) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  testing::OffscreenApp app;
  QDBusConnection watched = QDBusConnection::connectToBus(QString::fromStdString(bus.address()), "watched");
  QDBusConnection logind = QDBusConnection::connectToBus(QString::fromStdString(bus.address()), "fake-logind");
  ASSERT_TRUE(watched.isConnected());
  ASSERT_TRUE(logind.registerService("org.freedesktop.login1"));

  int wakes = 0;
  {
    SleepWatcher watcher(watched, [&] { ++wakes; });
    ASSERT_TRUE(watcher.isWatching());
    // A last signal of the same sender marks that everything before it was delivered.
    QEventLoop loop;
    bool marked = false;
    watched.connect("org.freedesktop.login1", "/org/freedesktop/login1", "org.ondrel.Test", "Marker", &loop,
                    SLOT(quit()));
    QTimer::singleShot(5000, &loop, [&] { loop.exit(1); });
    emitFromLogind(logind, "org.freedesktop.login1.Manager", "PrepareForSleep", {true});
    emitFromLogind(logind, "org.freedesktop.login1.Manager", "PrepareForSleep", {false});
    emitFromLogind(logind, "org.ondrel.Test", "Marker", {});
    marked = loop.exec() == 0;
    ASSERT_TRUE(marked) << "the signals did not arrive within 5 s";
    EXPECT_EQ(wakes, 1);
  }
  QDBusConnection::disconnectFromBus("watched");
  QDBusConnection::disconnectFromBus("fake-logind");
}

}  // namespace
}  // namespace ondrel
