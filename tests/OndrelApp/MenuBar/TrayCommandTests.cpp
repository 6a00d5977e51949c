// "Show in Menu Bar" with the real delegate: the tray item's visibility flips, is validated as the
// item's check mark, and outlives a relaunch in "menuBarItemVisible".
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>

#include "OndrelApp/MainWindow/MainMenu.h"
#include "OndrelApp/MenuBar/MenuBarItem.h"
#include "tests/OndrelApp/AppTestSupport.h"

namespace ondrel {
namespace {

QAction* showInMenuBar(QMenu& menu) {
  for (QAction* a : menu.actions()) {
    if (a->text() == "Show in Menu Bar") {
      emit menu.aboutToShow();
      return a;
    }
    if (a->menu())
      if (QAction* found = showInMenuBar(*a->menu())) return found;
  }
  return nullptr;
}

using testing::AppTest;

TEST_F(AppTest, ShowInMenuBarHidesTheTrayItemAcrossARelaunch) {
  launch();
  ASSERT_TRUE(delegate->menuBarItem());
  EXPECT_TRUE(delegate->menuBarItem()->item().isVisible());
  std::unique_ptr<QMenu> bar(MainMenu::build({}));
  QAction* toggle = showInMenuBar(*bar);
  ASSERT_TRUE(toggle);
  EXPECT_TRUE(toggle->isEnabled());
  EXPECT_TRUE(toggle->isChecked());

  send("toggleMenuBarItem:");
  EXPECT_FALSE(delegate->menuBarItem()->item().isVisible());
  EXPECT_FALSE(showInMenuBar(*bar)->isChecked());
  relaunch();
  EXPECT_EQ(store->object("menuBarItemVisible"), PreferencesStore::Value(false));
  EXPECT_FALSE(delegate->menuBarItem()->item().isVisible());
  send("toggleMenuBarItem:");
  EXPECT_TRUE(delegate->menuBarItem()->item().isVisible());
  EXPECT_TRUE(showInMenuBar(*bar)->isChecked());
}

}  // namespace
}  // namespace ondrel
