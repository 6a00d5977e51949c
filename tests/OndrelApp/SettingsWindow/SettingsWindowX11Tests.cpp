// The settings window of the real delegate under Xvfb + openbox: opened with its key from the
// player's windows, sized by its form, placed and stacked like the player, and kept when closed.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGuiApplication>
#include <QScreen>

#include <regex>
#include <string>

#include "OndrelApp/DockIcon/DockIcon.h"
#include "OndrelApp/SettingsWindow/SettingsWindow.h"
#include "OndrelApp/TrackCard/DesktopTrackCard.h"
#include "OndrelApp/Windows/SkinWindow.h"
#include "tests/OndrelApp/AppTestSupport.h"
#include "tests/support/XSession.h"

namespace ondrel {
namespace {

class SettingsWindowX11Test : public testing::AppTest {
 protected:
  SettingsWindowX11Test() : AppTest(false) {
    if (x.ok()) x.application();
  }
  // The delegate's windows go before the session's application.
  ~SettingsWindowX11Test() override {
    if (delegate) quit();
  }
  bool waitFor(const std::function<bool()>& condition) {
    return x.waitFor([&] {
      queue.runUntilIdle();
      return condition();
    });
  }
  // The visible window titled "Ondrel Settings"; 0 when none.
  unsigned long settingsWindow() const {
    const std::string found = x.output("xdotool search --onlyvisible --name '^Ondrel Settings$'");
    return found.empty() ? 0 : std::stoul(found);
  }
  // WM_NORMAL_HINTS' program-specified minimum and maximum sizes, as "WxH".
  std::pair<std::string, std::string> sizeHints(unsigned long id) const {
    const std::string hints = x.xprop(id, "WM_NORMAL_HINTS");
    std::smatch min, max;
    std::regex_search(hints, min, std::regex("minimum size: (\\d+) by (\\d+)"));
    std::regex_search(hints, max, std::regex("maximum size: (\\d+) by (\\d+)"));
    return {min.empty() ? "" : min[1].str() + "x" + min[2].str(), max.empty() ? "" : max[1].str() + "x" + max[2].str()};
  }
  static unsigned long idOf(const QWidget& window) { return static_cast<unsigned long>(window.winId()); }

  testing::XSession x;
};

TEST_F(SettingsWindowX11Test, CtrlCommaShowsOneWindowBesideThePlayerThatClosingOnlyHides) {
  ONDREL_REQUIRE_X(x);
  launch();
  const unsigned long main = idOf(*delegate->mainWindow());
  ASSERT_TRUE(waitFor([&] { return x.activeWindow() == main; }));
  EXPECT_EQ(settingsWindow(), 0u);

  ASSERT_EQ(x.run("xdotool key ctrl+comma"), 0);
  unsigned long id = 0;
  ASSERT_TRUE(waitFor([&] { return (id = settingsWindow()) != 0; }));
  QWidget& settings = delegate->settingsWindow().window();
  EXPECT_EQ(id, idOf(settings));
  EXPECT_TRUE(waitFor([&] { return x.activeWindow() == id; }));
  const testing::XWindowGeometry shown = x.geometry(id);
  EXPECT_EQ(shown.width, 460);
  const auto [minimum, maximum] = sizeHints(id);
  EXPECT_EQ(minimum, "460x" + std::to_string(shown.height));
  EXPECT_EQ(maximum, minimum) << "not resizable";
  // Centred on the screen; the window manager's frame may shift it by its border and title.
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_LE(std::abs(shown.x + shown.width / 2 - screen.center().x()), 8) << shown.x;
  EXPECT_LE(std::abs(shown.y + shown.height / 2 - screen.center().y()), 30) << shown.y;

  // It takes the player's level (a change of level may give the window a new X window).
  EXPECT_FALSE(x.isAbove(id));
  ASSERT_TRUE(send("toggleAlwaysOnTop:"));
  EXPECT_TRUE(waitFor([&] { return x.isAbove(idOf(settings)); }));
  ASSERT_TRUE(send("toggleAlwaysOnTop:"));
  EXPECT_TRUE(waitFor([&] { return !x.isAbove(idOf(settings)); }));

  // A switch changed here, then the window closed by the window manager: only hidden.
  QCheckBox* trackCard = nullptr;
  for (QCheckBox* box : settings.findChildren<QCheckBox*>())
    if (box->text() == "Show each new track on the desktop") trackCard = box;
  ASSERT_TRUE(trackCard);
  trackCard->click();
  EXPECT_FALSE(delegate->desktopTrackCard()->isEnabled());
  // "Screen Saver" switches Lumora's stand-in, and follows changes made elsewhere.
  QCheckBox* standIn = nullptr;
  for (QCheckBox* box : settings.findChildren<QCheckBox*>())
    if (box->text() == "Show Lumora instead of the screen saver") standIn = box;
  ASSERT_TRUE(standIn);
  EXPECT_FALSE(standIn->isChecked());
  standIn->click();
  EXPECT_TRUE(delegate->idleLumo()->isEnabled());
  EXPECT_TRUE(store->boolValue("lumoWhenIdle"));
  delegate->idleLumo()->setEnabled(false);
  EXPECT_FALSE(standIn->isChecked());
  EXPECT_FALSE(store->boolValue("lumoWhenIdle"));
  ASSERT_TRUE(waitFor([&] { return x.geometry(idOf(settings)).viewable; }));
  const testing::XWindowGeometry before = x.geometry(idOf(settings));
  ASSERT_EQ(x.run("wmctrl -i -c " + std::to_string(idOf(settings))), 0);
  ASSERT_TRUE(waitFor([&] { return !settings.isVisible() && settingsWindow() == 0; }));

  // The player moves to desktop 1; from the playlist window the key brings back the same window,
  // at the same place, on that desktop, with the switch still off.
  const unsigned long playlist = idOf(*delegate->playlistWindow());
  for (unsigned long window : {main, playlist, idOf(*delegate->equalizerWindow())})
    ASSERT_EQ(x.run("wmctrl -i -r " + std::to_string(window) + " -t 1"), 0);
  ASSERT_EQ(x.run("wmctrl -s 1"), 0);
  ASSERT_TRUE(waitFor([&] { return x.currentDesktop() == 1 && x.desktop(main) == 1; }));
  ASSERT_EQ(x.run("xdotool windowactivate --sync " + std::to_string(playlist) + " key ctrl+comma"), 0);
  ASSERT_TRUE(waitFor([&] { return settingsWindow() != 0 && settingsWindow() == idOf(settings); }));
  EXPECT_EQ(&delegate->settingsWindow().window(), &settings);
  id = idOf(settings);
  EXPECT_TRUE(waitFor([&] { return x.activeWindow() == id; }));
  EXPECT_EQ(x.desktop(id), 1);
  const testing::XWindowGeometry again = x.geometry(id);
  EXPECT_EQ(again.x, before.x);
  EXPECT_EQ(again.y, before.y);
  EXPECT_FALSE(trackCard->isChecked());
  ASSERT_EQ(x.run("wmctrl -s 0"), 0);
}

}  // namespace
}  // namespace ondrel
