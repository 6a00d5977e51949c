// The playlist view's input on the offscreen platform with QTest gestures: scrolling, selection,
// editing with undo, dropped files, the frame's buttons and grip, and the mini transport.
#include <gtest/gtest.h>

#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWheelEvent>

#include <fstream>

#include "PlaylistViewTestSupport.h"

namespace ondrel {
namespace {

using testing::PlaylistViewTest;

void wheel(QWidget* view, QPoint angle, QPoint pixels = {}) {
  QWheelEvent event(QPointF(100, 100), view->mapToGlobal(QPointF(100, 100)), pixels, angle, Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(view, &event);
}

TEST_F(PlaylistViewTest, WheelAccumulatesFractionsOfRows) {
  fill(40);
  for (int i = 0; i < 2; ++i) wheel(view, QPoint(0, -48));  // -0.4 rows each
  EXPECT_EQ(view->scrollOffset(), 0);
  wheel(view, QPoint(0, -48));
  EXPECT_EQ(view->scrollOffset(), 1);
  EXPECT_NEAR(view->pendingScroll(), 0.2, 1e-9);
  // Precise deltas are pixels: 26 pixels up at 1x are two rows back... and more is clamped.
  wheel(view, QPoint(0, 0), QPoint(0, 26));
  EXPECT_EQ(view->scrollOffset(), 0);
  wheel(view, QPoint(0, -120 * 100));
  EXPECT_EQ(view->scrollOffset(), 40 - 13);
}

TEST_F(PlaylistViewTest, ThumbTrackButtonsAndKeysScrollWithinRange) {
  fill(10);
  press(QPoint(262, 150));  // the list fits: the track does nothing
  EXPECT_EQ(view->scrollOffset(), 0);
  release(QPoint(262, 150));
  playback.removeAll();
  fill(69);  // 13 visible: 56 spare; the thumb travels 156 pixels
  // A press below the thumb centres it under the pointer: top = 98 - 9 = 89 -> 69/156 of 56.
  press(QPoint(262, 98));
  EXPECT_EQ(view->scrollOffset(), std::lround(56 * 69 / 156.0));
  // Dragging keeps the grab offset of 9: the thumb's top follows the pointer less 9.
  move(QPoint(262, 20 + 9 + 78));
  EXPECT_EQ(view->scrollOffset(), 28);
  release(QPoint(262, 107));
  // A press on the thumb keeps where it was grabbed: moving by 39 pixels moves 14 rows.
  const int before = view->scrollOffset();
  const double top = 20 + 156.0 * before / 56;
  press(QPoint(262, int(top) + 3));
  move(QPoint(262, int(top) + 3 + 39));
  EXPECT_EQ(view->scrollOffset(), before + 14);
  release(QPoint(262, int(top) + 42));

  // Scroll buttons, Page keys, Home and End.
  view->setScrollOffset(10);
  click(QPoint(275 - 15 + 2, 232 - 36 + 2));
  EXPECT_EQ(view->scrollOffset(), 6);
  click(QPoint(275 - 15 + 2, 232 - 30 + 2));
  EXPECT_EQ(view->scrollOffset(), 10);
  key(Qt::Key_PageDown);
  EXPECT_EQ(view->scrollOffset(), 23);
  key(Qt::Key_PageUp);
  EXPECT_EQ(view->scrollOffset(), 10);
  key(Qt::Key_End);
  EXPECT_EQ(view->scrollOffset(), 56);
  key(Qt::Key_Home);
  EXPECT_EQ(view->scrollOffset(), 0);
  // Edits re-clamp.
  view->setScrollOffset(56);
  playback.remove({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  EXPECT_EQ(view->scrollOffset(), 46);
}

TEST_F(PlaylistViewTest, CurrentRowIsCentredAfterLeavingTheViewButNotDuringAGesture) {
  fill(60);
  testing::run(queue, playback.play(5));
  EXPECT_EQ(view->scrollOffset(), 0);  // still in view
  testing::run(queue, playback.play(30));
  EXPECT_EQ(view->scrollOffset(), 30 - 13 / 2);
  // During a gesture (the thumb held), a change of the current row does not scroll.
  const double top = 20 + 156.0 * view->scrollOffset() / 47;
  press(QPoint(262, int(top) + 2));
  const int held = view->scrollOffset();
  testing::run(queue, playback.play(55));
  EXPECT_EQ(view->scrollOffset(), held);
  release(QPoint(262, int(top) + 2));
}

TEST_F(PlaylistViewTest, ClicksBuildTheSelectionAsTheExamplesSay) {
  fill(20);
  // Row 3, Shift row 7, Shift row 1: the anchor stays at 3.
  clickRow(3);
  clickRow(7, Qt::ShiftModifier);
  EXPECT_EQ(selectedRows(), (std::vector<std::size_t>{3, 4, 5, 6, 7}));
  clickRow(1, Qt::ShiftModifier);
  EXPECT_EQ(selectedRows(), (std::vector<std::size_t>{1, 2, 3}));
  EXPECT_EQ(cursorRow(), 1u);
  // Ctrl on a selected row deselects it, starts no reorder, and the anchor moves to it.
  press(rowPoint(2), Qt::ControlModifier);
  move(rowPoint(6));
  release(rowPoint(6), Qt::ControlModifier);
  EXPECT_EQ(selectedRows(), (std::vector<std::size_t>{1, 3}));
  EXPECT_EQ(titles()[2], "r2");
  clickRow(4, Qt::ShiftModifier);
  EXPECT_EQ(selectedRows(), (std::vector<std::size_t>{2, 3, 4}));

  // Rows 2, 5 and 8; a still click on 5 keeps all three while held and leaves 5 alone.
  clickRow(2);
  clickRow(5, Qt::ControlModifier);
  clickRow(8, Qt::ControlModifier);
  press(rowPoint(5));
  EXPECT_EQ(selectedRows(), (std::vector<std::size_t>{2, 5, 8}));
  release(rowPoint(5));
  EXPECT_EQ(selectedRows(), (std::vector<std::size_t>{5}));

  // Above the first row, or below the last: only the selection empties.
  clickRow(4);
  click(QPoint(100, 21));
  EXPECT_TRUE(view->selection().empty());
  EXPECT_EQ(cursorRow(), 4u);
  playback.remove({10, 11, 12, 13, 14, 15, 16, 17, 18, 19});
  clickRow(3);
  clickRow(11);
  EXPECT_TRUE(view->selection().empty());
  EXPECT_EQ(cursorRow(), 3u);
}

TEST_F(PlaylistViewTest, DoubleClickPlaysAndKeysMoveTheCursor) {
  fill(20);
  clickRow(1);
  clickRow(4, Qt::ShiftModifier);
  doubleClickRow(3);
  queue.runUntilIdle();
  EXPECT_EQ(playback.playlist().currentIndex(), 3u);
  EXPECT_EQ(selectedRows(), (std::vector<std::size_t>{3}));

  // Up and Down without a cursor both go to row 0; Shift+Down extends.
  for (int k : {Qt::Key_Up, Qt::Key_Down}) {
    playback.removeAll();
    fill(20);
    ASSERT_FALSE(cursorRow());
    key(k);
    EXPECT_EQ(cursorRow(), 0u);
    EXPECT_EQ(selectedRows(), (std::vector<std::size_t>{0}));
  }
  key(Qt::Key_Down, Qt::ShiftModifier);
  EXPECT_EQ(selectedRows(), (std::vector<std::size_t>{0, 1}));
  key(Qt::Key_Down);
  EXPECT_EQ(selectedRows(), (std::vector<std::size_t>{2}));
  // Moving past the view scrolls it along.
  for (int i = 0; i < 15; ++i) key(Qt::Key_Down);
  EXPECT_EQ(cursorRow(), 17u);
  EXPECT_EQ(view->scrollOffset(), 17 - 13 + 1);
  // Return plays the cursor's row.
  key(Qt::Key_Return);
  queue.runUntilIdle();
  EXPECT_EQ(playback.playlist().currentIndex(), 17u);
}

TEST_F(PlaylistViewTest, DeleteMovesTheCursorAndTheEditMenuReachesTheView) {
  fill(6);
  clickRow(4);
  clickRow(5, Qt::ShiftModifier);
  key(Qt::Key_Delete);
  EXPECT_EQ(titles(), (std::vector<std::string>{"r0", "r1", "r2", "r3"}));
  EXPECT_EQ(cursorRow(), 3u);
  EXPECT_TRUE(view->selection().empty());
  EXPECT_EQ(controller->undoStack().undoText(), QStringLiteral("Remove"));
  clickRow(1);
  key(Qt::Key_Backspace);
  EXPECT_EQ(cursorRow(), 1u);
  EXPECT_EQ(titles()[1], "r2");
  // Edit > Select All and Delete through the router while the view has the focus.
  QApplication::setActiveWindow(window.get());
  view->setFocus();
  ASSERT_TRUE(CommandRouter::shared().send(Command{"selectAll:"}));
  EXPECT_EQ(view->selection().size(), 3u);
  ASSERT_TRUE(CommandRouter::shared().send(Command{"delete:"}));
  EXPECT_TRUE(playback.playlist().isEmpty());
  EXPECT_FALSE(view->cursor());
  key(Qt::Key_Delete);  // nothing selected: nothing happens
  key(Qt::Key_Return);
  key(Qt::Key_Down);
  EXPECT_FALSE(view->cursor());
}

TEST_F(PlaylistViewTest, ReorderDragMovesTheSelectionLiveAsOneUndoStep) {
  fill(20);
  clickRow(2);
  clickRow(5, Qt::ControlModifier);
  clickRow(8, Qt::ControlModifier);
  const auto before = titles();
  press(rowPoint(5));
  for (int r : {6, 7, 8, 9, 10}) move(rowPoint(r));
  EXPECT_EQ(selectedRows(), (std::vector<std::size_t>{7, 10, 13}));
  EXPECT_EQ(titles()[7], "r2");
  EXPECT_EQ(titles()[10], "r5");
  EXPECT_EQ(titles()[13], "r8");
  move(QPoint(100, 300));  // outside the list: nothing
  release(QPoint(100, 300));
  EXPECT_EQ(selectedRows(), (std::vector<std::size_t>{7, 10, 13}));
  EXPECT_EQ(controller->undoStack().count(), 1);
  EXPECT_EQ(controller->undoStack().undoText(), QStringLiteral("Move"));
  const auto after = titles();
  controller->undoStack().undo();
  EXPECT_EQ(titles(), before);
  controller->undoStack().redo();
  EXPECT_EQ(titles(), after);

  // A selection at the top dragged further up registers nothing.
  clickRow(0);
  clickRow(1, Qt::ShiftModifier);
  const auto top = titles();
  press(rowPoint(1));
  move(rowPoint(0));
  move(QPoint(100, 24));
  release(QPoint(100, 24));
  EXPECT_EQ(titles(), top);
  EXPECT_EQ(controller->undoStack().count(), 1);
  // Released without moving: row 1 alone.
  EXPECT_EQ(selectedRows(), (std::vector<std::size_t>{1}));
}

TEST_F(PlaylistViewTest, QTogglesTheQueueWithoutAnUndoStep) {
  const auto id = fill(5);
  clickRow(1);
  clickRow(3, Qt::ControlModifier);
  key(Qt::Key_Q);
  EXPECT_EQ(playback.playlist().queue(), (std::vector<UUID>{id[1], id[3]}));
  key(Qt::Key_Q, Qt::ControlModifier);  // not with Ctrl
  EXPECT_EQ(playback.playlist().queue().size(), 2u);
  key(Qt::Key_Q, Qt::ShiftModifier);
  EXPECT_TRUE(playback.playlist().queue().empty());
  EXPECT_EQ(controller->undoStack().count(), 0);
  // Return without a cursor plays the first selected row.
  clickRow(1);
  clickRow(3, Qt::ControlModifier);
  clickRow(4, Qt::ControlModifier);
  playback.remove({4});
  ASSERT_FALSE(cursorRow());
  key(Qt::Key_Return);
  queue.runUntilIdle();
  EXPECT_EQ(playback.playlist().currentIndex(), 1u);
}

// A drop of local files at a view point (skin pixels at 1x).
bool drop(QWidget* view, const std::vector<std::filesystem::path>& paths, QPoint at) {
  QMimeData mime;
  QList<QUrl> urls;
  for (const auto& p : paths) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(p.string())));
  mime.setUrls(urls);
  QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(view, &enter);
  if (!enter.isAccepted()) return false;
  QDropEvent event(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(view, &event);
  return event.isAccepted();
}

TEST_F(PlaylistViewTest, DroppedFilesGoBeforeTheRowAtTheTopOrAtTheEnd) {
  fill(20);
  view->setScrollOffset(2);
  const auto dir = testing::shellFiles();
  std::vector<std::vector<URL>> opened;
  view->onOpen = [&](std::vector<URL> urls) { opened.push_back(std::move(urls)); };
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& item : playback.playlist().items()) out.push_back(item.url().lastPathComponent());
    return out;
  };
  // On visible row 1 (index 3): before it.
  ASSERT_TRUE(drop(view, {dir / "long.wav"}, rowPoint(1)));
  queue.runUntilIdle();
  EXPECT_EQ(names()[3], "long.wav");
  EXPECT_EQ(controller->undoStack().undoText(), QStringLiteral("Add"));
  // Over the title bar: at the first visible row.
  ASSERT_TRUE(drop(view, {dir / "long.wav"}, QPoint(100, 5)));
  queue.runUntilIdle();
  EXPECT_EQ(names()[2], "long.wav");
  // Over the bottom bar: appended.
  ASSERT_TRUE(drop(view, {dir / "long.wav"}, QPoint(100, 225)));
  queue.runUntilIdle();
  EXPECT_EQ(names().back(), "long.wav");
  EXPECT_EQ(names().size(), 23u);

  // A skin archive and a folder together: the folder's files are added, the archive opened.
  const auto folder = testing::makeTempFolder("drop");
  std::filesystem::copy_file(dir / "t1.wav", folder / "a.wav");
  std::ofstream(folder / "My.WSZ") << "zip";
  std::ofstream(folder / "notes.txt") << "text";
  std::filesystem::create_directory(folder / "sub");
  std::filesystem::copy_file(dir / "t2.wav", folder / "sub" / "b.wav");
  ASSERT_TRUE(drop(view, {folder / "My.WSZ", folder / "sub"}, QPoint(100, 225)));
  queue.runUntilIdle();
  EXPECT_EQ(names().back(), "b.wav");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], (std::vector<URL>{URL::fileURL((folder / "My.WSZ").string())}));
  // A text file alone is refused.
  EXPECT_FALSE(drop(view, {folder / "notes.txt"}, QPoint(100, 100)));
  EXPECT_EQ(names().size(), 24u);
}

TEST_F(PlaylistViewTest, CloseShadeTitleDoubleClickAndTheGrip) {
  int closes = 0, shades = 0;
  view->onClose = [&] { ++closes; };
  view->onShade = [&] { ++shades; };
  const QPoint close(275 - 11 + 4, 7);
  press(close);
  move(QPoint(200, 7));
  release(QPoint(200, 7));
  EXPECT_EQ(closes, 0);
  press(close);
  move(QPoint(200, 7));
  move(close);
  release(close);
  EXPECT_EQ(closes, 1);
  doubleClick(QPoint(60, 8));
  EXPECT_EQ(shades, 1);

  // The grip: steps by the fitted size; the view follows the window.
  fill(30);
  view->setScrollOffset(17);
  const QPoint grip(275 - 10, 232 - 10);
  press(grip);
  move(grip + QPoint(40, 30));  // 315 x 262: 2 width steps (1.6 rounds up), 5 height steps (4.5 -> 5)
  EXPECT_EQ(window->steps(), (SteppedWindow::Steps{2, 5}));
  EXPECT_EQ(view->width(), 325);
  EXPECT_EQ(view->height(), 261);
  EXPECT_EQ(view->scrollOffset(), 30 - 15);  // 15 rows now fit: re-clamped
  move(grip + QPoint(-200, -200));
  EXPECT_EQ(window->steps(), (SteppedWindow::Steps{0, 0}));
  release(grip + QPoint(-200, -200));

  // Shaded, the small grip changes only the width.
  window->setSteps({0, 4});
  window->setShaded(true);
  window->applySize();
  press(QPoint(275 - 29 + 4, 6));
  move(QPoint(275 - 29 + 4 + 50, 60));
  release(QPoint(275 - 29 + 4 + 50, 60));
  EXPECT_EQ(window->steps(), (SteppedWindow::Steps{2, 4}));
}

TEST_F(PlaylistViewTest, MiniTransportDrivesLocalPlaybackOrThePlugin) {
  fill(4);
  const auto button = [](int i) { return QPoint(275 - 147 + 10 * i + 5, 232 - 16 + 5); };
  click(button(1));  // play
  queue.runUntilIdle();
  EXPECT_EQ(player->state(), PlaybackState::playing);
  EXPECT_EQ(playback.playlist().currentIndex(), 0u);
  click(button(4));  // next
  queue.runUntilIdle();
  EXPECT_EQ(playback.playlist().currentIndex(), 1u);
  click(button(0));  // previous
  queue.runUntilIdle();
  EXPECT_EQ(playback.playlist().currentIndex(), 0u);
  click(button(2));  // pause
  EXPECT_EQ(player->state(), PlaybackState::paused);
  click(button(3));  // stop
  EXPECT_EQ(player->state(), PlaybackState::stopped);
  click(button(5));  // open
  EXPECT_EQ(panels->opens.size(), 1u);

  auto plugin = std::make_shared<testing::FakePluginSource>();
  source->current = plugin;
  for (int i = 0; i < 4; ++i) click(button(i));
  EXPECT_EQ(plugin->calls, (std::vector<std::string>{"previous", "play", "pause", "stop"}));
  plugin->running = false;
  plugin->calls.clear();
  for (int i : {0, 2, 3}) click(button(i));
  EXPECT_TRUE(plugin->calls.empty());
}

}  // namespace
}  // namespace ondrel
