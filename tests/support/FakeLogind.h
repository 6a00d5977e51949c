// A fake of logind (org.freedesktop.login1) on a private bus, served by a thread of its own so that
// the code under test may wait for its answers: the manager's GetSessionByPID (always the session
// "/org/freedesktop/login1/session/_31") and ListInhibitors (the test's list), and that session's
// "Active" and "LockedHint" properties, whose changes it announces with PropertiesChanged.
//
//   PrivateBus bus;
//   LogindThread logind(bus.qAddress());
//   logind.setInhibitors({{"idle:sleep", "Films", "Playing", "block", 1000, 4242}});
//   logind.setLocked(true);
#pragma once

#include <QCoreApplication>
#include <QThread>
#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusMetaType>
#include <QtDBus/QDBusObjectPath>
#include <QtDBus/QDBusVariant>
#include <QtDBus/QDBusVirtualObject>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace ondrel::testing {

// Answers login-session queries over D-Bus from a background thread and signals when a session
// property is set. The thread connects, registers the object and then the service name before it
// lets its constructor return, so a test can call the service at once if isServing() is true.
// Setters store the test's values under a mutex, and the handler builds its replies from them
// under the same mutex. Destruction stops the event loop and waits while the thread gives up its
// connection.
struct LogindInhibitor {
  QString what, who, why, mode;
  uint uid = 0;
  uint pid = 0;
};

// The field order is the wire format of one ListInhibitors entry: four strings, then two unsigned
// 32-bit numbers. QtDBus derives the D-Bus signature from this operator, so reordering the fields
// changes the type that clients see.
inline QDBusArgument& operator<<(QDBusArgument& argument, const LogindInhibitor& i) {
  argument.beginStructure();
  argument << i.what << i.who << i.why << i.mode << i.uid << i.pid;
  argument.endStructure();
  return argument;
}

inline const QDBusArgument& operator>>(const QDBusArgument& argument, LogindInhibitor& i) {
  argument.beginStructure();
  argument >> i.what >> i.who >> i.why >> i.mode >> i.uid >> i.pid;
  argument.endStructure();
  return argument;
}

}  // namespace ondrel::testing

Q_DECLARE_METATYPE(ondrel::testing::LogindInhibitor)

namespace ondrel::testing {

class FakeLogind final : public QDBusVirtualObject {
 public:
  static inline const QString sessionPath = "/org/freedesktop/login1/session/_31";

  void setInhibitors(QList<LogindInhibitor> inhibitors) {
    std::lock_guard lock(mutex_);
    inhibitors_ = std::move(inhibitors);
  }
  // The value is stored before the signal goes out, so a client that reacts to the signal with a
  // Get reads the new value.
  void setActive(bool active) {
    {
      std::lock_guard lock(mutex_);
      active_ = active;
    }
    announce("Active", active);
  }
  void setLocked(bool locked) {
    {
      std::lock_guard lock(mutex_);
      locked_ = locked;
    }
    announce("LockedHint", locked);
  }
  void setConnection(QDBusConnection connection) { connection_ = std::make_unique<QDBusConnection>(connection); }

  // Calls are matched by member name, and the process id passed to GetSessionByPID is ignored.
  // Returning false tells QtDBus that the call was not handled, and it then answers the caller
  // with an error.
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    std::lock_guard lock(mutex_);
    if (message.member() == "GetSessionByPID")
      return connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(sessionPath))));
    if (message.member() == "ListInhibitors")
      return connection.send(message.createReply(QVariant::fromValue(inhibitors_)));
    if (message.member() == "Get" && message.path() == sessionPath) {
      // Get carries the interface name, then the property name. A missing second argument yields
      // an empty string, which matches neither property.
      const QString name = message.arguments().value(1).toString();
      if (name == "Active") return connection.send(message.createReply(QVariant::fromValue(QDBusVariant(active_))));
      if (name == "LockedHint")
        return connection.send(message.createReply(QVariant::fromValue(QDBusVariant(locked_))));
    }
    return false;
  }
  QString introspect(const QString&) const override { return {}; }

 private:
  // The new value travels in the changed-properties map and the invalidated list stays empty, so a
  // receiver needs no further Get. Before a connection is set, the change is stored but not
  // announced.
  void announce(const QString& property, bool value) {
    if (!connection_) return;
    QDBusMessage signal =
        QDBusMessage::createSignal(sessionPath, "org.freedesktop.DBus.Properties", "PropertiesChanged");
    signal.setArguments({QString("org.freedesktop.login1.Session"), QVariantMap{{property, value}}, QStringList{}});
    connection_->send(signal);
  }

  std::mutex mutex_;
  QList<LogindInhibitor> inhibitors_;
  bool active_ = true;
  bool locked_ = false;
  std::unique_ptr<QDBusConnection> connection_;
};

// The fake on a thread of its own, owning "org.freedesktop.login1" on the bus at `address`.
class LogindThread final : public QThread {
 public:
  explicit LogindThread(QString address) : address_(std::move(address)) {
    qDBusRegisterMetaType<LogindInhibitor>();
    qDBusRegisterMetaType<QList<LogindInhibitor>>();
    if (!QCoreApplication::instance()) {
      // QCoreApplication keeps references to argc and argv, so both must outlive it; hence the
      // statics.
      static int argc = 1;
      static char name[] = "ondrel-tests";
      static char* argv[] = {name, nullptr};
      application_ = std::make_unique<QCoreApplication>(argc, argv);
    }
    // Calls are delivered on the fake's own thread, so that a caller may block for its answer.
    logind_.moveToThread(this);
    start();
    std::unique_lock lock(mutex_);
    // Waiting here also settles serving_, which run() writes before it sets started_ under the
    // mutex.
    ready_.wait(lock, [this] { return started_; });
  }
  ~LogindThread() override {
    quit();
    wait();
  }
  bool isServing() const { return serving_; }
  FakeLogind& logind() { return logind_; }
  void setInhibitors(QList<LogindInhibitor> inhibitors) { logind_.setInhibitors(std::move(inhibitors)); }
  void setLocked(bool locked) { logind_.setLocked(locked); }

 protected:
  void run() override {
    {
      QDBusConnection connection = QDBusConnection::connectToBus(address_, "fake-logind");
      // The object is registered before the name, so a client that sees the name appear already
      // finds the object behind it.
      connection.registerVirtualObject("/org/freedesktop/login1", &logind_, QDBusConnection::SubPath);
      serving_ = connection.registerService("org.freedesktop.login1");
      logind_.setConnection(connection);
      {
        std::lock_guard lock(mutex_);
        started_ = true;
      }
      ready_.notify_all();
      exec();
      // Swaps the stored handle for one that is not connected, so that neither it nor the local
      // handle, which ends with this block, still holds the bus connection when it is disconnected
      // by name.
      logind_.setConnection(QDBusConnection("none"));
      connection.unregisterObject("/org/freedesktop/login1", QDBusConnection::UnregisterTree);
    }
    QDBusConnection::disconnectFromBus("fake-logind");
  }

 private:
  // Declared first so that it is destroyed last, after the QObject member below. Stays null when
  // the test already has an application.
  std::unique_ptr<QCoreApplication> application_;
  QString address_;
  FakeLogind logind_;
  std::mutex mutex_;
  std::condition_variable ready_;
  bool started_ = false;
  bool serving_ = false;
};

}  // namespace ondrel::testing
