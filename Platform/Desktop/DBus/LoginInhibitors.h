// logind's inhibitors (org.freedesktop.login1.Manager.ListInhibitors): whether another process
// keeps the session from going idle, as a video player or a presentation does with an "idle"
// inhibitor in "block" mode. Our own inhibitors do not count.
//
// One call that waits for its answer, at most `timeoutMs` (logind answers at once; this is asked
// only when the screen saver's delay has just passed, while the user is away). Any thread whose
// connection `bus` may be used from; the service must be served by another thread or process.
// Without logind, or on an error, the answer is false. Never throws except std::bad_alloc.
#pragma once

#include <QtDBus/QDBusConnection>

namespace ondrel {

bool othersBlockIdle(const QDBusConnection& bus, int timeoutMs = 500);

}  // namespace ondrel
