// The desktop's screen-saver inhibit service, org.freedesktop.ScreenSaver at
// /org/freedesktop/ScreenSaver on the session bus: Inhibit(application, reason) answers a cookie that
// keeps the screen from blanking until UnInhibit(cookie), or until the connection that asked closes.
// The service's owner is watched, because an inhibit dies with the owner that granted it.
//
// Lives on the thread that makes it, which must run a Qt event loop (the application's main
// thread); callbacks run there. Calls never block; a missing service or an error reply is not
// reported beyond the answer "none". Never throws except std::bad_alloc.
#pragma once

#include <QtCore/QString>
#include <QtDBus/QDBusConnection>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QDBusServiceWatcher;

namespace ondrel {

class ScreenSaverInhibitor {
 public:
  struct Cookie {
    std::uint32_t value = 0;
    QString owner;  // the unique bus name of the service that granted it
  };

  explicit ScreenSaverInhibitor(QDBusConnection bus);
  ~ScreenSaverInhibitor();
  ScreenSaverInhibitor(const ScreenSaverInhibitor&) = delete;
  ScreenSaverInhibitor& operator=(const ScreenSaverInhibitor&) = delete;

  // Asks for an inhibit. `done` runs once, later, with the cookie or none (no service, an error).
  // When this object is gone by then, a granted cookie is released at once and `done` is not called.
  void inhibit(const QString& application, const QString& reason, std::function<void(std::optional<Cookie>)> done);
  // Releases a cookie (asynchronous; the answer is not awaited).
  void uninhibit(std::uint32_t cookie);

  // Called with the previous unique owner whenever the service's owner changes (it left, or a new
  // process took the name). Set by the owner.
  std::function<void(const QString& previousOwner)> onOwnerChange;

 private:
  QDBusConnection bus_;
  std::unique_ptr<QDBusServiceWatcher> watcher_;
  std::shared_ptr<ScreenSaverInhibitor*> self_;
};

}  // namespace ondrel
