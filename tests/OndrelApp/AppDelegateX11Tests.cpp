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
  MainWindow* window = delegate->mainWindow();
  const unsigned long main = static_cast<unsigned long>(window->winId());
  ASSERT_TRUE(x.waitFor([&] { return x.activeWindow() == main && x.geometry(main).viewable; }));
  // The screen point of a skin point of the main window, from where X has the window.
  auto screen = [&](int sx, int sy) {
    const testing::XWindowGeometry at = x.geometry(main);
    const int scale = static_cast<int>(window->scale());
    const QPoint point = QPoint(at.x, at.y) + window->contentView()->mapTo(window, QPoint(sx, sy) * scale);
    return std::to_string(point.x()) + " " + std::to_string(point.y());
  };
  // The shown menu: a visible top-level QMenu.
  auto shownMenu = []() -> QMenu* {
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (auto* menu = qobject_cast<QMenu*>(widget); menu && menu->isVisible()) return menu;
    return nullptr;
  };
  for (Playlist::RepeatMode mode : Playlist::allRepeatModes) {
    SCOPED_TRACE(static_cast<int>(mode));
    playback().setRepeatMode(mode);
    // Each right click lands 9 pixels right of the last one on the button (at 210...238): two
    // presses at one point in quick succession would make a double click, which opens no menu.
    const std::string button = screen(213 + 9 * static_cast<int>(mode), 95);
    ASSERT_EQ(x.run("xdotool mousemove " + button + " click 3"), 0);
    QMenu* menu = nullptr;
    ASSERT_TRUE(x.waitFor([&] { return (menu = shownMenu()) != nullptr; })) << button;
    ASSERT_EQ(menu->actions().size(), 3);
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(menu->actions()[i]->isChecked(), i == static_cast<int>(mode)) << menu->actions()[i]->text().toStdString();
    menu->close();
    ASSERT_TRUE(x.waitFor([&] { return shownMenu() == nullptr; }));
  }
}

}  // namespace
}  // namespace ondrel
