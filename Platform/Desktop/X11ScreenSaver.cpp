/*
 * Asks the X server to suspend its screen saver for as long as an object lives, and withdraws the
 * request on destruction.
 */
#include "Platform/Desktop/X11ScreenSaver.h"

#include <xcb/screensaver.h>

#include "Platform/Desktop/X11Connection.h"

namespace ondrel::desktop {

namespace {

bool hasExtension(xcb_connection_t* connection) {
  // The answer belongs to xcb's own cache and must not be freed.
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_screensaver_id);
  return extension && extension->present;
}

}  // namespace

ScreenSaverSuspension::ScreenSaverSuspension() {
  X11Connection* x = X11Connection::get();
  if (!x || !hasExtension(x->connection())) return;
  xcb_screensaver_suspend(x->connection(), 1);
  xcb_flush(x->connection());
  suspending_ = true;
}

ScreenSaverSuspension::~ScreenSaverSuspension() {
  // Only a request that was made is withdrawn.
  if (!suspending_) return;
  if (X11Connection* x = X11Connection::get()) {
    xcb_screensaver_suspend(x->connection(), 0);
    xcb_flush(x->connection());
  }
}

}  // namespace ondrel::desktop
