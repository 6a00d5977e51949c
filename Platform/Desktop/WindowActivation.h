// Activating another client's window by its X id (the application that was in front before ours
// took the screen), through the window manager as a pager asks (_NET_ACTIVE_WINDOW). Implemented
// with the EWMH layer in X11Desktop.cpp.
//
// Main thread only. Without an X11 connection, or for the id 0, nothing happens. Never throws.
#pragma once

#include <cstdint>

namespace ondrel::desktop {

void requestActivation(std::uint32_t window);

}  // namespace ondrel::desktop
