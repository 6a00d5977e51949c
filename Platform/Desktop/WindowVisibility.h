// Whether a top-level window can be seen on screen, for clocks that should run only then.
//
// The system's answer: the window is exposed (Qt's QWindow::isExposed: the window manager unmaps
// minimised windows and those of other desktops) and, on X11, the server has not reported it fully
// obscured (VisibilityNotify, which Qt does not select: prepare() adds it to the window's event
// mask before the window is first mapped). A compositing window manager never reports a window
// obscured, since every window draws off screen there; with one, only minimised, hidden and
// off-desktop windows count as invisible.
//
// Tests substitute their own WindowVisibility. Main thread only; nothing here throws.
#pragma once

#include <functional>
#include <memory>

class QWidget;

namespace ondrel {

class WindowVisibility {
 public:
  // Ends an observation when the last copy is dropped.
  using Observation = std::shared_ptr<void>;

  virtual ~WindowVisibility() = default;

  // Whether the top-level `window` is at least partly visible on screen.
  virtual bool isVisible(QWidget& window) = 0;
  // Calls `changed` on the main thread whenever the window's visibility may have changed, until
  // the observation is dropped. `changed` may drop observations, its own included.
  virtual Observation observe(QWidget& window, std::function<void()> changed) = 0;

  // The system's visibility (above). Lives as long as the application object.
  static WindowVisibility& system();
  // Asks for visibility reports on the top-level window's native window: at once when it exists,
  // else when Qt makes it (a hidden window gets none made for this). Call it before the window is
  // first shown; observe() calls it too.
  static void prepare(QWidget& window);
};

}  // namespace ondrel
