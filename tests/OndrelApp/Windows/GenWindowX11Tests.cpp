// The side windows' skinned frame with a skinned list inside, under Xvfb + openbox: sizes as
// xwininfo reports them, the grip dragged with xdotool, the main menu's Select All typed into the
// list, and rows dragged out of the list onto another window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>

#include <atomic>
#include <chrono>
#include <thread>

#include "OndrelApp/MainWindow/MainMenu.h"
#include "OndrelApp/Windows/GenWindow.h"
#include "OndrelApp/Windows/SkinnedListView.h"
#include "Platform/Desktop/QtMainQueue.h"
#include "tests/support/CodedSkin.h"
#include "tests/support/XSession.h"

namespace ondrel {
namespace {

using testing::idOf;

// A window that takes dropped URLs and keeps what it was given. Its flags are read by the thread
// that moves the pointer.
class DropTarget final : public QWidget {
 public:
  DropTarget() { setAcceptDrops(true); }
  std::atomic<bool> entered{false};
  std::atomic<bool> dropped{false};
  QStringList formats;
  QList<QUrl> urls;
  Qt::DropAction action = Qt::IgnoreAction;

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override {
    if (!event->mimeData()->hasUrls()) return;
    event->acceptProposedAction();
    entered = true;
  }
  void dragMoveEvent(QDragMoveEvent* event) override { event->acceptProposedAction(); }
  void dropEvent(QDropEvent* event) override {
    formats = event->mimeData()->formats();
    urls = event->mimeData()->urls();
    action = event->dropAction();
    event->acceptProposedAction();
    dropped = true;
  }
};

TEST(GenWindowX11Test, SizesGripSelectAllAndDragOutOfTheListUnderX) {
  testing::XSession x;
  ONDREL_REQUIRE_X(x);
  x.application();
  QtMainQueue queue;

  auto* frame = new GenWindowView(testing::loadCodedSkin(), "MEDIA LIBRARY");
  GenWindow window(frame, "Media Library");
  auto* list = new SkinnedListView(testing::loadCodedSkin(), {{"Artist", 0.5, false}, {"Title", 0.5, false}});
  list->allowsMultiple = true;
  SkinnedListView::Source source;
  source.count = 100;
  source.id = [](int row) { return "id" + std::to_string(row); };
  source.cells = [](int row) { return std::vector<std::string>{"Artist " + std::to_string(row), "Song"}; };
  list->setSource(source);
  // The owner's files for a drag: one per chosen row.
  auto fileOf = [](const std::string& id) { return "/music/" + id + ".mp3"; };
  list->dragURLs = [&] {
    std::vector<URL> urls;
    for (const auto& id : list->chosenIDs()) urls.push_back(URL::fileURL(fileOf(id)));
    return urls;
  };
  frame->setContent(list);
  std::unique_ptr<QMenu> bar(MainMenu::build({}));
  MainMenu::addShortcuts(*bar, window);
  window.move(100, 100);
  window.show();
  const auto id = idOf(window);
  auto placed = [&](int width, int height) {
    return x.waitFor([&] {
      const auto g = x.geometry(id);
      return g.viewable && g.x == 100 && g.y == 100 && g.width == width && g.height == height;
    });
  };
  auto xdo = [&](const std::string& command) { return x.run("xdotool " + command); };
  auto at = [](int vx, int vy) { return std::to_string(100 + vx) + " " + std::to_string(100 + vy); };

  // A new frame is 375 x 290 with its title; steps clamp at 0 and keep the top-left corner.
  ASSERT_TRUE(placed(375, 290)) << x.geometry(id).width << "x" << x.geometry(id).height;
  EXPECT_NE(x.xprop(id, "_NET_WM_NAME").find("\"Media Library\""), std::string::npos);
  window.setSteps({-3, -1});
  EXPECT_TRUE(placed(275, 116));
  window.setSteps({2, 1});
  EXPECT_TRUE(placed(325, 145));

  // The grip dragged with the pointer: 30 across and 15 down round to one more step each, far
  // up and left stops at the smallest frame; at double size 25 pixels are half a step.
  struct GripDrag {
    bool doubleSize;
    int dx, dy;
    int width, height;
  };
  window.setSteps({0, 0});
  for (const GripDrag& d : {GripDrag{false, 30, 15, 300, 145}, GripDrag{false, -300, -300, 275, 116},
                            GripDrag{true, 24, 0, 550, 232}, GripDrag{true, 25, 0, 600, 232}}) {
    window.setDoubleSize(d.doubleSize);
    window.setSteps({0, 0});
    const int s = d.doubleSize ? 2 : 1;
    ASSERT_TRUE(placed(275 * s, 116 * s));
    const int gx = 270 * s, gy = 110 * s;
    ASSERT_EQ(xdo("mousemove " + at(gx, gy) + " mousedown 1"), 0);
    ASSERT_EQ(xdo("mousemove " + at(gx + d.dx / 2, gy + d.dy / 2)), 0);
    ASSERT_EQ(xdo("mousemove " + at(gx + d.dx, gy + d.dy) + " mouseup 1"), 0);
    EXPECT_TRUE(placed(d.width, d.height)) << d.dx << ", " << d.dy << " at " << s << ": X shows "
                                           << x.geometry(id).width << "x" << x.geometry(id).height;
  }
  window.setDoubleSize(false);
  window.setSteps({4, 6});
  ASSERT_TRUE(placed(375, 290));
  EXPECT_EQ(list->geometry(), QRect(11, 20, 375 - 19, 290 - 34));

  // A click on row 2, then Ctrl+A: the main menu's Select All reaches the focused list through
  // the command router. A single-selection list ignores it.
  auto rowAt = [&](int row) { return at(11 + 40, 20 + 13 + 13 * row + 6); };
  ASSERT_EQ(xdo("mousemove " + rowAt(2) + " click 1"), 0);
  ASSERT_TRUE(x.waitFor([&] { return list->selection() == std::set<std::string>{"id2"} && list->hasFocus(); }));
  ASSERT_EQ(xdo("windowactivate --sync " + std::to_string(id)), 0);
  ASSERT_EQ(xdo("key ctrl+a"), 0);
  EXPECT_TRUE(x.waitFor([&] { return list->selection().size() == 100; })) << list->selection().size();
  list->allowsMultiple = false;
  ASSERT_EQ(xdo("mousemove " + rowAt(2) + " click 1"), 0);
  ASSERT_TRUE(x.waitFor([&] { return list->selection().size() == 1; }));
  ASSERT_EQ(xdo("key ctrl+a"), 0);
  ASSERT_EQ(xdo("mousemove " + rowAt(3) + " click 1"), 0);
  ASSERT_TRUE(x.waitFor([&] { return list->selection() == std::set<std::string>{"id3"}; }));
  list->allowsMultiple = true;

  // Rows 3 to 6 (a Shift press extends from the anchor) dragged onto another window: it gets
  // their files as a URI list, copied.
  DropTarget target;
  target.setWindowTitle("Drop here");
  target.resize(200, 200);
  target.move(700, 100);
  target.show();
  ASSERT_TRUE(x.waitFor([&] { return x.geometry(idOf(target)).viewable; }));
  const auto targetAt = x.geometry(idOf(target));
  std::atomic<bool> gaveUp{false};
  // The drag runs its own event loop on this thread; another thread moves the pointer, step by
  // step, until the target has seen the drag enter, then releases.
  std::thread pointer([&] {
    xdo("mousemove " + rowAt(6) + " keydown shift mousedown 1 keyup shift");
    xdo("mousemove " + at(11 + 40 + 10, 20 + 13 + 13 * 6 + 6));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int step = 0; !target.entered && std::chrono::steady_clock::now() < until; ++step) {
      const int tx = targetAt.x + 60 + (step % 8) * 10;
      xdo("mousemove " + std::to_string(tx) + " " + std::to_string(targetAt.y + 100));
    }
    gaveUp = !target.entered;
    xdo("mouseup 1");
  });
  const bool delivered = x.waitFor([&] { return target.dropped || gaveUp; }, 30) && target.dropped;
  pointer.join();
  ASSERT_TRUE(delivered) << "the drag never reached the target";
  EXPECT_TRUE(target.formats.contains("text/uri-list"));
  QList<QUrl> expected;
  for (int row = 3; row <= 6; ++row) expected.push_back(QUrl::fromLocalFile(QString::fromStdString(fileOf("id" + std::to_string(row)))));
  EXPECT_EQ(target.urls, expected);
  EXPECT_EQ(target.action, Qt::CopyAction);
}

}  // namespace
}  // namespace ondrel
