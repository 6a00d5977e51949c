// The playlist view's button menus and text menus on the offscreen platform: what a click in place
// performs, what each entry does, the text menus' titles, actions, undo names and place, and the
// file shown by the file-info entry.
#include <gtest/gtest.h>

#include <QUndoStack>

#include "PlaylistViewTestSupport.h"

namespace ondrel {
namespace {

using testing::PlaylistViewTest;

class PlaylistMenuTest : public PlaylistViewTest {
 protected:
  // Presses a menu's button, moves to entry `index` (none: stays on the button) and releases.
  void choose(PlaylistMenu menu, std::optional<int> index = std::nullopt) {
    const double s = view->scaleFactor();
    const PlaylistLayout l = view->layout();
    auto centre = [&](Rect r) { return QPoint(int((r.x + 5) * s), int((r.y + 5) * s)); };
    press(centre(l.menuButton(menu)));
    const QPoint target = index ? centre(l.menuItem(menu, *index)) : centre(l.menuButton(menu));
    move(target);
    release(target);
  }
};

TEST_F(PlaylistMenuTest, AClickInPlacePerformsTheBottomEntry) {
  fill(6);
  choose(PlaylistMenu::add);
  ASSERT_EQ(panels->opens.size(), 1u);
  EXPECT_FALSE(panels->opens.back().request.folders);
  clickRow(1);
  clickRow(2, Qt::ShiftModifier);
  choose(PlaylistMenu::remove);
  EXPECT_EQ(titles(), (std::vector<std::string>{"r0", "r3", "r4", "r5"}));
  EXPECT_EQ(controller->undoStack().undoText(), QStringLiteral("Remove"));
  choose(PlaylistMenu::select);
  EXPECT_EQ(view->selection().size(), 4u);
  choose(PlaylistMenu::misc);
  EXPECT_EQ(beeps, 1);
  choose(PlaylistMenu::list);
  ASSERT_EQ(panels->opens.size(), 2u);
  // Entries chosen by moving up: add folder, add URL (a beep).
  choose(PlaylistMenu::add, 1);
  ASSERT_EQ(panels->opens.size(), 3u);
  EXPECT_TRUE(panels->opens.back().request.folders);
  choose(PlaylistMenu::add, 0);
  EXPECT_EQ(beeps, 2);
  choose(PlaylistMenu::list, 1);
  EXPECT_EQ(panels->saves.size(), 1u);
}

TEST_F(PlaylistMenuTest, SelectionAndRemovalEntries) {
  fill(6);
  // Crop with nothing selected removes every row.
  choose(PlaylistMenu::remove, 2);
  EXPECT_TRUE(playback.playlist().isEmpty());
  EXPECT_EQ(controller->undoStack().undoText(), QStringLiteral("Remove"));
  controller->undoStack().undo();
  ASSERT_EQ(titles().size(), 6u);
  // Crop keeps the selected rows.
  clickRow(1);
  clickRow(4, Qt::ControlModifier);
  choose(PlaylistMenu::remove, 2);
  EXPECT_EQ(titles(), (std::vector<std::string>{"r1", "r4"}));
  controller->undoStack().undo();
  // Invert twice restores; select none empties; neither moves the cursor.
  clickRow(1);
  clickRow(4, Qt::ControlModifier);
  choose(PlaylistMenu::select, 0);
  EXPECT_EQ(selectedRows(), (std::vector<std::size_t>{0, 2, 3, 5}));
  choose(PlaylistMenu::select, 0);
  EXPECT_EQ(selectedRows(), (std::vector<std::size_t>{1, 4}));
  choose(PlaylistMenu::select, 1);
  EXPECT_TRUE(view->selection().empty());
  EXPECT_EQ(cursorRow(), 4u);
  // Remove all and new list: one edit under "Remove All".
  choose(PlaylistMenu::remove, 1);
  EXPECT_TRUE(playback.playlist().isEmpty());
  EXPECT_EQ(controller->undoStack().undoText(), QStringLiteral("Remove All"));
  controller->undoStack().undo();
  choose(PlaylistMenu::list, 0);
  EXPECT_TRUE(playback.playlist().isEmpty());
  EXPECT_EQ(controller->undoStack().undoText(), QStringLiteral("Remove All"));
}

TEST_F(PlaylistMenuTest, TextMenusHaveTheirTitlesActionsUndoNamesAndPlace) {
  std::vector<PlaylistItem> items;
  for (const char* name : {"t2", "t0", "t2", "t1"})
    items.emplace_back(file(std::string(name) + ".wav"), std::string("B") + name, 1.0);
  items.emplace_back(URL::fileURL("/nonexistent/gone.wav"), "Agone", 1.0);
  playback.insert(std::move(items), std::nullopt, false);
  controller->undoStack().clear();

  choose(PlaylistMenu::remove, 0);
  EXPECT_EQ(menuTitles, (std::vector<std::string>{"Remove Duplicates", "Remove Missing Files"}));
  EXPECT_EQ(menuAt, QPoint(43, 232 - 30));
  EXPECT_EQ(titles().size(), 5u);  // dismissed: nothing
  EXPECT_EQ(controller->undoStack().count(), 0);

  struct Case {
    PlaylistMenu menu;
    int entry;
    std::vector<std::string> after;
    const char* undoName;
  };
  const std::vector<Case> cases = {
      {PlaylistMenu::remove, 0, {"Bt2", "Bt0", "Bt1", "Agone"}, "Remove Duplicates"},
      {PlaylistMenu::remove, 1, {"Bt2", "Bt0", "Bt1"}, "Remove Missing Files"},
      {PlaylistMenu::misc, 0, {"Bt0", "Bt1", "Bt2"}, "Sort"},
      {PlaylistMenu::misc, 3, {"Bt2", "Bt1", "Bt0"}, "Reverse"},
      {PlaylistMenu::misc, 1, {"Bt0", "Bt1", "Bt2"}, "Sort"},  // by file name
      {PlaylistMenu::misc, 3, {"Bt2", "Bt1", "Bt0"}, "Reverse"},
      {PlaylistMenu::misc, 2, {"Bt0", "Bt1", "Bt2"}, "Sort"},  // by path
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.undoName);
    textEntry = c.entry;
    choose(c.menu, 0);
    queue.runUntilIdle();
    EXPECT_EQ(titles(), c.after);
    EXPECT_EQ(controller->undoStack().undoText().toStdString(), c.undoName);
  }
  EXPECT_EQ(menuTitles, (std::vector<std::string>{"Sort by Title", "Sort by File Name", "Sort by Path",
                                                  "Reverse List", "Randomize List"}));
  EXPECT_EQ(menuAt, QPoint(101, 232 - 30));
  fill(20);
  auto before = titles();
  textEntry = 4;
  choose(PlaylistMenu::misc, 0);
  EXPECT_EQ(controller->undoStack().undoText(), QStringLiteral("Randomize"));
  auto shuffled = titles();
  EXPECT_NE(shuffled, before);
  std::sort(shuffled.begin(), shuffled.end());
  std::sort(before.begin(), before.end());
  EXPECT_EQ(shuffled, before);

  // At double size the place doubles; the list button sits at W - 44.
  window->setDoubleSize(true);
  window->applySize();
  textEntry = -1;
  choose(PlaylistMenu::misc, 0);
  EXPECT_EQ(menuAt, QPoint(202, 2 * (232 - 30)));
  window->setSteps({2, 4});
  choose(PlaylistMenu::remove, 0);
  EXPECT_EQ(menuAt, QPoint(86, 2 * (232 - 30)));
}

TEST_F(PlaylistMenuTest, FileInfoShowsTheTopmostSelectedRowElseTheCurrentOne) {
  fill(6);
  choose(PlaylistMenu::misc, 1);
  EXPECT_TRUE(revealed.empty());
  testing::run(queue, playback.play(2));
  choose(PlaylistMenu::misc, 1);
  ASSERT_EQ(revealed.size(), 1u);
  EXPECT_EQ(revealed.back(), playback.playlist().items()[2].url());
  clickRow(4);
  clickRow(1, Qt::ControlModifier);
  clickRow(3, Qt::ControlModifier);
  choose(PlaylistMenu::misc, 1);
  EXPECT_EQ(revealed.back(), playback.playlist().items()[1].url());
}

}  // namespace
}  // namespace ondrel
