// The skinned list on Qt's offscreen platform: column layout, clicks and keys on the selection,
// a new source, scrolling and drags out of the list.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QWheelEvent>

#include "OndrelApp/Windows/SkinnedListView.h"
#include "tests/support/CodedSkin.h"
#include "tests/support/QtTestApp.h"

namespace ondrel {
namespace {

// Records the drags it is asked to start instead of running them.
class List final : public SkinnedListView {
 public:
  using SkinnedListView::SkinnedListView;
  // One entry per drag begun, holding that drag's URLs, so the size counts drags and an entry
  // shows what was offered.
  std::vector<QList<QUrl>> drags;

 protected:
  // The base hands over ownership, so the mime data dies on return and only its URLs are kept. No
  // nested drag loop runs, and the test can go on sending moves.
  void startDrag(std::unique_ptr<QMimeData> mime) override { drags.push_back(mime->urls()); }
};

// Drives the list with synthetic Qt events. sendEvent delivers them synchronously, so a check may
// directly follow the event it depends on.
class SkinnedListViewTest : public ::testing::Test {
 protected:
  SkinnedListViewTest()
      : list(testing::loadCodedSkin(), {{"Artist", 0.3, false}, {"Album", 0.3, false}, {"Time", 0.4, true}}) {
    // A header of 13 pixels and ten rows of 13, so a page is ten rows and 100 rows must scroll.
    list.resize(206, 13 + 13 * 10);
    list.allowsMultiple = true;
    // Filled before the callbacks are attached, so selects starts at 0 whatever the first source
    // reports.
    setRows(100);
    list.onSelect = [this] { ++selects; };
    list.onActivate = [this](bool shift) { activations.push_back(shift); };
  }
  // An ID depends on the row number alone: a smaller count drops the high IDs and keeps the low
  // ones, and a count of 0 drops them all.
  void setRows(int count) {
    SkinnedListView::Source source;
    source.count = count;
    source.id = [](int row) { return "id" + std::to_string(row); };
    list.setSource(source);
  }
  void press(QPointF at, Qt::KeyboardModifiers modifiers = Qt::NoModifier, QEvent::Type type = QEvent::MouseButtonPress) {
    QMouseEvent event(type, at, list.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, modifiers);
    QApplication::sendEvent(&list, &event);
  }
  // A move has no button of its own; the left button in the held set is what makes it part of a
  // drag.
  void move(QPointF at) {
    QMouseEvent event(QEvent::MouseMove, at, list.mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&list, &event);
  }
  void release(QPointF at) {
    QMouseEvent event(QEvent::MouseButtonRelease, at, list.mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&list, &event);
  }
  void key(int code, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent event(QEvent::KeyPress, code, modifiers);
    QApplication::sendEvent(&list, &event);
  }
  // The middle of row r's first cell while the offset is 0.
  static QPointF rowPoint(int r) { return {20.0, 13.0 + 13 * r + 6}; }
  std::vector<std::string> chosen() const { return list.chosenIDs(); }

  // Declared before the list because a QWidget needs a living application, both when it is built
  // and when it is destroyed.
  testing::OffscreenApp app;
  List list;
  int selects = 0;
  std::vector<bool> activations;
};

TEST_F(SkinnedListViewTest, ColumnsShareTheWidthLessTheScrollBarGutter) {
  EXPECT_TRUE(list.scrolls());
  EXPECT_EQ(list.columnWidths(), (std::vector<double>{60, 60, 80}));  // 200 wide while scrolling
  // Three rows fit in ten, so the gutter goes and all 206 pixels are shared: 0.3 gives 61.8 and
  // 0.4 gives 82.4, in whole pixels 62, 62 and 82.
  setRows(3);
  EXPECT_EQ(list.columnWidths(), (std::vector<double>{62, 62, 82}));
  // Only 7 pixels are left under the header, less than a row, yet one row still counts as visible.
  list.resize(206, 20);
  EXPECT_EQ(list.visibleRows(), 1);
}

TEST_F(SkinnedListViewTest, ClicksSelectExtendAndToggleAndASingleListIgnoresModifiers) {
  press(rowPoint(2));
  press(rowPoint(5), Qt::ShiftModifier);
  EXPECT_EQ(chosen(), (std::vector<std::string>{"id2", "id3", "id4", "id5"}));
  // Toggling a row off still makes it the anchor, so the next Shift click spans 1 to 3 and drops
  // id4 and id5.
  press(rowPoint(3), Qt::ControlModifier);
  EXPECT_EQ(chosen(), (std::vector<std::string>{"id2", "id4", "id5"}));
  EXPECT_EQ(list.anchor(), "id3");
  press(rowPoint(1), Qt::ShiftModifier);  // from the new anchor
  EXPECT_EQ(chosen(), (std::vector<std::string>{"id1", "id2", "id3"}));
  EXPECT_EQ(selects, 4);
  press({20, 5});  // the header
  EXPECT_EQ(selects, 4);
  press(rowPoint(7), Qt::NoModifier, QEvent::MouseButtonDblClick);
  EXPECT_EQ(activations, (std::vector<bool>{false}));

  list.allowsMultiple = false;
  press(rowPoint(2));
  press(rowPoint(4), Qt::ShiftModifier);
  press(rowPoint(5), Qt::ControlModifier);
  EXPECT_EQ(chosen(), (std::vector<std::string>{"id5"}));
  list.selectAll();
  EXPECT_EQ(chosen(), (std::vector<std::string>{"id5"}));
  list.allowsMultiple = true;
  list.selectAll();
  EXPECT_EQ(chosen().size(), 100u);
}

TEST_F(SkinnedListViewTest, KeysMoveTheCursorActivateAndPassOthersOn) {
  // Emptying the list between rounds clears the cursor; the first key then lands on row 0,
  // whichever way it points.
  for (int code : {Qt::Key_Up, Qt::Key_Down, Qt::Key_PageUp}) {
    setRows(0);
    setRows(100);
    ASSERT_FALSE(list.cursor());
    key(code);
    EXPECT_EQ(list.cursor(), 0) << code;
  }
  key(Qt::Key_PageDown);
  EXPECT_EQ(list.cursor(), 10);
  key(Qt::Key_End);
  EXPECT_EQ(list.cursor(), 99);
  // The last offset that still fills the page: 100 rows less the 10 visible.
  EXPECT_EQ(list.scrollOffset(), 90);
  key(Qt::Key_Up, Qt::ShiftModifier);
  EXPECT_EQ(chosen(), (std::vector<std::string>{"id98", "id99"}));
  key(Qt::Key_Return);
  key(Qt::Key_Enter, Qt::ShiftModifier);
  EXPECT_EQ(activations, (std::vector<bool>{false, true}));
  std::vector<int> offered;
  // The return value tells the list whether the key was handled; X and Y are both offered,
  // whatever the answer.
  list.onKey = [&](QKeyEvent& event) {
    offered.push_back(event.key());
    return event.key() == Qt::Key_X;
  };
  key(Qt::Key_X);
  key(Qt::Key_Y);
  EXPECT_EQ(offered, (std::vector<int>{Qt::Key_X, Qt::Key_Y}));
}

TEST_F(SkinnedListViewTest, ANewSourceKeepsSurvivingIDsAndClampsTheOffset) {
  list.select({"id40", "id95", "id97"});
  list.scroll(90);
  // Leaves id0 to id95, so id97 is lost, and the largest offset falls from 90 to 96 - 10 = 86.
  setRows(96);
  EXPECT_EQ(chosen(), (std::vector<std::string>{"id40", "id95"}));
  EXPECT_EQ(list.cursor(), 40);
  EXPECT_EQ(list.scrollOffset(), 86);
}

TEST_F(SkinnedListViewTest, ScrollBarPagesThenDragsAndWheelDeltasScrollByRows) {
  // The thumb: 10 of 100 rows over a 130-pixel track is 13 high, at the top.
  EXPECT_EQ(list.scrollerThumb(), QRectF(201, 13, 5, 13));
  // Below the thumb, which ends at y = 26: the press pages down by ten rows and also starts a drag
  // from there.
  press({203, 100});
  EXPECT_EQ(list.scrollOffset(), 10);
  move({203, 100 + 11.7});  // a tenth of the travel of 117 pixels
  // The travel is 130 - 13 = 117 pixels for 90 rows, so 11.7 pixels add 9 rows to the paged
  // offset.
  EXPECT_NEAR(list.scrollOffset(), 10 + 9, 1e-9);
  release({203, 111.7});
  setRows(100000);
  // In proportion the thumb would be 0.013 pixels high; it never gets shorter than 8.
  EXPECT_EQ(list.scrollerThumb().height(), 8);

  list.scroll(5);
  // With both deltas present the pixel one wins: 6 pixels are 6/13 of a row, where the angle of 60
  // would have given half a row.
  QWheelEvent precise({20, 50}, list.mapToGlobal(QPointF(20, 50)), QPoint(0, -6), QPoint(0, -60), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(&list, &precise);
  EXPECT_NEAR(list.scrollOffset(), 5 + 6.0 / 13, 1e-9);
  // The row under a point follows the fraction.
  EXPECT_EQ(list.row(13 + 6), 5);
  // 8/13 of a row below the header plus the offset of 5 6/13 is 6 1/13, hence row 6.
  EXPECT_EQ(list.row(13 + 8), 6);
  // Without a pixel delta, each 120 of angle is one row, so 240 scrolls up by two.
  QWheelEvent notched({20, 50}, list.mapToGlobal(QPointF(20, 50)), QPoint(), QPoint(0, 240), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(&list, &notched);
  EXPECT_NEAR(list.scrollOffset(), 3 + 6.0 / 13, 1e-9);
}

TEST_F(SkinnedListViewTest, ARightClickSelectsFirstAndDragsOutOfferOneToFiveHundredFiles) {
  list.select({"id1", "id2"});
  QContextMenuEvent onSelected(QContextMenuEvent::Mouse, rowPoint(2).toPoint(), rowPoint(2).toPoint());
  list.contextMenu(onSelected);
  EXPECT_EQ(chosen(), (std::vector<std::string>{"id1", "id2"}));
  QContextMenuEvent onOther(QContextMenuEvent::Mouse, rowPoint(6).toPoint(), rowPoint(6).toPoint());
  list.contextMenu(onOther);
  EXPECT_EQ(chosen(), (std::vector<std::string>{"id6"}));

  std::size_t count = 0;
  int asked = 0;
  list.dragURLs = [&] {
    ++asked;
    return std::vector<URL>(count, URL::fileURL("/music/a b.flac"));
  };
  press(rowPoint(3));
  move(rowPoint(3) + QPointF(3, 0));
  EXPECT_EQ(asked, 0);  // not beyond 3 pixels yet
  // 500 has to come last: 0 and 501 are refused and leave the press armed, so the next move asks
  // again, while an accepted drag ends the asking.
  for (std::size_t n : {std::size_t(0), std::size_t(501), std::size_t(500)}) {
    count = n;
    move(rowPoint(3) + QPointF(0, 4));
  }
  EXPECT_EQ(asked, 3);
  ASSERT_EQ(list.drags.size(), 1u);
  EXPECT_EQ(list.drags[0].size(), 500);
  EXPECT_EQ(list.drags[0][0], QUrl::fromLocalFile("/music/a b.flac"));
  move(rowPoint(3) + QPointF(0, 8));
  EXPECT_EQ(asked, 3);  // the drag has begun
}

TEST_F(SkinnedListViewTest, SelectAllFromTheMenuReachesTheFocusedListWhereSeveralRowsMayBeChosen) {
  list.show();
  // Qt reports a focus widget only in the active window, and Select All finds its list through the
  // focus.
  QApplication::setActiveWindow(&list);
  list.setFocus();
  ASSERT_EQ(QApplication::focusWidget(), &list);
  std::unique_ptr<QAction> item(CommandRouter::commandAction("Select All", "selectAll:"));
  for (bool multiple : {false, true}) {
    list.allowsMultiple = multiple;
    list.select({"id4"});
    // Reset after select(), so that only what the menu item does is counted.
    selects = 0;
    CommandRouter::shared().validate(*item);
    EXPECT_EQ(item->isEnabled(), multiple);
    // A disabled QAction ignores trigger(), so the single-choice round keeps its one row and
    // reports nothing.
    item->trigger();
    EXPECT_EQ(list.selection().size(), multiple ? 100u : 1u);
    EXPECT_EQ(selects, multiple ? 1 : 0);
    EXPECT_EQ(list.cursor(), 4) << "the cursor stays";
  }
}

}  // namespace
}  // namespace ondrel
