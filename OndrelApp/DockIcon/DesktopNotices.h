// What the desktop tells the animated icons and the idle visualizer: the screens went to sleep or
// woke (the X screen saver turned on or off), this user's session stopped or became active (logind),
// and whether the desktop asks for reduced motion (its animations switched off).
//
// Threads: main thread only; observers are called there and never removed.
#pragma once

#include <functional>
#include <memory>

namespace ondrel {

class DesktopNotices {
 public:
  enum class Notice {
    screensDidSleep,
    screensDidWake,
    sessionDidResignActive,
    sessionDidBecomeActive,
    reduceMotionChanged,
  };
  virtual ~DesktopNotices() = default;
  // True while the desktop asks for reduced motion.
  virtual bool reducesMotion() const = 0;
  virtual void addObserver(std::function<void(Notice)> observer) = 0;

  // The desktop's own probes: the X screen saver, logind's session on the system bus and the
  // settings portal on the session bus, started at the first question or observer. A probe that
  // cannot start tells nothing (motion allowed).
  static std::shared_ptr<DesktopNotices> live();
};

}  // namespace ondrel
