// The application delegate's real windows under Xvfb + openbox: another X client taking the focus
// saves the settings at once; the repeat button's menu marks the current mode.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>

#include "OndrelApp/Windows/SkinWindow.h"
#include "tests/OndrelApp/AppTestSupport.h"
#include "tests/support/XSession.h"

namespace ondrel {
namespace {

class AppX11Test : public testing::AppTest {
 protected:
  AppX11Test() : AppTest(false) {
    if (x.ok()) x.application();
  }
  // The delegate's windows go before the session's application.
  ~AppX11Test() override {
    if (delegate) quit();
  }
  testing::XSession x;
};

TEST_F(AppX11Test, AnotherClientTakingTheFocusSavesTheSettingsAtOnce) {
  ONDREL_REQUIRE_X(x);
  launch();
  const unsigned long main = static_cast<unsigned long>(delegate->mainWindow()->winId());
  ASSERT_TRUE(x.waitFor([&] { return x.activeWindow() == main; }));
  player->setVolume(0.3f);
  const std::uint64_t before = store->writeCount();
  pid_t other = testing::xsession_detail::start({"xmessage", "-center", "another client"}, {});
  EXPECT_TRUE(x.waitFor([&] { return x.activeWindow() != main && x.activeWindow() != 0; }));
  EXPECT_TRUE(x.waitFor([&] { return store->writeCount() > before; }));
  EXPECT_DOUBLE_EQ(store->doubleValue("volume"), double(0.3f));
  testing::xsession_detail::stop(other);
}

// A right click on the repeat button opens its three items with the current mode checked.
TEST_F(AppX11Test, TheRepeatButtonsMenuChecksTheCurrentMode) {
  ONDREL_REQUIRE_X(x);
  launch();
  const unsigned long main = static_cast<unsigned long>(delegate->mainWindow()->winId());
  ASSERT_TRUE(x.waitFor([&] { return x.activeWindow() == main; }));
  const testing::XWindowGeometry at = x.geometry(main);
  const std::string button = std::to_string(at.x + 215) + " " + std::to_string(at.y + 95);
  for (Playlist::RepeatMode mode : Playlist::allRepeatModes) {
    SCOPED_TRACE(static_cast<int>(mode));
    playback().setRepeatMode(mode);
    ASSERT_EQ(x.run("xdotool mousemove " + button + " click 3"), 0);
    QMenu* menu = nullptr;
    ASSERT_TRUE(x.waitFor([&] {
      menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      return menu && menu->isVisible();
    }));
    ASSERT_EQ(menu->actions().size(), 3);
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(menu->actions()[i]->isChecked(), i == static_cast<int>(mode)) << menu->actions()[i]->text().toStdString();
    menu->close();
    ASSERT_TRUE(x.waitFor([&] { return QApplication::activePopupWidget() == nullptr; }));
  }
}

}  // namespace
}  // namespace ondrel
