// Lumora standing in for the screen saver on the real delegate under Xvfb + openbox: the idle
// visualizer over simulated idle probes (the rest is real: the view, its full-screen host, the
// window manager's focus, xmessage as the other application) shows and ends the stand-in; the
// window comes back as it was, and the focus goes back to the application that had it, unless
// another one took it meanwhile.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QWidget>

#include <algorithm>
#include <sstream>

#include "OndrelApp/Lumora/LumoView.h"
#include "OndrelApp/Windows/SkinWindow.h"
#include "OndrelApp/Windows/GenWindow.h"
#include "tests/OndrelApp/AppTestSupport.h"
#include "tests/support/XSession.h"

namespace ondrel {
namespace {

class LumoraStandInTest : public testing::AppTest {
 protected:
  LumoraStandInTest() : AppTest(false) {
    LumoRenderer::prepareApplication();
    if (x.ok()) x.application();
    IdleLumo::System system;
    system.now = [] { return Clock::monotonicSeconds(); };
    system.idleTime = [this] { return idle; };
    system.screenSaverDelay = [] { return std::optional<double>(3); };
    system.displaySleepDelay = [] { return std::optional<double>(100); };
    system.othersKeepDisplayAwake = [] { return false; };
    system.isScreenLocked = [] { return false; };
    system.suspendScreenSaver = [](bool) {};
    system.activateScreenSaver = [] {};
    idleSystem = system;
  }
  ~LumoraStandInTest() override {
    if (delegate) quit();
    for (pid_t& pid : others) testing::xsession_detail::stop(pid);
  }

  // Another application's window in front; its X id.
  unsigned long startOther(const std::string& text) {
    others.push_back(testing::xsession_detail::start({"xmessage", "-center", text}, {}));
    unsigned long id = 0;
    x.waitFor([&] {
      const std::string ids = x.output("xdotool search --onlyvisible --name '^xmessage$'");
      std::istringstream list(ids);
      for (unsigned long candidate; list >> candidate;)
        if (candidate != lastOther && x.activeWindow() == candidate) id = candidate;
      return id != 0;
    });
    lastOther = id;
    return id;
  }
  bool ourApplicationIsActive() const { return QGuiApplication::applicationState() == Qt::ApplicationActive; }
  // The user goes away until the idle visualizer shows (its poll runs every 5 s).
  bool goAway() {
    idle = 0;
    queue.advance(5);
    idle = 10;
    queue.advance(5);
    return delegate->idleLumo()->isShowing();
  }

  testing::XSession x;
  double idle = 0;
  std::vector<pid_t> others;
  unsigned long lastOther = 0;
};

TEST_F(LumoraStandInTest, StandingInAndEndingRestoreTheWindowAndTheFocus) {
  ONDREL_REQUIRE_X(x);
  launch();
  delegate->idleLumo()->setEnabled(true);
  const unsigned long main = static_cast<unsigned long>(delegate->mainWindow()->winId());
  testing::run(queue, playback().replace({file("long.wav")}, true));
  ASSERT_EQ(player->state(), PlaybackState::playing);

  const struct {
    const char* name;
    bool lumoOpen;
    bool otherInFront;
  } cases[] = {
      {"window closed, another application in front", false, true},
      {"window open, another application in front", true, true},
      {"window closed, this application in front", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    delegate->setLumoShown(c.lumoOpen);
    unsigned long other = 0;
    if (c.otherInFront) {
      other = startOther(c.name);
      ASSERT_NE(other, 0u);
      ASSERT_TRUE(x.waitFor([&] { return !ourApplicationIsActive(); }));
    } else {
      ASSERT_EQ(x.run("xdotool windowactivate --sync " + std::to_string(main)), 0);
      ASSERT_TRUE(x.waitFor([&] { return ourApplicationIsActive(); }));
    }

    ASSERT_TRUE(goAway());
    LumoView* view = delegate->lumoView();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(delegate->isStandingIn());
    EXPECT_TRUE(view->isFullScreen());
    EXPECT_TRUE(delegate->lumo()->shown);
    QWidget* host = view->fullScreenHost().window();
    ASSERT_NE(host, nullptr);
    const unsigned long hostId = static_cast<unsigned long>(host->winId());
    EXPECT_TRUE(x.waitFor([&] { return x.activeWindow() == hostId && ourApplicationIsActive(); }));
    EXPECT_NE(x.xprop(hostId, "_NET_WM_STATE").find("_NET_WM_STATE_FULLSCREEN"), std::string::npos);
    // The check a second later finds the application active: the show goes on.
    queue.advance(1.1);
    EXPECT_TRUE(delegate->idleLumo()->isShowing());

    // The user is back: full screen ends, the window is as it was, the other application has the
    // focus again.
    idle = 0;
    queue.advance(0.3);
    EXPECT_FALSE(delegate->idleLumo()->isShowing());
    EXPECT_FALSE(delegate->isStandingIn());
    EXPECT_FALSE(view->isFullScreen());
    EXPECT_EQ(delegate->lumo()->shown, c.lumoOpen);
    EXPECT_TRUE(x.waitFor([&] { return delegate->lumoWindow()->isVisible() == c.lumoOpen; }));
    if (c.otherInFront)
      EXPECT_TRUE(x.waitFor([&] { return x.activeWindow() == other; }));
    else
      EXPECT_TRUE(x.waitFor([&] { return ourApplicationIsActive(); }));
    EXPECT_EQ(view->window(), delegate->lumoWindow());
  }

  // Another application taking the focus during the stand-in ends it within a second and keeps
  // the focus; the application in front before is not brought back.
  delegate->setLumoShown(false);
  const unsigned long before = startOther("in front before");
  ASSERT_NE(before, 0u);
  ASSERT_TRUE(goAway());
  EXPECT_TRUE(x.waitFor([&] { return ourApplicationIsActive(); }));
  const unsigned long taker = startOther("takes the focus");
  ASSERT_NE(taker, 0u);
  EXPECT_TRUE(x.waitFor([&] {
    queue.advance(0.05);
    return !delegate->isStandingIn();
  }, 3));
  EXPECT_FALSE(delegate->idleLumo()->isShowing());
  EXPECT_FALSE(delegate->lumoView()->isFullScreen());
  EXPECT_FALSE(delegate->lumo()->shown);
  x.waitFor([] { return false; }, 0.5);
  EXPECT_EQ(x.activeWindow(), taker);

  // Termination ends a stand-in.
  idle = 0;
  queue.advance(5);
  ASSERT_TRUE(goAway());
  delegate->applicationWillTerminate();
  EXPECT_FALSE(delegate->isStandingIn());
  EXPECT_FALSE(delegate->lumoView()->isFullScreen());
  const auto step = std::find(steps.begin(), steps.end(), "end 3");
  EXPECT_NE(step, steps.end());
}

}  // namespace
}  // namespace ondrel
