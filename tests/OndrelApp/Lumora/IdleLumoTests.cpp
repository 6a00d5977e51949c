// The idle visualizer's rule on the virtual main queue over a simulated system: the user's last
// input, the two delays, other processes' inhibitors and the lock are the test's; the show and hide
// callbacks record what the shell would do; the player's state is a fake plugin's.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QWidget>

#include <algorithm>

#include "OndrelApp/Lumora/IdleLumo.h"
#include "support/QtTestApp.h"
#include "tests/OndrelApp/ShellTestSupport.h"

namespace ondrel::testing {
namespace {

using Notice = DesktopNotices::Notice;

class FakeNotices final : public DesktopNotices {
 public:
  std::vector<std::function<void(Notice)>> observers;
  bool reducesMotion() const override { return false; }
  void addObserver(std::function<void(Notice)> observer) override { observers.push_back(std::move(observer)); }
  void tell(Notice notice) {
    for (auto& observer : observers) observer(notice);
  }
};

class IdleLumoTest : public ControllerTest {
 protected:
  OffscreenApp app;
  std::shared_ptr<PreferencesStore> store = std::make_shared<PreferencesStore>(makeTempFolder("idle") / "prefs.json");
  std::shared_ptr<FakeNotices> notices = std::make_shared<FakeNotices>();
  std::shared_ptr<FakePluginSource> plugin = std::make_shared<FakePluginSource>();

  // The simulated system. Like the X server, it restarts its idle count when the saver's
  // suspension ends, although the user did nothing.
  double lastInput = 0;
  std::optional<double> releasedAt;
  std::optional<double> saver = 300, display = 600;
  bool othersAwake = false, locked = false;
  std::vector<bool> suspends;
  int activations = 0;
  // The shell.
  bool fullScreen = false, showSucceeds = true;
  int shows = 0, hides = 0;
  std::vector<std::string> order;  // "hide", "release", "activate" as they happen

  double now() const { return Clock::monotonicSeconds(); }

  std::shared_ptr<IdleLumo> make(bool enabled = true) {
    source->current = plugin;
    plugin->currentState = PlaybackState::playing;
    store->set("lumoWhenIdle", enabled);
    lastInput = now();
    IdleLumo::System system;
    system.now = [] { return Clock::monotonicSeconds(); };
    system.idleTime = [this] { return now() - std::max(lastInput, releasedAt.value_or(lastInput)); };
    system.screenSaverDelay = [this] { return saver; };
    system.displaySleepDelay = [this] { return display; };
    system.othersKeepDisplayAwake = [this] { return othersAwake; };
    system.isScreenLocked = [this] { return locked; };
    system.suspendScreenSaver = [this](bool on) {
      suspends.push_back(on);
      if (!on) {
        order.push_back("release");
        releasedAt = now();
      }
    };
    system.activateScreenSaver = [this] {
      ++activations;
      order.push_back("activate");
    };
    IdleLumo::Callbacks callbacks;
    callbacks.isFullScreen = [this] { return fullScreen; };
    callbacks.show = [this] {
      ++shows;
      fullScreen = showSucceeds;
      return showSucceeds;
    };
    callbacks.hide = [this] {
      ++hides;
      fullScreen = false;
      order.push_back("hide");
    };
    // A bus that is not connected: the display-awake inhibit is wanted but never granted.
    return IdleLumo::make(controller, Settings(*store), std::move(system), std::move(callbacks), notices,
                          QDBusConnection("idle-lumo-no-bus"));
  }
  void input() { lastInput = now(); }
  void setState(PlaybackState state) {
    plugin->currentState = state;
    source->announce(PlayerEvent::stateChanged(state));
  }
  // Advances in small steps until `condition` holds; the time it took, none when it never did.
  std::optional<double> until(const std::function<bool()>& condition, double limit) {
    const double start = now();
    while (now() - start < limit) {
      if (condition()) return now() - start;
      queue.advance(0.05);
    }
    return condition() ? std::optional<double>(now() - start) : std::nullopt;
  }
};

TEST_F(IdleLumoTest, ShowsAtTheSaverDelayAndEndsAtTheDisplayDelayLettingTheDisplaySleep) {
  auto idle = make();
  EXPECT_TRUE(idle->isArmed());
  EXPECT_TRUE(idle->isHoldingDisplay()) << "armed: the display is kept awake, the X saver suspended";
  EXPECT_EQ(suspends, (std::vector<bool>{true}));
  EXPECT_EQ(idle->pollingInterval(), 5.0);

  // The show starts at the first poll with 300 s of idleness: up to 5 s after the crossing.
  ASSERT_TRUE(until([&] { return idle->isShowing(); }, 310));
  const double idleAtShow = now() - lastInput;
  EXPECT_GE(idleAtShow, 300);
  EXPECT_LE(idleAtShow, 305.1);
  EXPECT_EQ(shows, 1);
  EXPECT_FALSE(idle->isArmed());
  EXPECT_TRUE(idle->isHoldingDisplay());
  EXPECT_TRUE(idle->isTakingInput());
  EXPECT_EQ(idle->pollingInterval(), 0.25);

  // It ends at the first poll with 600 s: the hold is released, then the X saver turns on.
  ASSERT_TRUE(until([&] { return !idle->isShowing(); }, 310));
  const double idleAtEnd = now() - lastInput;
  EXPECT_GE(idleAtEnd, 600);
  EXPECT_LE(idleAtEnd, 600.3);
  EXPECT_EQ(hides, 1);
  EXPECT_FALSE(idle->isHoldingDisplay());
  EXPECT_EQ(suspends, (std::vector<bool>{true, false}));
  EXPECT_EQ(order, (std::vector<std::string>{"hide", "release", "activate"}));
  EXPECT_EQ(idle->pollingInterval(), 5.0);
  // The release restarted the server's idle count; that is no activity: the display is not held
  // again for another whole delay.
  queue.advance(20);
  EXPECT_FALSE(idle->isArmed());
  EXPECT_FALSE(idle->isHoldingDisplay());
  EXPECT_EQ(suspends, (std::vector<bool>{true, false}));

  // No further show without new activity; the screens asleep stop everything.
  notices->tell(Notice::screensDidSleep);
  EXPECT_FALSE(idle->pollingInterval());
  queue.advance(900);
  EXPECT_EQ(shows, 1);
  EXPECT_EQ(activations, 1);
  // Back: the wake and the user's input arm it again; the next crossing shows.
  input();
  notices->tell(Notice::screensDidWake);
  EXPECT_TRUE(idle->isArmed());
  ASSERT_TRUE(until([&] { return idle->isShowing(); }, 310));
  EXPECT_EQ(shows, 2);
}

TEST_F(IdleLumoTest, DelaysThatLeaveNoRoomNeverShowAndHoldNothing) {
  const struct {
    std::optional<double> saver, display;
  } cases[] = {{300, 300}, {300, 200}, {std::nullopt, 600}, {300, std::nullopt}};
  for (const auto& c : cases) {
    saver = c.saver;
    display = c.display;
    shows = 0;
    suspends.clear();
    auto idle = make();
    queue.advance(1000);
    EXPECT_EQ(shows, 0) << saver.value_or(-1) << " " << display.value_or(-1);
    EXPECT_FALSE(idle->isHoldingDisplay());
    EXPECT_FALSE(idle->isArmed());
    EXPECT_TRUE(suspends.empty());
    EXPECT_EQ(idle->pollingInterval(), 5.0) << "waiting: still polled";
  }
}

TEST_F(IdleLumoTest, InputEndsTheShowAClickIsSwallowedAMoveIsNot) {
  auto idle = make();
  ASSERT_TRUE(until([&] { return idle->isShowing(); }, 310));

  // A click (through the application's filter, with its time stamp): the show ends, and the click
  // does not reach the window.
  QWidget target;
  struct Seen : QObject {
    int keys = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::KeyPress) ++keys;
      return false;
    }
  } seen;
  target.installEventFilter(&seen);
  auto press = [&](double at) {
    QKeyEvent key(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
    key.setTimestamp(static_cast<std::uint64_t>(at * 1000));
    QCoreApplication::sendEvent(&target, &key);
  };
  const double clickedAt = now();
  input();
  press(clickedAt);
  EXPECT_FALSE(idle->isShowing());
  EXPECT_EQ(hides, 1);
  EXPECT_EQ(seen.keys, 0);
  // Events stamped before the end are swallowed too; later ones pass.
  press(clickedAt - 0.1);
  EXPECT_EQ(seen.keys, 0);
  press(now() + 0.01);
  EXPECT_EQ(seen.keys, 1);
  EXPECT_TRUE(idle->takes(clickedAt - 0.5));
  EXPECT_FALSE(idle->takes(now() + 0.5));
  // The filter goes at the first poll more than 1 s after the end.
  queue.advance(5.1);
  EXPECT_FALSE(idle->isTakingInput());
  EXPECT_FALSE(idle->takes(clickedAt - 0.5));

  // A mouse move only resets the idle time: the next poll (within 0.25 s) ends the show.
  ASSERT_TRUE(until([&] { return idle->isShowing(); }, 310));
  input();
  const auto ended = until([&] { return !idle->isShowing(); }, 1);
  ASSERT_TRUE(ended);
  EXPECT_LE(*ended, 0.25 + 0.05 + 1e-6);
  EXPECT_EQ(hides, 2);
  EXPECT_EQ(activations, 0) << "the user is back: the display does not go to sleep";
  EXPECT_TRUE(idle->isArmed());
  EXPECT_TRUE(idle->isHoldingDisplay());
}

TEST_F(IdleLumoTest, CrossingsUsedUpWithoutAShow) {
  // Another process keeps the display awake, or our own view is already full screen, or show
  // fails: the crossing passes without a show and needs new activity.
  for (int which = 0; which < 3; ++which) {
    othersAwake = which == 0;
    fullScreen = which == 1;
    showSucceeds = which != 2;
    shows = 0;
    auto idle = make();
    queue.advance(320);
    EXPECT_FALSE(idle->isShowing()) << which;
    EXPECT_FALSE(idle->isArmed()) << which;
    EXPECT_FALSE(idle->isTakingInput()) << which;
    EXPECT_EQ(shows, which == 2 ? 1 : 0) << which;
    othersAwake = false;
    showSucceeds = true;
    fullScreen = false;
    queue.advance(200);
    EXPECT_EQ(shows, which == 2 ? 1 : 0) << "no second try without activity " << which;
    EXPECT_FALSE(idle->isHoldingDisplay()) << "not armed: nothing held " << which;
    input();
    queue.advance(5);
    EXPECT_TRUE(idle->isArmed()) << which;
  }
}

TEST_F(IdleLumoTest, SilenceLockSessionAndTheSwitch) {
  auto idle = make();
  ASSERT_TRUE(until([&] { return idle->isShowing(); }, 310));

  // Paused: for 10 s nothing changes, then the show ends and the display is let go.
  setState(PlaybackState::paused);
  queue.advance(9.5);
  EXPECT_TRUE(idle->isShowing());
  EXPECT_TRUE(idle->isHoldingDisplay());
  queue.advance(0.6);
  EXPECT_FALSE(idle->isShowing());
  EXPECT_FALSE(idle->isHoldingDisplay());
  EXPECT_FALSE(idle->pollingInterval()) << "quiet: nothing runs";
  EXPECT_EQ(activations, 0);

  // Music starting while the user is already idle beyond the saver delay does not show, although
  // the end of the show restarted the server's idle count.
  setState(PlaybackState::playing);
  queue.advance(400);
  EXPECT_EQ(shows, 1);
  EXPECT_FALSE(idle->isArmed());
  input();
  queue.advance(5);
  EXPECT_TRUE(idle->isArmed());

  // A locked screen: waiting, nothing held.
  locked = true;
  queue.advance(5);
  EXPECT_FALSE(idle->isArmed());
  EXPECT_FALSE(idle->isHoldingDisplay());
  locked = false;
  input();
  queue.advance(5);
  EXPECT_TRUE(idle->isHoldingDisplay());

  // Another session takes the seat: off; back: armed by new activity.
  notices->tell(Notice::sessionDidResignActive);
  EXPECT_FALSE(idle->isHoldingDisplay());
  EXPECT_FALSE(idle->pollingInterval());
  notices->tell(Notice::sessionDidBecomeActive);
  EXPECT_TRUE(idle->isHoldingDisplay());

  // The switch: stored, observers hear only of changes, off stops everything.
  std::vector<bool> heard;
  idle->addEnabledObserver([&](bool on) { heard.push_back(on); });
  idle->setEnabled(true);
  idle->setEnabled(false);
  idle->setEnabled(false);
  EXPECT_EQ(heard, (std::vector<bool>{false}));
  EXPECT_FALSE(store->boolValue("lumoWhenIdle"));
  EXPECT_FALSE(idle->isHoldingDisplay());
  EXPECT_FALSE(idle->pollingInterval());
  queue.advance(400);
  EXPECT_EQ(shows, 1);
  idle->setEnabled(true);
  EXPECT_TRUE(store->boolValue("lumoWhenIdle"));
  EXPECT_EQ(heard, (std::vector<bool>{false, true}));
}

TEST_F(IdleLumoTest, ScreensAsleepAndDismissEndTheShowAtOnce) {
  auto idle = make();
  ASSERT_TRUE(until([&] { return idle->isShowing(); }, 310));
  notices->tell(Notice::screensDidSleep);
  EXPECT_FALSE(idle->isShowing());
  EXPECT_EQ(hides, 1);
  EXPECT_FALSE(idle->isHoldingDisplay());
  notices->tell(Notice::screensDidWake);
  EXPECT_FALSE(idle->isShowing()) << "the wake re-evaluates; a new show needs activity";

  // The user is back a moment later (input in the very instant the suspension ended could not be
  // told from the server's own restart of its count).
  queue.advance(1);
  input();
  queue.advance(5);
  ASSERT_TRUE(until([&] { return idle->isShowing(); }, 310));
  idle->dismiss();
  EXPECT_FALSE(idle->isShowing());
  EXPECT_EQ(hides, 2);
  EXPECT_TRUE(idle->takes(now() - 0.01)) << "queued input before the end is swallowed";
  idle->dismiss();
  EXPECT_EQ(hides, 2) << "not showing: nothing";
  // The show's full screen left another way ends it at the next poll.
  queue.advance(1);
  input();
  queue.advance(5);
  ASSERT_TRUE(until([&] { return idle->isShowing(); }, 310));
  fullScreen = false;
  queue.advance(0.3);
  EXPECT_FALSE(idle->isShowing());
  EXPECT_EQ(hides, 3);
}

}  // namespace
}  // namespace ondrel::testing
