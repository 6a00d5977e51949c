/*
 * Subscribes a private QObject holding the callback to one D-Bus signal in the constructor and
 * unsubscribes it in the destructor. Failures are logged, and construction still completes.
 */
#include "Platform/Desktop/DBus/SleepWatcher.h"

#include <QtCore/QObject>
#include <QtDBus/QDBusConnectionInterface>

#include <atomic>

#include "Platform/Foundation/Log.h"

namespace ondrel {

namespace {

const char* const kService = "org.freedesktop.login1";
const char* const kPath = "/org/freedesktop/login1";
const char* const kInterface = "org.freedesktop.login1.Manager";
const char* const kSignal = "PrepareForSleep";

// All callers share this flag: with logind absent and the subscription failing too, only the first
// message is written.
void logOnce(const char* what) {
  static std::atomic<bool> logged{false};
  if (!logged.exchange(true)) logNotice("Wake notices: {}; the library is not rescanned after sleep", what);
}

}  // namespace

class SleepReceiver : public QObject {
  Q_OBJECT

 public:
  explicit SleepReceiver(std::function<void()> didWake) : didWake_(std::move(didWake)) {}

 public slots:
  void prepareForSleep(bool sleeping) {
    if (!sleeping && didWake_) didWake_();
  }

 private:
  std::function<void()> didWake_;
};

SleepWatcher::SleepWatcher(QDBusConnection bus, std::function<void()> didWake)
    : receiver_(std::make_unique<SleepReceiver>(std::move(didWake))), bus_(std::move(bus)) {
  if (!bus_.isConnected()) {
    logOnce("no system bus");
    return;
  }
  // No return here: the subscription is still tried when the service has no owner.
  if (QDBusConnectionInterface* names = bus_.interface(); names && !names->isServiceRegistered(kService)) {
    logOnce("logind is not running");
  }
  // The slot is looked up by its signature text at run time, so renaming it still compiles but
  // makes connect return false.
  watching_ = bus_.connect(kService, kPath, kInterface, kSignal, receiver_.get(), SLOT(prepareForSleep(bool)));
  if (!watching_) logOnce("cannot subscribe to logind's PrepareForSleep");
}

SleepWatcher::~SleepWatcher() {
  if (watching_) bus_.disconnect(kService, kPath, kInterface, kSignal, receiver_.get(), SLOT(prepareForSleep(bool)));
}

}  // namespace ondrel

#include "SleepWatcher.moc"
