/*
 * Reads and changes window-manager state through the shared X11 connection, which is looked up
 * again on each call; without one the call gives up quietly. The above state and the desktop of a
 * visible window are changed by asking the window manager, those of a hidden window by writing its
 * properties directly. Changes end in a flush because xcb only queues requests, while queries wait
 * for their reply. Observers share one helper: it filters root property changes, reads the new
 * value at once and hands it to the callback through the main queue.
 */
#include "Platform/Desktop/X11Desktop.h"
#include "Platform/Desktop/WindowActivation.h"

#include <QWindow>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "Platform/Desktop/X11Connection.h"
#include "Platform/Foundation/MainQueue.h"

namespace ondrel::desktop {

namespace {

// Qt creates the native window on winId() if there is none yet, so properties can be written
// before the first show.
xcb_window_t idOf(const QWindow& window) { return static_cast<xcb_window_t>(window.winId()); }

// The window's _NET_WM_STATE atoms.
std::vector<xcb_atom_t> wmState(X11Connection& x, xcb_window_t window) {
  // Stays empty when the request fails or the property is absent; callers treat both as "no state
  // set".
  std::vector<xcb_atom_t> atoms;
  xcb_ewmh_get_atoms_reply_t reply;
  if (xcb_ewmh_get_wm_state_reply(x.ewmh(), xcb_ewmh_get_wm_state(x.ewmh(), window), &reply, nullptr)) {
    // Copied because reply.atoms points into memory that the wipe below releases.
    atoms.assign(reply.atoms, reply.atoms + reply.atoms_len);
    xcb_ewmh_get_atoms_reply_wipe(&reply);
  }
  return atoms;
}

}  // namespace

bool hasX11() { return X11Connection::get() != nullptr; }

bool hasWindowManager() {
  X11Connection* x = X11Connection::get();
  if (!x) return false;
  xcb_window_t check = 0;
  // Both conditions count: the property must be readable and must name a window, so a stored id of
  // 0 still means no window manager.
  return xcb_ewmh_get_supporting_wm_check_reply(
             x->ewmh(), xcb_ewmh_get_supporting_wm_check(x->ewmh(), x->root()), &check, nullptr) &&
         check != 0;
}

void setAbove(QWindow& window, bool above) {
  X11Connection* x = X11Connection::get();
  if (!x) return;
  const xcb_window_t id = idOf(window);
  const xcb_atom_t aboveAtom = x->ewmh()->_NET_WM_STATE_ABOVE;
  // The window manager owns the state of a visible window, so only the one atom to add or remove
  // is sent, and it keeps the others. The 0 after the atom fills the message's unused second
  // property.
  if (window.isVisible()) {
    xcb_ewmh_request_change_wm_state(x->ewmh(), x->screen(), id,
                                     above ? XCB_EWMH_WM_STATE_ADD : XCB_EWMH_WM_STATE_REMOVE, aboveAtom, 0,
                                     XCB_EWMH_CLIENT_SOURCE_TYPE_NORMAL);
  } else {
    // Setting the property replaces the whole list, so the present atoms are read first and
    // written back with just this one changed. With SKIP_TASKBAR present, turning above on writes
    // SKIP_TASKBAR and ABOVE.
    std::vector<xcb_atom_t> atoms = wmState(*x, id);
    const bool has = std::find(atoms.begin(), atoms.end(), aboveAtom) != atoms.end();
    // Nothing to write when the list already agrees; this also keeps ABOVE from being added twice.
    if (has == above) return;
    if (above) {
      atoms.push_back(aboveAtom);
    } else {
      // Removes every copy of the atom, should the list hold duplicates.
      atoms.erase(std::remove(atoms.begin(), atoms.end(), aboveAtom), atoms.end());
    }
    xcb_ewmh_set_wm_state(x->ewmh(), id, static_cast<std::uint32_t>(atoms.size()), atoms.data());
  }
  xcb_flush(x->connection());
}

void setNotificationWindow(QWindow& window) {
  X11Connection* x = X11Connection::get();
  if (!x) return;
  const xcb_window_t id = idOf(window);
  xcb_atom_t type = x->ewmh()->_NET_WM_WINDOW_TYPE_NOTIFICATION;
  xcb_ewmh_set_wm_window_type(x->ewmh(), id, 1, &type);
  // Merged with the present state so that an ABOVE written earlier by setAbove() on the hidden
  // window is kept. Atoms already present are not repeated, so calling this before each show does
  // not make the list grow.
  std::vector<xcb_atom_t> atoms = wmState(*x, id);
  for (xcb_atom_t atom : {x->ewmh()->_NET_WM_STATE_SKIP_TASKBAR, x->ewmh()->_NET_WM_STATE_SKIP_PAGER})
    if (std::find(atoms.begin(), atoms.end(), atom) == atoms.end()) atoms.push_back(atom);
  xcb_ewmh_set_wm_state(x->ewmh(), id, static_cast<std::uint32_t>(atoms.size()), atoms.data());
  xcb_flush(x->connection());
}

bool hasCompositor() {
  X11Connection* x = X11Connection::get();
  if (!x) return false;
  // The selection name depends on the screen number, so the answer holds for this connection's
  // screen only.
  xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(
      x->connection(), xcb_ewmh_get_wm_cm_owner(x->ewmh(), x->screen()), nullptr);
  const bool owned = reply && reply->owner != XCB_NONE;
  // The reply is allocated with malloc and belongs to the caller; freeing a null reply does
  // nothing.
  std::free(reply);
  return owned;
}

bool isAbove(const QWindow& window) {
  X11Connection* x = X11Connection::get();
  if (!x) return false;
  // Reads the property itself, so after setAbove() on a visible window the answer changes only
  // once the window manager has acted on the request.
  const std::vector<xcb_atom_t> atoms = wmState(*x, idOf(window));
  return std::find(atoms.begin(), atoms.end(), x->ewmh()->_NET_WM_STATE_ABOVE) != atoms.end();
}

void setDesktop(QWindow& window, std::uint32_t desktop) {
  X11Connection* x = X11Connection::get();
  if (!x) return;
  if (window.isVisible()) {
    xcb_ewmh_request_change_wm_desktop(x->ewmh(), x->screen(), idOf(window), desktop,
                                       XCB_EWMH_CLIENT_SOURCE_TYPE_NORMAL);
  } else {
    // The property is a single number, so unlike the state list it needs no reading and merging
    // first.
    xcb_ewmh_set_wm_desktop(x->ewmh(), idOf(window), desktop);
  }
  xcb_flush(x->connection());
}

std::optional<std::uint32_t> desktopOf(const QWindow& window) {
  X11Connection* x = X11Connection::get();
  if (!x) return std::nullopt;
  std::uint32_t desktop = 0;
  // Failure has to be a separate answer, because 0 is a valid value: the first desktop.
  if (!xcb_ewmh_get_wm_desktop_reply(x->ewmh(), xcb_ewmh_get_wm_desktop(x->ewmh(), idOf(window)), &desktop,
                                     nullptr))
    return std::nullopt;
  return desktop;
}

std::optional<std::uint32_t> currentDesktop() {
  X11Connection* x = X11Connection::get();
  if (!x) return std::nullopt;
  std::uint32_t desktop = 0;
  if (!xcb_ewmh_get_current_desktop_reply(x->ewmh(), xcb_ewmh_get_current_desktop(x->ewmh(), x->screen()),
                                          &desktop, nullptr))
    return std::nullopt;
  return desktop;
}

std::uint32_t activeWindow() {
  X11Connection* x = X11Connection::get();
  if (!x) return 0;
  xcb_window_t active = 0;
  // A failed read and a stored id of 0 both come back as 0, so callers need only one test for "no
  // active window".
  if (!xcb_ewmh_get_active_window_reply(x->ewmh(), xcb_ewmh_get_active_window(x->ewmh(), x->screen()), &active,
                                        nullptr))
    return 0;
  return active;
}

// Passes the id on to the overload below, which does the connection check.
void requestActivation(QWindow& window) { requestActivation(idOf(window)); }

void requestActivation(std::uint32_t window) {
  X11Connection* x = X11Connection::get();
  // An id of 0 is what activeWindow() gives for "none", so its result can be passed back here
  // unchecked.
  if (!x || window == 0) return;
  // The last argument tells the window manager which window is active now. Reading it costs a
  // round trip to the server before the request is sent.
  xcb_ewmh_request_change_active_window(x->ewmh(), x->screen(), window, XCB_EWMH_CLIENT_SOURCE_TYPE_NORMAL,
                                        XCB_CURRENT_TIME, activeWindow());
  xcb_flush(x->connection());
}

void requestRestackAbove(QWindow& window, QWindow* sibling) {
  X11Connection* x = X11Connection::get();
  if (!x) return;
  if (sibling) {
    xcb_ewmh_request_restack_window(x->ewmh(), x->screen(), idOf(window), idOf(*sibling), XCB_STACK_MODE_ABOVE);
  } else {
    // The value list must hold one entry for each bit in the mask; the mask has only the stack
    // mode bit, so a single number is enough. Without a sibling, "above" means the top of the
    // stack.
    const std::uint32_t mode = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(x->connection(), idOf(window), XCB_CONFIG_WINDOW_STACK_MODE, &mode);
  }
  xcb_flush(x->connection());
}

namespace {

// Calls `changed` with `read()` through the main queue each time the root property `atom` changes,
// until the observation is dropped; nothing when `read` answers none.
Observation observeRootProperty(xcb_atom_t atom, std::function<std::optional<std::uint32_t>()> read,
                                std::function<void(std::uint32_t)> changed) {
  X11Connection* x = X11Connection::get();
  if (!x) return nullptr;
  // A life token: the handler and its posted tasks hold it weakly, so they can tell that the
  // observation is gone without keeping it alive.
  auto alive = std::make_shared<bool>(true);
  auto handler = std::make_shared<X11Connection::PropertyHandler>(
      [atom, read = std::move(read), changed = std::move(changed), weak = std::weak_ptr<bool>(alive)](
          xcb_atom_t property) {
        // The handler is given the atom of whichever root property changed, so others are dropped
        // before any read is made.
        if (property != atom) return;
        // Read when the change arrives and not when the task runs, so each task carries the value
        // found at its own change. Two quick changes post two tasks.
        std::optional<std::uint32_t> value = read();
        if (!value) return;
        // The callback is copied into the task, since the handler needs its own copy for the next
        // change and may be gone before the task runs.
        MainQueue::shared().post([changed, weak, value = *value] {
          if (weak.lock()) changed(value);  // not after the observation was dropped
        });
      });
  x->addRootPropertyHandler(handler);
  // The observation owns both: dropping it silences the handler and what it already posted.
  return std::make_shared<std::pair<std::shared_ptr<bool>, std::shared_ptr<X11Connection::PropertyHandler>>>(
      alive, handler);
}

}  // namespace

Observation observeCurrentDesktop(std::function<void(std::uint32_t)> changed) {
  X11Connection* x = X11Connection::get();
  // Checked here as well as in the helper, because the atom passed to it is taken from the
  // connection.
  if (!x) return nullptr;
  return observeRootProperty(x->ewmh()->_NET_CURRENT_DESKTOP, &currentDesktop, std::move(changed));
}

Observation observeActiveWindow(std::function<void(std::uint32_t)> changed) {
  X11Connection* x = X11Connection::get();
  if (!x) return nullptr;
  // Wrapping the id in an optional makes 0 a real value, so the callback also hears that no window
  // is active any more; an empty optional would be dropped by the helper.
  return observeRootProperty(
      x->ewmh()->_NET_ACTIVE_WINDOW, [] { return std::optional<std::uint32_t>(activeWindow()); }, std::move(changed));
}

bool hasTaskBar() {
  X11Connection* x = X11Connection::get();
  if (!x || !hasWindowManager()) return false;
  xcb_ewmh_get_windows_reply_t clients;
  if (!xcb_ewmh_get_client_list_reply(x->ewmh(), xcb_ewmh_get_client_list(x->ewmh(), x->screen()), &clients, nullptr))
    return false;
  // All the type requests first, then the replies: one round trip for the whole list.
  std::vector<xcb_get_property_cookie_t> cookies;
  // The number of replies to collect is fixed here, so the client list can be released before they
  // are read.
  cookies.reserve(clients.windows_len);
  for (std::uint32_t i = 0; i < clients.windows_len; ++i)
    cookies.push_back(xcb_ewmh_get_wm_window_type(x->ewmh(), clients.windows[i]));
  xcb_ewmh_get_windows_reply_wipe(&clients);
  bool found = false;
  // No early exit once a dock is found: each request sent has a reply to be collected and
  // released. A window that closed in the meantime gives no reply and is skipped.
  for (xcb_get_property_cookie_t cookie : cookies) {
    xcb_ewmh_get_atoms_reply_t types;
    if (!xcb_ewmh_get_wm_window_type_reply(x->ewmh(), cookie, &types, nullptr)) continue;
    for (std::uint32_t t = 0; t < types.atoms_len; ++t)
      if (types.atoms[t] == x->ewmh()->_NET_WM_WINDOW_TYPE_DOCK) found = true;
    xcb_ewmh_get_atoms_reply_wipe(&types);
  }
  return found;
}

Observation observeClientList(std::function<void()> changed) {
  X11Connection* x = X11Connection::get();
  if (!x) return nullptr;
  // The read always gives a dummy 0 so that the helper never drops a change; the wrapper then
  // discards it, as the caller only learns that the list changed and must query again.
  return observeRootProperty(
      x->ewmh()->_NET_CLIENT_LIST, [] { return std::optional<std::uint32_t>(0); },
      [changed = std::move(changed)](std::uint32_t) { changed(); });
}

std::optional<int> askedIconSize() {
  X11Connection* x = X11Connection::get();
  if (!x) return std::nullopt;
  // Asks for up to six 32-bit values of whatever type the property has; the format and length are
  // checked before use.
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      x->connection(), xcb_get_property(x->connection(), 0, x->root(), XCB_ATOM_WM_ICON_SIZE, XCB_ATOM_ANY, 0, 6),
      nullptr);
  std::optional<int> size;
  // min width, min height, max width, max height, width step, height step
  if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 16) {
    // At least 16 bytes means four values, enough to reach the maximum width and height at indexes
    // 2 and 3. A maximum of 48 by 64 gives 64. If either is 0 no size is given, and the cap at
    // 4096 keeps the conversion to int in range.
    const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
    if (values[2] > 0 && values[3] > 0) size = static_cast<int>(std::min<std::uint32_t>(std::max(values[2], values[3]), 4096));
  }
  std::free(reply);
  return size;
}

void setIconProperty(QWindow& window, const std::vector<std::uint32_t>& data) {
  X11Connection* x = X11Connection::get();
  if (!x) return;
  // The length counts 32-bit elements and not bytes: one 16 by 16 picture is 2 + 256 = 258
  // elements. Replace mode drops all pictures written before.
  xcb_change_property(x->connection(), XCB_PROP_MODE_REPLACE, idOf(window), x->ewmh()->_NET_WM_ICON,
                      XCB_ATOM_CARDINAL, 32, static_cast<std::uint32_t>(data.size()), data.data());
  xcb_flush(x->connection());
}

}  // namespace ondrel::desktop
