// The player's menu commands as the menus send them, and the items' states as validation leaves
// them just before the menu shows.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>

#include <stdexcept>

#include "OndrelApp/MainWindow/MainMenu.h"
#include "OndrelApp/MainWindow/MainWindowView.h"
#include "OndrelApp/Sources/ActiveSource.h"
#include "OndrelApp/Windows/SkinWindow.h"
#include "OndrelApp/Windows/WindowDocking.h"
#include "tests/OndrelApp/AppTestSupport.h"
#include "tests/OndrelApp/SourcesTestSupport.h"

namespace ondrel {
namespace {

using testing::AppTest;

// The menu's item with that title (searched through submenus), after the menu's aboutToShow.
QAction* item(QMenu& menu, const QString& title) {
  // Emitting the signal by hand runs validation without popping the menu up. It happens on each
  // call, so a menu built once at the start of a test still shows current states after a later
  // send().
  emit menu.aboutToShow();
  for (QAction* a : menu.actions()) {
    // Text after a tab is left out of the comparison, so "Next\tB" would match "Next". A submenu's
    // own title is compared before its contents are searched.
    if (a->text().section('\t', 0, 0) == title) return a;
    if (a->menu())
      if (QAction* found = item(*a->menu(), title)) return found;
  }
  // Null means no item at any depth has that title. Most callers dereference the result directly,
  // so a renamed title crashes the test instead of failing an expectation.
  return nullptr;
}

class AppCommandsTest : public AppTest {
 protected:
  // Set in the constructor so that the plugin is in place before a test body calls launch().
  AppCommandsTest() { plugins = {testing::fakePluginNamed("fake", "Fake")}; }
  // Reads through the delegate, so it needs a launch() first.
  std::string flashed() const { return delegate->mainView()->marqueeText(); }
  testing::TempXDG xdg;
};

TEST_F(AppCommandsTest, RepeatStopAfterCurrentAndSleepTimerFlashAndMarkTheirItems) {
  launch();
  std::unique_ptr<QMenu> controls(MainMenu::controlsMenu());
  send("setRepeatMode:", 1);
  EXPECT_EQ(flashed(), "REPEAT: ALL");
  EXPECT_EQ(playback().repeatMode(), Playlist::RepeatMode::all);
  EXPECT_FALSE(item(*controls, "Repeat Off")->isChecked());
  EXPECT_TRUE(item(*controls, "Repeat All")->isChecked());
  send("setRepeatMode:", 2);
  EXPECT_EQ(flashed(), "REPEAT: TRACK");
  send("setRepeatMode:", 0);
  EXPECT_EQ(flashed(), "REPEAT: OFF");
  // 7 lies outside the modes 0 to 2 sent above, and the mode set just before, off, is still in
  // force.
  send("setRepeatMode:", 7);
  EXPECT_EQ(playback().repeatMode(), Playlist::RepeatMode::off);

  send("toggleStopAfterCurrent:");
  EXPECT_EQ(flashed(), "STOP AFTER CURRENT: ON");
  EXPECT_TRUE(item(*controls, "Stop After Current Track")->isChecked());
  send("toggleStopAfterCurrent:");
  EXPECT_EQ(flashed(), "STOP AFTER CURRENT: OFF");

  std::unique_ptr<QMenu> sleep(MainMenu::sleepMenu());
  EXPECT_TRUE(item(*sleep, "Off")->isChecked());
  // The first row is read by position because its text changes with the timer. Reading it emits
  // nothing, so it relies on the item() call just before to refresh the menu.
  EXPECT_EQ(sleep->actions()[0]->text(), "Not Set");
  send("setSleepTimer:", 15);
  EXPECT_EQ(flashed(), "SLEEP TIMER: 15 MIN");
  EXPECT_FALSE(item(*sleep, "Off")->isChecked());
  // A running timer checks neither "Off" nor its own duration; the first row tells the time
  // instead.
  EXPECT_FALSE(item(*sleep, "15 Minutes")->isChecked());
  EXPECT_EQ(sleep->actions()[0]->text(), "Pauses in 15 min");
  EXPECT_FALSE(sleep->actions()[0]->isEnabled());
  send("setSleepTimer:", 0);
  EXPECT_EQ(flashed(), "SLEEP TIMER: OFF");
  EXPECT_TRUE(item(*sleep, "Off")->isChecked());
}

TEST_F(AppCommandsTest, SourcesLikeAndServicesThatDoNotExistYet) {
  launch();
  // Playback has to be running first, or the playing and paused states below would prove nothing
  // about the switch of source.
  testing::run(queue, playback().replace(std::vector<URL>{file("long.wav")}, true));
  ASSERT_EQ(player->state(), PlaybackState::playing);

  // The local player as source leaves local playback alone.
  send("selectSource:");
  EXPECT_EQ(flashed(), "SOURCE: ONDREL");
  EXPECT_EQ(player->state(), PlaybackState::playing);
  // A plugin: local playback pauses first.
  send("selectSource:", 0, QString("fake"));
  EXPECT_EQ(flashed(), "SOURCE: FAKE");
  EXPECT_EQ(player->state(), PlaybackState::paused);
  EXPECT_EQ(delegate->activeSource().activePlugin()->id(), "fake");

  std::unique_ptr<QMenu> bar(MainMenu::build({}));
  // Not running, so no liking plugin: hidden.
  QAction* like = item(*bar, "Like Current Track");
  // The item stays in the menu and is merely hidden, so the lookup must still find it.
  ASSERT_NE(like, nullptr);
  EXPECT_FALSE(like->isVisible());
  EXPECT_FALSE(item(*bar, "Rescan Library")->isEnabled()) << "no library folder yet";
  EXPECT_TRUE(item(*bar, "Choose Library Folder…")->isEnabled());
  EXPECT_FALSE(item(*bar, "Check for Updates…")->isEnabled());
  EXPECT_TRUE(item(*bar, "Library")->isEnabled());
  EXPECT_FALSE(item(*bar, "Library")->isChecked());
  EXPECT_TRUE(item(*bar, "Lyrics")->isEnabled());
  EXPECT_TRUE(item(*bar, "Playlist Editor")->isChecked());
  send("togglePlaylist:");
  EXPECT_FALSE(item(*bar, "Playlist Editor")->isChecked());
  EXPECT_FALSE(delegate->playlistWindow()->isVisible());

  send("terminate:");
  EXPECT_EQ(quits, 1);
}

TEST_F(AppCommandsTest, DoubleSizeKeepsAShadedEqualizerShadedAndTheDockMenuComesFilled) {
  store = std::make_unique<PreferencesStore>(root / "config" / "preferences.json");
  store->set("outputDeviceUID", "gone-sink");
  store->set("outputDeviceName", "Gone");
  // Closes this store before launch() opens the same file, so the launch starts with a saved
  // device that is not present.
  store.reset();
  launch();
  send("toggleEqualizerShade:");
  // Away from the main window, so that it does not travel with it.
  delegate->equalizerWindow()->move(600, 20);
  // Comes after the move, so that the groups are worked out from the equalizer's new place.
  delegate->docking().regroup();
  const QPoint corner = delegate->equalizerWindow()->pos();
  EXPECT_EQ(delegate->equalizerWindow()->height(), 14);
  send("toggleDoubleSize:");
  EXPECT_TRUE(delegate->mainWindow()->isDoubleSize());
  // Twice the shaded 14, so doubling scaled the strip and did not unfold it; the width is likewise
  // 2 × 275 = 550.
  EXPECT_EQ(delegate->equalizerWindow()->height(), 28);
  EXPECT_EQ(delegate->equalizerWindow()->width(), 550);
  EXPECT_EQ(delegate->equalizerWindow()->pos(), corner);
  std::unique_ptr<QMenu> view(MainMenu::build({}));
  EXPECT_TRUE(item(*view, "Double Size")->isChecked());
  EXPECT_TRUE(item(*view, "Equalizer Windowshade")->isChecked());

  std::unique_ptr<QMenu> dock(delegate->dockMenu());
  QMenu* devices = nullptr;
  for (QAction* a : dock->actions())
    if (a->menu() && a->menu()->objectName() == MainMenu::outputMenuID) devices = a->menu();
  // The dock menu is read without emitting aboutToShow, so its device list must already be filled
  // when dockMenu() returns.
  ASSERT_NE(devices, nullptr);
  QStringList titles;
  for (QAction* a : devices->actions()) titles << a->text();
  EXPECT_TRUE(titles.contains("Gone (Not Connected)")) << titles.join(", ").toStdString();
}

// Every item of every menu carries a standard editing action or a selector with a row: an item
// whose command no row carries out would silently do nothing. An item with a mistyped selector is
// named.
TEST_F(AppCommandsTest, EveryMenuItemsSelectorHasARowAndAMistypedOneIsNamed) {
  std::unique_ptr<QMenu> menus(MainMenu::specimen());
  // Passing here first ties the exception below to the item added next.
  EXPECT_NO_THROW(AppDelegate::requireKnownCommands(*menus));
  // QMenu::addMenu does not take ownership of a menu, so the parent given here is what deletes it.
  auto* deeper = new QMenu("Deeper", menus.get());
  menus->addMenu(deeper);
  // Placed one level down, so the check has to descend into submenus to find it.
  deeper->addAction(CommandRouter::commandAction("Next", "nextTrak:", 0, {}, deeper));
  try {
    AppDelegate::requireKnownCommands(*menus);
    ADD_FAILURE() << "a mistyped selector passed";
  } catch (const std::logic_error& error) {
    EXPECT_STREQ(error.what(), "Menu items with no command of that name: \"nextTrak:\" (Next)");
  }
}

}  // namespace
}  // namespace ondrel
