// The X screen saver as the desktop's "screens went to sleep" and "screens woke": the
// MIT-SCREEN-SAVER extension's notify events on the root window (xcb-screensaver). The saver
// turning on (or cycling) counts as sleep, turning off as wake; a saver that is disabled tells
// nothing. DPMS power-off is not seen here.
//
// Main thread only; needs an X11 connection (without one, or without the extension, observing
// gives no observation and nothing is ever called). Nothing here throws.
#pragma once

#include <functional>

#include "Platform/Desktop/X11Desktop.h"

namespace ondrel::desktop {

// Calls `changed` with true when the screen saver turns on and false when it turns off, through
// MainQueue::shared() (a queue must be installed), until the observation is dropped.
Observation observeScreenSaver(std::function<void(bool on)> changed);

}  // namespace ondrel::desktop
