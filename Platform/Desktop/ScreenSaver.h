// The X screen saver as the desktop's "screens went to sleep" and "screens woke": the
// MIT-SCREEN-SAVER extension's notify events on the root window (xcb-screensaver). The saver
// turning on (or cycling) counts as sleep, turning off as wake; a saver that is disabled tells
// nothing. DPMS power-off is not seen here.
//
// While a ScreenSaverSuspension lives, this client asks the server to suspend the saver (a session
// without a desktop screen-saver service blanks through it); the server counts each client's
// requests, so suspensions of several owners nest, and it resumes the saver by itself when the
// connection closes.
//
// Main thread only; needs an X11 connection (without one, or without the extension, observing
// gives no observation and nothing is ever called, and a suspension does nothing). Nothing here
// throws but std::bad_alloc.
#pragma once

#include <functional>

#include "Platform/Desktop/X11Desktop.h"

namespace ondrel::desktop {

// Calls `changed` with true when the screen saver turns on and false when it turns off, through
// MainQueue::shared() (a queue must be installed), until the observation is dropped.
Observation observeScreenSaver(std::function<void(bool on)> changed);

class ScreenSaverSuspension {
 public:
  ScreenSaverSuspension();
  ~ScreenSaverSuspension();
  ScreenSaverSuspension(const ScreenSaverSuspension&) = delete;
  ScreenSaverSuspension& operator=(const ScreenSaverSuspension&) = delete;

  // Whether the request reached a server that has the extension.
  bool isSuspending() const noexcept { return suspending_; }

 private:
  bool suspending_ = false;
};

}  // namespace ondrel::desktop
