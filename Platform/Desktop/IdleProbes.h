// What the X server knows of the user's idleness and its own power saving, for a stand-in of the
// screen saver: the time since the last input (MIT-SCREEN-SAVER QueryInfo), the server's own
// screen-saver timeout (what `xset s` sets), the display's sleep timeout (DPMS) and turning the
// saver on at once (ForceScreenSaver).
//
// Each query is one round trip to the server. Main thread only; without an X11 connection, or
// without the extension a query needs, the answer is none and the request does nothing. Nothing
// here throws but std::bad_alloc.
#pragma once

#include <optional>

namespace ondrel::desktop {

// Seconds since the last input event of any kind.
std::optional<double> idleSeconds();
// The X server's screen-saver timeout in seconds; none when it is 0 (the saver is off).
std::optional<double> screenSaverTimeout();
// The smallest non-zero DPMS timeout (standby, suspend or off) in seconds; none without DPMS,
// with DPMS disabled, or with every timeout 0.
std::optional<double> displaySleepTimeout();
// Turns the X screen saver on now; the display then blanks as configured.
void activateScreenSaver();

}  // namespace ondrel::desktop
