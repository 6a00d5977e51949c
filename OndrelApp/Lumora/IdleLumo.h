// Lumora in place of the screen saver (the idle show). When the user has been away from keyboard
// and mouse for the screen saver's delay, music plays (or played within the last 10 s) and nothing
// else is full screen, it asks the shell to put the visualizer full screen on every screen; the
// first click, key or scroll ends the show (and is swallowed), as do a mouse move (at the next
// poll), the display-sleep delay and 10 s of silence. A new show needs new activity first.
//
// While armed (the user was active within the saver delay) and while showing, it keeps the display
// awake and suspends the X server's own saver, which would otherwise blank the screen at the very
// delay it follows. A show ended by the display-sleep delay lets go of both and then turns the X
// saver on, so that the display sleeps as the user set it (releasing the suspension restarts the
// server's idle count); the screens-asleep notice then keeps it quiet until the user is back. That
// restart is no activity of the user's: the rule goes on counting from the idle time before it
// until the server reports input after the release.
//
// It stands in only where the X server's saver and DPMS timeouts are what blanks the screen: with
// either of them off, or the display sleeping no later than the saver starts, it never shows.
//
// The switch is stored under "lumoWhenIdle". Times are seconds of the monotonic clock, the clock of
// the X server's event time stamps. Main thread only: the poll (every 5 s, 0.25 s while showing),
// the player's events, the desktop's notices and the input filter. Callbacks hold it weakly.
// Nothing throws but std::bad_alloc.
#pragma once

#include <QtDBus/QDBusConnection>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "OndrelApp/DockIcon/DesktopNotices.h"
#include "OndrelApp/FullScreen/DisplayAwake.h"
#include "OndrelApp/Player/Settings.h"
#include "Platform/Foundation/MainQueue.h"

class QObject;

namespace ondrel {

class PlayerController;

class IdleLumo : public std::enable_shared_from_this<IdleLumo> {
 public:
  // The probes of the system the rule runs against; tests give a simulated one.
  struct System {
    // Seconds of the monotonic clock.
    std::function<double()> now;
    // Seconds since the last input event of any kind.
    std::function<double()> idleTime;
    // The X saver's timeout; none when it is off.
    std::function<std::optional<double>()> screenSaverDelay;
    // The display's sleep timeout; none when it never sleeps or cannot be read.
    std::function<std::optional<double>()> displaySleepDelay;
    // Another process keeps the session from idling (logind's "idle" block inhibitors).
    std::function<bool()> othersKeepDisplayAwake;
    // The login session's screen is locked (logind's LockedHint).
    std::function<bool()> isScreenLocked;
    // Suspends (true) or resumes (false) the X server's own saver.
    std::function<void(bool)> suspendScreenSaver;
    // Turns the X saver on now.
    std::function<void()> activateScreenSaver;

    // This desktop's probes: the X server's idle time, saver timeout and DPMS timeouts (the
    // display-sleep delay is ONDREL_TEST_DISPLAY_SLEEP seconds instead when that is set, for tests:
    // headless X servers have no DPMS) and logind on the system bus. Needs the application object.
    static System live();
  };

  struct Callbacks {
    // True while the visualizer or another of our views is full screen.
    std::function<bool()> isFullScreen;
    // Puts the visualizer full screen in front of everything; true when it did.
    std::function<bool()> show;
    // Ends the show and restores what show changed.
    std::function<void()> hide;
  };

  static constexpr double quietSeconds = 10;
  static constexpr double pollInterval = 5;
  static constexpr double showingPollInterval = 0.25;

  // Reads "lumoWhenIdle", follows the source's state changes and the notices (may be null), and
  // evaluates the rule once. `bus`: where the display-awake inhibit is asked for.
  static std::shared_ptr<IdleLumo> make(std::shared_ptr<PlayerController> controller, Settings settings,
                                        System system, Callbacks callbacks, std::shared_ptr<DesktopNotices> notices,
                                        QDBusConnection bus = QDBusConnection::sessionBus());
  ~IdleLumo();
  IdleLumo(const IdleLumo&) = delete;
  IdleLumo& operator=(const IdleLumo&) = delete;

  bool isEnabled() const noexcept { return isEnabled_; }
  // The switch: the flag (observers hear of a change), "lumoWhenIdle", then the rule.
  void setEnabled(bool on);
  void addEnabledObserver(std::function<void(bool)> observer) { enabledObservers_.push_back(std::move(observer)); }

  // Evaluates the rule now.
  void update();
  // True while the visualizer stands in.
  bool isShowing() const noexcept { return isShowing_; }
  // Ends a show (the shell: the application lost the focus, termination); then the rule runs.
  // Nothing when not showing.
  void dismiss();
  // An input event at `time` (seconds of now's clock): true when it must be swallowed, because it
  // ends the show or was queued before the show ended.
  bool takes(double time);

  // Test seams.
  bool isArmed() const noexcept { return armed_; }
  bool isHoldingDisplay() const noexcept { return displayAwake_.isWanted(); }
  // The poll's interval; none while no poll runs.
  std::optional<double> pollingInterval() const;
  bool isTakingInput() const noexcept { return inputFilter_ != nullptr; }

 private:
  IdleLumo(std::shared_ptr<PlayerController> controller, Settings settings, System system, Callbacks callbacks,
           std::shared_ptr<DesktopNotices> notices, QDBusConnection bus);
  void wire();
  void stop();
  void schedule(bool on);
  void hold(bool on);
  void takeInput();
  void stopTakingInput();
  void workspaceChanged(DesktopNotices::Notice notice);
  // The user's idle time: the system's, carried across our own release of the saver suspension,
  // which the X server counts as activity.
  double idleTime();

  struct Delays {
    std::optional<double> saver;
    std::optional<double> display;
    double readAt = 0;
  };

  std::shared_ptr<PlayerController> controller_;
  Settings settings_;
  System system_;
  Callbacks callbacks_;
  std::shared_ptr<DesktopNotices> notices_;
  bool isEnabled_;
  DisplayAwake displayAwake_;
  ScopedTimer timer_;
  double timerInterval_ = 0;
  bool displaysAsleep_ = false;
  bool sessionInactive_ = false;
  bool isShowing_ = false;
  bool armed_ = true;
  std::optional<double> playedAt_;
  std::optional<Delays> delays_;
  std::unique_ptr<QObject> inputFilter_;
  std::optional<double> endedAt_;
  // When this instance last released the saver suspension, and the idle time just before it;
  // none once real input has followed.
  struct Release {
    double at = 0;
    double idle = 0;
  };
  std::optional<Release> released_;
  std::vector<std::function<void(bool)>> enabledObservers_;
};

}  // namespace ondrel
