// A fake of the desktop's screen-saver inhibit service (org.freedesktop.ScreenSaver at
// /org/freedesktop/ScreenSaver): Inhibit answers cookies 100, 101, ...; every call is recorded as
// "Inhibit <application> <reason>" or "UnInhibit <cookie>".
//
// FakeScreenSaver answers on the thread whose event loop serves its connection; ScreenSaverThread
// runs one on a thread of its own, for tests whose main thread waits without serving Qt events.
#pragma once

#include <QCoreApplication>
#include <QThread>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusVirtualObject>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ondrel::testing {

class FakeScreenSaver final : public QDBusVirtualObject {
 public:
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<std::uint32_t> cookies() const {
    std::lock_guard lock(mutex_);
    return cookies_;
  }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    const QVariantList arguments = message.arguments();
    std::lock_guard lock(mutex_);
    if (message.member() == "Inhibit" && arguments.size() == 2) {
      calls_.push_back("Inhibit " + arguments[0].toString().toStdString() + " " + arguments[1].toString().toStdString());
      const std::uint32_t cookie = 100 + static_cast<std::uint32_t>(cookies_.size());
      cookies_.push_back(cookie);
      return connection.send(message.createReply(QVariant::fromValue(cookie)));
    }
    if (message.member() == "UnInhibit" && arguments.size() == 1) {
      calls_.push_back("UnInhibit " + std::to_string(arguments[0].toUInt()));
      return connection.send(message.createReply());
    }
    return false;
  }
  QString introspect(const QString&) const override { return {}; }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<std::uint32_t> cookies_;
};

// The fake on a thread of its own, owning the service name on the bus at `address` until destroyed.
class ScreenSaverThread final : public QThread {
 public:
  explicit ScreenSaverThread(QString address) : address_(std::move(address)) {
    // The thread's event loop needs an application object.
    if (!QCoreApplication::instance()) {
      static int argc = 1;
      static char name[] = "ondrel-tests";
      static char* argv[] = {name, nullptr};
      application_ = std::make_unique<QCoreApplication>(argc, argv);
    }
    start();
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return started_; });
  }
  ~ScreenSaverThread() override {
    quit();
    wait();
  }
  bool isServing() const { return serving_; }
  FakeScreenSaver& saver() { return saver_; }

 protected:
  void run() override {
    {
      QDBusConnection connection = QDBusConnection::connectToBus(address_, "fake-screensaver");
      connection.registerVirtualObject("/org/freedesktop/ScreenSaver", &saver_);
      serving_ = connection.registerService("org.freedesktop.ScreenSaver");
      {
        std::lock_guard lock(mutex_);
        started_ = true;
      }
      ready_.notify_all();
      exec();
      connection.unregisterObject("/org/freedesktop/ScreenSaver");
    }
    QDBusConnection::disconnectFromBus("fake-screensaver");
  }

 private:
  std::unique_ptr<QCoreApplication> application_;
  QString address_;
  FakeScreenSaver saver_;
  std::mutex mutex_;
  std::condition_variable ready_;
  bool started_ = false;
  bool serving_ = false;
};

}  // namespace ondrel::testing
