// Window levels and desktop behaviour as the player counts them, kept per top-level window and
// carried out on X11 (Platform/Desktop): level 3 (floating) or more keeps the window above normal
// windows; joining all desktops puts it on every desktop, and leaving them puts it on the current
// desktop. "All stages" is stored only. The record lives with the window; the X properties are
// written again before every show, since the window manager erases them when a window is hidden.
//
// Main thread only; nothing here throws.
#pragma once

#include <cstdint>
#include <optional>

class QWidget;

namespace ondrel {

namespace windowlevel {
inline constexpr int normal = 0;
inline constexpr int floating = 3;
}  // namespace windowlevel

struct WindowStacking {
  int level = windowlevel::normal;
  bool joinsAllDesktops = false;
  bool joinsAllStages = false;
  // A panel that floats by nature (a utility panel): it never drops below the floating level.
  bool floatingPanel = false;
  friend constexpr bool operator==(const WindowStacking&, const WindowStacking&) = default;
};

// The record of a top-level window; the default record when none was set.
WindowStacking stacking(const QWidget& window);
// Stores the record and makes the window follow it at once (mapped or not).
void setStacking(QWidget& window, const WindowStacking& stacking);

// Moves the window onto a desktop (0-based): at once when it is shown, else when it is next shown.
void moveToDesktopNumber(QWidget& window, std::uint32_t desktop);
// The desktop the window is on (desktop::allDesktops when on all); none when unknown.
std::optional<std::uint32_t> desktopOf(QWidget& window);

}  // namespace ondrel
