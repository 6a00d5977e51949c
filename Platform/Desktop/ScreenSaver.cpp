/*
 * Turns the extension's X events into queued callbacks, and ties suspending the saver to an
 * object's lifetime. An event passes from X11Connection to the handler added here, which reduces
 * it to a bool and posts it to the main queue.
 */
#include "Platform/Desktop/ScreenSaver.h"

#include <xcb/screensaver.h>

#include <memory>
#include <utility>

#include "Platform/Desktop/X11Connection.h"
#include "Platform/Foundation/MainQueue.h"

namespace ondrel::desktop {

namespace {

// The extension's data when the server has it.
const xcb_query_extension_reply_t* screenSaverExtension(X11Connection& x) {
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(x.connection(), &xcb_screensaver_id);
  return extension && extension->present ? extension : nullptr;
}

}  // namespace

Observation observeScreenSaver(std::function<void(bool on)> changed) {
  X11Connection* x = X11Connection::get();
  if (!x) return nullptr;
  const xcb_query_extension_reply_t* extension = screenSaverExtension(*x);
  if (!extension) return nullptr;
  // The server assigns extension event numbers at run time, so the code is computed from its base.
  const std::uint8_t notify = extension->first_event + XCB_SCREENSAVER_NOTIFY;
  xcb_screensaver_select_input(x->connection(), x->root(),
                               XCB_SCREENSAVER_EVENT_NOTIFY_MASK | XCB_SCREENSAVER_EVENT_CYCLE_MASK);
  xcb_flush(x->connection());
  auto alive = std::make_shared<bool>(true);
  auto handler = std::make_shared<X11Connection::EventHandler>(
      [notify, changed = std::move(changed), weak = std::weak_ptr<bool>(alive)](const xcb_generic_event_t& event) {
        // The top bit marks events sent through SendEvent; the low seven hold the code.
        if ((event.response_type & 0x7F) != notify) return;
        const auto& saver = reinterpret_cast<const xcb_screensaver_notify_event_t&>(event);
        if (saver.state == XCB_SCREENSAVER_STATE_DISABLED) return;
        const bool on = saver.state != XCB_SCREENSAVER_STATE_OFF;
        // The job has its own copy of changed and can outlive the handler, so it tests the weak
        // flag before calling.
        MainQueue::shared().post([changed, weak, on] {
          if (weak.lock()) changed(on);  // not after the observation was dropped
        });
      });
  x->addEventHandler(handler);
  // X11Connection holds the handler weakly, so this pair keeps both it and the flag alive;
  // dropping the last copy ends both.
  return std::make_shared<std::pair<std::shared_ptr<bool>, std::shared_ptr<X11Connection::EventHandler>>>(alive,
                                                                                                         handler);
}

ScreenSaverSuspension::ScreenSaverSuspension() {
  X11Connection* x = X11Connection::get();
  if (!x || !screenSaverExtension(*x)) return;
  xcb_screensaver_suspend(x->connection(), 1);
  xcb_flush(x->connection());
  suspending_ = true;
}

ScreenSaverSuspension::~ScreenSaverSuspension() {
  // Only a suspension that was requested is undone, which keeps the server's count balanced.
  if (!suspending_) return;
  if (X11Connection* x = X11Connection::get()) {
    xcb_screensaver_suspend(x->connection(), 0);
    xcb_flush(x->connection());
  }
}

}  // namespace ondrel::desktop
