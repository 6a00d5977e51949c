// The X server's own screen saver (MIT-SCREEN-SAVER, through xcb-screensaver): a session without a
// desktop screen-saver service blanks through it. While a ScreenSaverSuspension lives, this client
// asks the server to suspend it; the server counts each client's requests, so suspensions of
// several owners nest, and the server resumes the saver by itself when the connection closes.
//
// Main thread only. Without an X11 connection or the extension it does nothing. Nothing here
// throws but std::bad_alloc.
#pragma once

namespace ondrel::desktop {

class ScreenSaverSuspension {
 public:
  ScreenSaverSuspension();
  ~ScreenSaverSuspension();
  ScreenSaverSuspension(const ScreenSaverSuspension&) = delete;
  ScreenSaverSuspension& operator=(const ScreenSaverSuspension&) = delete;

  // Whether the request reached a server that has the extension.
  bool isSuspending() const noexcept { return suspending_; }

 private:
  bool suspending_ = false;
};

}  // namespace ondrel::desktop
