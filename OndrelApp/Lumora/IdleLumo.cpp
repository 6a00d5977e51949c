/*
 * Puts on a show in place of the screen saver while music plays or has played lately, between the
 * saver's delay and the display's sleep. update() takes the decisions; player changes, desktop
 * notices, the setting, a dismissal and a polling timer all lead to it. While the user is active
 * it arms itself and holds off the real saver, and once the idle time crosses the saver's delay it
 * starts the show and filters input. The first press, key or scroll goes through takes() to
 * dismiss(), and stop() withdraws everything when the show is not wanted.
 */
#include "OndrelApp/Lumora/IdleLumo.h"

#include <QCoreApplication>
#include <QEvent>
#include <QInputEvent>
#include <QObject>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "OndrelApp/Player/PlayerController.h"
#include "Platform/Desktop/DBus/LoginInhibitors.h"
#include "Platform/Desktop/DBus/SessionWatcher.h"
#include "Platform/Desktop/IdleProbes.h"
#include "Platform/Desktop/ScreenSaver.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Preferences.h"

namespace ondrel {

namespace {

// Hands the presses, keys and scrolls of every window to `takes` with the event's time; swallows
// those it takes. A key's shortcut check comes first, so it is swallowed there as well.
class InputFilter final : public QObject {
 public:
  InputFilter(std::function<bool(double)> takes, std::function<double()> now)
      : takes_(std::move(takes)), now_(std::move(now)) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
      case QEvent::KeyPress:
      case QEvent::Wheel:
      case QEvent::ShortcutOverride:
        break;
      default:
        return QObject::eventFilter(watched, event);
    }
    // The cast holds because all the types let through above are input events; a type added there
    // must be one as well.
    if (!takes_(timeOf(static_cast<const QInputEvent&>(*event)))) return false;
    event->accept();
    return true;
  }

 private:
  // The event's X time stamp is milliseconds of the monotonic clock, modulo 2^32: its age is the
  // difference from now in that ring. An event without one counts as now.
  double timeOf(const QInputEvent& event) const {
    const double now = now_();
    if (event.timestamp() == 0) return now;
    // With now at 100 ms in the ring and a stamp of 4294967196, just before the wrap, the
    // difference is 200 ms. Being signed, it turns a stamp slightly ahead of now into a small
    // negative age and not a huge one.
    const auto nowMs = static_cast<std::uint32_t>(static_cast<std::uint64_t>(now * 1000));
    const auto age = static_cast<std::int32_t>(nowMs - static_cast<std::uint32_t>(event.timestamp()));
    return now - age / 1000.0;
  }

  std::function<bool(double)> takes_;
  std::function<double()> now_;
};

}  // namespace

std::shared_ptr<IdleLumo> IdleLumo::make(std::shared_ptr<PlayerController> controller, Settings settings,
                                         System system, Callbacks callbacks, std::shared_ptr<DesktopNotices> notices,
                                         QDBusConnection bus) {
  std::shared_ptr<IdleLumo> idle(new IdleLumo(std::move(controller), settings, std::move(system),
                                              std::move(callbacks), std::move(notices), std::move(bus)));
  // Separate from the constructor because weak_from_this() yields nothing until a shared pointer
  // owns the object.
  idle->wire();
  return idle;
}

IdleLumo::IdleLumo(std::shared_ptr<PlayerController> controller, Settings settings, System system,
                   Callbacks callbacks, std::shared_ptr<DesktopNotices> notices, QDBusConnection bus)
    : controller_(std::move(controller)),
      settings_(settings),
      system_(std::move(system)),
      callbacks_(std::move(callbacks)),
      notices_(std::move(notices)),
      isEnabled_(settings_.defaults().boolValue("lumoWhenIdle")),
      displayAwake_("Lumora stands in for the screen saver while music plays", 10, std::move(bus)) {}

IdleLumo::~IdleLumo() {
  stopTakingInput();
  hold(false);
}

void IdleLumo::wire() {
  // The observers hold weak pointers, so they do not keep the object alive and do nothing once it
  // is gone.
  std::weak_ptr<IdleLumo> weak = weak_from_this();
  controller_->source().addObserver([weak](const PlayerEvent& event) {
    if (event.kind != PlayerEvent::Kind::stateChanged) return;
    if (auto self = weak.lock()) self->update();
  });
  if (notices_) {
    notices_->addObserver([weak](DesktopNotices::Notice notice) {
      if (auto self = weak.lock()) self->workspaceChanged(notice);
    });
  }
  update();
}

void IdleLumo::setEnabled(bool on) {
  // Observers hear of real changes only and already see the new value; the preference is written
  // and update() runs in either case.
  if (on != isEnabled_) {
    isEnabled_ = on;
    for (const auto& observer : enabledObservers_) observer(on);
  }
  settings_.defaults().set("lumoWhenIdle", on);
  update();
}

void IdleLumo::workspaceChanged(DesktopNotices::Notice notice) {
  switch (notice) {
    case DesktopNotices::Notice::screensDidSleep: displaysAsleep_ = true; break;
    case DesktopNotices::Notice::screensDidWake: displaysAsleep_ = false; break;
    case DesktopNotices::Notice::sessionDidResignActive: sessionInactive_ = true; break;
    case DesktopNotices::Notice::sessionDidBecomeActive: sessionInactive_ = false; break;
    case DesktopNotices::Notice::reduceMotionChanged: return;
  }
  update();
}

void IdleLumo::update() {
  const double t = system_.now();
  if (controller_->source().state() == PlaybackState::playing) playedAt_ = t;
  const bool quiet = !playedAt_ || t - *playedAt_ >= quietSeconds;
  const bool wanted = isEnabled_ && !quiet && !displaysAsleep_ && !sessionInactive_;
  // The filter outlives the show by about a second, so that takes() can still swallow input
  // stamped before the end.
  if (!isShowing_ && endedAt_ && t - *endedAt_ > 1) stopTakingInput();
  if (!wanted) {
    stop();
    return schedule(false);
  }
  // The timer stays on here, so a later update finds the lock gone.
  if (system_.isScreenLocked()) {
    stop();
    return schedule(true);
  }
  // While showing, delays read less than 5 s ago still hold; otherwise they are read afresh.
  if (!(isShowing_ && delays_ && t - delays_->readAt < 5))
    delays_ = Delays{system_.screenSaverDelay(), system_.displaySleepDelay(), t};
  // The show needs a span between the two delays: 300 s and 600 s leave room from 300 to 600,
  // while 600 and 600 leave none.
  if (!delays_->saver || !delays_->display || *delays_->display <= *delays_->saver) {
    stop();
    return schedule(true);
  }
  const double saver = *delays_->saver, display = *delays_->display;
  const double idle = idleTime();
  // Arming needs an idle time below the saver's delay, so a show never starts for a user who was
  // already idle longer than that.
  if (saver > idle) armed_ = true;

  bool displaySleeps = false;
  if (isShowing_) {
    if (saver > idle || idle >= display || !callbacks_.isFullScreen()) {
      // Cleared before hide(), so that a dismiss() called from there returns at once.
      isShowing_ = false;
      endedAt_ = system_.now();
      displaySleeps = idle >= display;
      callbacks_.hide();
    } else {
      hold(display > idle);
      return schedule(true);
    }
  }
  // The saver's delay has just been crossed after a time of activity: the crossing is used up,
  // whether or not the show can start.
  if (display > idle && armed_ && idle >= saver) {
    armed_ = false;
    if (!callbacks_.isFullScreen() && !system_.othersKeepDisplayAwake()) {
      isShowing_ = callbacks_.show();
      if (isShowing_ && !inputFilter_) takeInput();
    }
  }
  // The hold begins while armed, as the real saver is due at the same moment as the show. If the
  // crossing passes without a show, neither flag is set and the saver is released.
  hold((isShowing_ || armed_) && display > idle);
  schedule(true);
  // The display's time to sleep: the saver, no longer suspended, starts now rather than one full
  // delay after the suspension ended.
  if (displaySleeps) system_.activateScreenSaver();
}

void IdleLumo::dismiss() {
  if (!isShowing_) return;
  isShowing_ = false;
  endedAt_ = system_.now();
  callbacks_.hide();
  update();
}

// Swallows the event that ends the show and those stamped no later than the end. After an end at
// 100.0 a key stamped 99.9 is still taken, while one at 100.2 passes.
bool IdleLumo::takes(double time) {
  if (isShowing_) {
    dismiss();
    return true;
  }
  return time <= endedAt_.value_or(0);
}

std::optional<double> IdleLumo::pollingInterval() const {
  if (!timer_.isActive()) return std::nullopt;
  return timerInterval_;
}

void IdleLumo::stop() {
  armed_ = false;
  hold(false);
  if (isShowing_) {
    isShowing_ = false;
    endedAt_ = system_.now();
    callbacks_.hide();
  }
}

void IdleLumo::schedule(bool on) {
  if (!on) {
    timer_.cancel();
    return;
  }
  const double interval = isShowing_ ? showingPollInterval : pollInterval;
  // A running timer with the right interval is left alone; restarting it at each update would keep
  // putting off its next tick.
  if (timer_.isActive() && timerInterval_ == interval) return;
  std::weak_ptr<IdleLumo> weak = weak_from_this();
  timerInterval_ = interval;
  timer_ = MainQueue::shared().repeat(interval, [weak] {
    if (auto self = weak.lock()) self->update();
  });
}

void IdleLumo::hold(bool on) {
  if (on == displayAwake_.isWanted()) return;
  displayAwake_.hold(on);
  if (!system_.suspendScreenSaver) return;
  // Recorded before the suspension ends, because the idle count restarts then.
  if (!on) released_ = Release{system_.now(), idleTime()};
  system_.suspendScreenSaver(on);
}

double IdleLumo::idleTime() {
  // The server's idle count restarts when our suspension ends. As long as its count is no shorter
  // than the time since then (within the probes' own rounding), nobody has touched anything since:
  // the user's idle time is the one before the release plus that time.
  constexpr double tolerance = 0.5;
  const double reported = system_.idleTime();
  if (!released_) return reported;
  // Released at 1000 with 300 s idle, a report of 10 at 1010 means no activity and gives 310. A
  // report of 2 means that the user was active, so it is returned as it is and the release is
  // forgotten.
  const double since = system_.now() - released_->at;
  if (reported + tolerance < since) {
    released_.reset();
    return reported;
  }
  return std::max(reported, released_->idle + std::max(0.0, since));
}

void IdleLumo::takeInput() {
  QCoreApplication* application = QCoreApplication::instance();
  if (!application) return;
  std::weak_ptr<IdleLumo> weak = weak_from_this();
  inputFilter_ = std::make_unique<InputFilter>(
      [weak](double time) {
        auto self = weak.lock();
        return self && self->takes(time);
      },
      system_.now);
  application->installEventFilter(inputFilter_.get());
}

// The filter is taken off the application before it is destroyed. Forgetting the end time makes
// takes() let later events pass.
void IdleLumo::stopTakingInput() {
  if (inputFilter_) {
    if (QCoreApplication* application = QCoreApplication::instance())
      application->removeEventFilter(inputFilter_.get());
    inputFilter_.reset();
  }
  endedAt_.reset();
}

IdleLumo::System IdleLumo::System::live() {
  struct Live {
    std::unique_ptr<SessionWatcher> session;
    std::optional<desktop::ScreenSaverSuspension> suspension;
    std::optional<double> testDisplaySleep;
  };
  // Shared by the functions below, so the watcher and the suspension live as long as any copy of
  // those that capture it.
  auto live = std::make_shared<Live>();
  live->session = std::make_unique<SessionWatcher>(QDBusConnection::systemBus(), nullptr);
  if (const char* seconds = std::getenv("ONDREL_TEST_DISPLAY_SLEEP"); seconds && *seconds) {
    char* end = nullptr;
    const double value = std::strtod(seconds, &end);
    // The whole text must be a positive number: "90" is used, while "90s" and "0" are ignored.
    if (end && *end == '\0' && value > 0) live->testDisplaySleep = value;
  }
  System system;
  system.now = [] { return Clock::monotonicSeconds(); };
  // Without a reading the user counts as active, so no show starts.
  system.idleTime = [] { return desktop::idleSeconds().value_or(0); };
  system.screenSaverDelay = [] { return desktop::screenSaverTimeout(); };
  system.displaySleepDelay = [live]() -> std::optional<double> {
    if (live->testDisplaySleep) return live->testDisplaySleep;
    return desktop::displaySleepTimeout();
  };
  system.othersKeepDisplayAwake = [] { return othersBlockIdle(QDBusConnection::systemBus()); };
  system.isScreenLocked = [live] { return live->session->isLocked(); };
  system.suspendScreenSaver = [live](bool on) {
    // The suspension lasts as an object: turning it on twice keeps the first one, and turning it
    // off destroys it.
    if (!on)
      live->suspension.reset();
    else if (!live->suspension)
      live->suspension.emplace();
  };
  system.activateScreenSaver = [] { desktop::activateScreenSaver(); };
  return system;
}

}  // namespace ondrel
