// Keeps the display from blanking while a full-screen view shows music that plays: an inhibit of
// the desktop's screen saver (org.freedesktop.ScreenSaver) under a reason text, taken by hold(true)
// and released by hold(false) or by destroying the object.
//
// Such an inhibit has no time limit of its own: it ends with UnInhibit, or when our bus connection
// or the granting service goes away. So while holding is wanted a renewal tick (every 10 s on the
// main queue) inhibits again when no cookie is held (the last attempt failed, or no service ran) or
// when the service's owner changed since the cookie was taken (the cookie died with it).
//
// Main thread only (its bus connection's replies arrive through the Qt event loop). Calls are
// asynchronous; a missing service is not reported. Never throws but std::bad_alloc.
#pragma once

#include <QtDBus/QDBusConnection>

#include <memory>
#include <optional>
#include <string>

#include "Platform/Desktop/DBus/ScreenSaver.h"
#include "Platform/Foundation/MainQueue.h"

namespace ondrel {

class DisplayAwake {
 public:
  // Holds nothing at first. `renewalInterval`: seconds between renewal ticks.
  explicit DisplayAwake(std::string reason, double renewalInterval = 10,
                        QDBusConnection bus = QDBusConnection::sessionBus());
  ~DisplayAwake();
  DisplayAwake(const DisplayAwake&) = delete;
  DisplayAwake& operator=(const DisplayAwake&) = delete;

  // Starts or stops keeping the display awake; the same value again changes nothing.
  void hold(bool wanted);
  // True while a cookie is held.
  bool isHolding() const noexcept { return cookie_.has_value(); }
  // True while holding is wanted (the renewal tick runs).
  bool isWanted() const noexcept { return renewal_.isActive(); }
  const std::string& reason() const noexcept { return reason_; }

 private:
  void inhibit();
  void renew();

  std::string reason_;
  double renewalInterval_;
  ScreenSaverInhibitor inhibitor_;
  std::optional<ScreenSaverInhibitor::Cookie> cookie_;
  bool asking_ = false;  // an Inhibit is in flight
  ScopedTimer renewal_;
  std::shared_ptr<DisplayAwake*> self_;
};

}  // namespace ondrel
