/*
 * Free functions that share no state of their own: each fetches the current X11Connection, checks
 * for any extension it needs, then sends requests and blocks for the replies, turning a failed one
 * into an empty result. activateScreenSaver expects no reply and flushes instead.
 */
#include "Platform/Desktop/IdleProbes.h"

#include <xcb/dpms.h>
#include <xcb/screensaver.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "Platform/Desktop/X11Connection.h"

namespace ondrel::desktop {

namespace {

template <class Reply>
using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

template <class Reply>
ReplyPtr<Reply> owned(Reply* reply) {
  // xcb allocates replies with malloc, hence free; a null reply gives an empty pointer, for which
  // free is not called.
  return ReplyPtr<Reply>(reply, &std::free);
}

bool hasExtension(X11Connection& x, xcb_extension_t& id) {
  // This reply belongs to xcb's cache and must not be freed, so it stays out of owned().
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(x.connection(), &id);
  return extension && extension->present;
}

}  // namespace

std::optional<double> idleSeconds() {
  X11Connection* x = X11Connection::get();
  // Tested before the request because xcb shuts down the connection, which Qt uses too, when an
  // unsupported extension is requested.
  if (!x || !hasExtension(*x, xcb_screensaver_id)) return std::nullopt;
  auto info = owned(xcb_screensaver_query_info_reply(
      x->connection(), xcb_screensaver_query_info(x->connection(), x->root()), nullptr));
  if (!info) return std::nullopt;
  return info->ms_since_user_input / 1000.0;
}

std::optional<double> screenSaverTimeout() {
  X11Connection* x = X11Connection::get();
  if (!x) return std::nullopt;
  auto saver = owned(xcb_get_screen_saver_reply(x->connection(), xcb_get_screen_saver(x->connection()), nullptr));
  if (!saver || saver->timeout == 0) return std::nullopt;
  return static_cast<double>(saver->timeout);
}

std::optional<double> displaySleepTimeout() {
  X11Connection* x = X11Connection::get();
  if (!x || !hasExtension(*x, xcb_dpms_id)) return std::nullopt;
  xcb_connection_t* c = x->connection();
  auto capable = owned(xcb_dpms_capable_reply(c, xcb_dpms_capable(c), nullptr));
  if (!capable || !capable->capable) return std::nullopt;
  auto info = owned(xcb_dpms_info_reply(c, xcb_dpms_info(c), nullptr));
  if (!info || !info->state) return std::nullopt;
  auto timeouts = owned(xcb_dpms_get_timeouts_reply(c, xcb_dpms_get_timeouts(c), nullptr));
  if (!timeouts) return std::nullopt;
  std::optional<double> smallest;
  for (std::uint16_t t : {timeouts->standby_timeout, timeouts->suspend_timeout, timeouts->off_timeout}) {
    // The first non-zero value is compared with itself: 0, 900 and 600 leave none, then 900, then
    // 600.
    if (t > 0) smallest = std::min(smallest.value_or(t), static_cast<double>(t));
  }
  return smallest;
}

void activateScreenSaver() {
  X11Connection* x = X11Connection::get();
  if (!x) return;
  xcb_force_screen_saver(x->connection(), XCB_SCREEN_SAVER_ACTIVE);
  xcb_flush(x->connection());
}

}  // namespace ondrel::desktop
