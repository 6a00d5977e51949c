// The wake notice: listens for logind's PrepareForSleep signal (org.freedesktop.login1.Manager at
// /org/freedesktop/login1) on the given bus, normally the system bus. PrepareForSleep(false), sent
// when the computer has woken, calls `didWake`; PrepareForSleep(true), before sleeping, is ignored.
// Only signals from the bus name's owner are taken. Without logind there are no wake notices; that
// is logged once.
//
// Lives on the thread that makes it, which must run a Qt event loop (the application's main thread,
// where the main queue runs); `didWake` is called there. Never throws except std::bad_alloc.
#pragma once

#include <QtDBus/QDBusConnection>

#include <functional>
#include <memory>

class QObject;

namespace ondrel {

class SleepWatcher {
 public:
  SleepWatcher(QDBusConnection bus, std::function<void()> didWake);
  ~SleepWatcher();
  SleepWatcher(const SleepWatcher&) = delete;
  SleepWatcher& operator=(const SleepWatcher&) = delete;

  // True when the signal is subscribed.
  bool isWatching() const noexcept { return watching_; }

 private:
  std::unique_ptr<QObject> receiver_;
  QDBusConnection bus_;
  bool watching_ = false;
};

}  // namespace ondrel
