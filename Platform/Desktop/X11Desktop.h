// The desktop as the X11 window manager sees it, through EWMH (xcb-ewmh): windows kept above
// others, windows on every desktop, the desktop a window is on, the current desktop and its
// changes, and the active window.
//
// A mapped window changes by client messages to the root window (the window manager carries them
// out); an unmapped one by writing its properties, which the window manager reads when it maps the
// window. Qt merges its own _NET_WM_STATE into what is there when it maps a window, so a state
// written while hidden survives show(). The window manager erases both properties when a window is
// withdrawn: the owner writes them again before the next show (see OndrelApp/Windows/WindowLevels).
//
// Main thread only. Without an X11 connection (Qt's offscreen platform, Wayland) every operation
// does nothing and the queries answer "none". Nothing here throws.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QWindow;

namespace ondrel::desktop {

// The _NET_WM_DESKTOP value of a window shown on every desktop.
inline constexpr std::uint32_t allDesktops = 0xFFFFFFFF;

// Whether the application talks to an X server.
bool hasX11();
// Whether a window manager that speaks EWMH runs (the root carries _NET_SUPPORTING_WM_CHECK).
bool hasWindowManager();

// Keeps the window above normal windows (_NET_WM_STATE_ABOVE), or not.
void setAbove(QWindow& window, bool above);
// Whether the window's _NET_WM_STATE holds ABOVE.
bool isAbove(const QWindow& window);

// Makes an unmapped window a notification (_NET_WM_WINDOW_TYPE_NOTIFICATION) kept out of the
// taskbar and the pager (_NET_WM_STATE_SKIP_TASKBAR, _NET_WM_STATE_SKIP_PAGER). Write it again before
// every show: the window manager erases the state when the window is withdrawn.
void setNotificationWindow(QWindow& window);
// Whether a compositing manager runs (an owner of the _NET_WM_CM_S<screen> selection).
bool hasCompositor();

// Puts the window on one desktop (0-based) or on all of them (allDesktops).
void setDesktop(QWindow& window, std::uint32_t desktop);
// The window's _NET_WM_DESKTOP; none when it has none.
std::optional<std::uint32_t> desktopOf(const QWindow& window);

// _NET_CURRENT_DESKTOP; none without a window manager.
std::optional<std::uint32_t> currentDesktop();

// The X window id of _NET_ACTIVE_WINDOW; 0 when none.
std::uint32_t activeWindow();
// Asks the window manager to activate the window (raise it, give it the focus, switch to its
// desktop).
void requestActivation(QWindow& window);

// Asks the window manager to put the window above `sibling` in the stacking order
// (_NET_RESTACK_WINDOW, as a pager asks), or on top of its layer without one (the client's own
// raise: a configure request, since openbox ignores a restack message that names no sibling); both
// must be mapped. A window manager may carry out "above the sibling" as "on top of the layer" (openbox
// does): raise the sibling first, and the window ends directly above it either way.
void requestRestackAbove(QWindow& window, QWindow* sibling);

// Ends an observation when the last copy is dropped.
using Observation = std::shared_ptr<void>;

// Calls `changed` with the new current desktop each time the window manager changes it, delivered
// through MainQueue::shared() (a queue must be installed). Until the observation is dropped.
Observation observeCurrentDesktop(std::function<void(std::uint32_t)> changed);
// Calls `changed` with the X window id of the new active window (0 for none) each time the window
// manager changes _NET_ACTIVE_WINDOW, delivered the same way. Until the observation is dropped.
Observation observeActiveWindow(std::function<void(std::uint32_t)> changed);

// Whether a task bar or panel runs that can show window icons: a managed window of the dock type
// (_NET_WM_WINDOW_TYPE_DOCK in _NET_CLIENT_LIST). False without a window manager.
bool hasTaskBar();
// Calls `changed` through the main queue each time the window manager's list of windows changes
// (a task bar may have come or gone). Until the observation is dropped.
Observation observeClientList(std::function<void()> changed);
// The largest window icon the window manager asks for (the maximum of the root's WM_ICON_SIZE);
// none when it names no size.
std::optional<int> askedIconSize();
// Writes the window's _NET_WM_ICON as it is (width, height, then straight ARGB pixels, for each
// picture) without going through the toolkit's icon.
void setIconProperty(QWindow& window, const std::vector<std::uint32_t>& data);

}  // namespace ondrel::desktop
