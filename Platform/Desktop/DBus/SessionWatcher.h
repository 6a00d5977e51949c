// Whether this process's login session is the active one: logind's session of this process
// (org.freedesktop.login1.Manager.GetSessionByPID on the given bus, normally the system bus), its
// "Active" property read once and then followed through PropertiesChanged. Another user's session
// taking the seat (fast user switching) makes it inactive. Its "LockedHint" (the screen is locked)
// is followed the same way, without a callback. Only signals from the bus name's owner
// are taken. Without logind the session counts as active and nothing is reported; that is logged
// once.
//
// Lives on the thread that makes it, which runs a Qt event loop (the application's main thread);
// `changed` is called there with the new value, only when it changes. The calls are asynchronous:
// nothing blocks. Never throws except std::bad_alloc.
#pragma once

#include <QtDBus/QDBusConnection>

#include <functional>
#include <memory>

class QObject;

namespace ondrel {

class SessionWatcher {
 public:
  SessionWatcher(QDBusConnection bus, std::function<void(bool active)> changed);
  ~SessionWatcher();
  SessionWatcher(const SessionWatcher&) = delete;
  SessionWatcher& operator=(const SessionWatcher&) = delete;

  // True until logind says otherwise.
  bool isActive() const noexcept;
  // True while logind says the session's screen is locked; false until it says so.
  bool isLocked() const noexcept;

 private:
  std::unique_ptr<QObject> receiver_;
};

}  // namespace ondrel
