// The playlist view's test bench: the player controller's bench (virtual output and main queue,
// fake active source) with the view in a PlaylistWindow on Qt's offscreen platform, the coded
// skin, a visibility source the test controls, and seams that record beeps, text menus and
// revealed files.
#pragma once

#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>
#include <QUndoStack>

#include <memory>
#include <string>
#include <vector>

#include "OndrelApp/PlaylistEditor/PlaylistView.h"
#include "OndrelApp/Windows/SkinWindow.h"
#include "tests/OndrelApp/MainWindow/MainViewTestSupport.h"

namespace ondrel::testing {

class PlaylistViewTest : public ControllerTest {
 protected:
  PlaylistViewTest() {
    view = new PlaylistView(controller, skin, &visibility);
    window = std::make_unique<PlaylistWindow>(view);
    window->setSharedUndoManager(&controller->undoStack());
    window->applySize();
    window->show();
    view->beep = [this] { ++beeps; };
    view->popUpMenu = [this](QMenu& menu, QPoint at) {
      menuTitles.clear();
      for (QAction* action : menu.actions()) menuTitles.push_back(action->text().toStdString());
      menuAt = at;
      if (textEntry >= 0 && textEntry < menu.actions().size()) menu.actions()[textEntry]->trigger();
    };
    view->revealFile = [this](const URL& url) { revealed.push_back(url); };
  }
  ~PlaylistViewTest() override { window.reset(); }

  // `n` rows "r0" ... with 5 s each (none where `unknown` says so); returns their ids in order.
  std::vector<UUID> fill(std::size_t n, bool unknownDurations = false) {
    std::vector<PlaylistItem> items;
    for (std::size_t i = 0; i < n; ++i)
      items.emplace_back(file("t" + std::to_string(i % 5) + ".wav"), "r" + std::to_string(i),
                         unknownDurations ? std::nullopt : std::optional<double>(5));
    playback.insert(std::move(items), std::nullopt, false);
    controller->undoStack().clear();
    return ids();
  }
  std::vector<UUID> ids() const {
    std::vector<UUID> out;
    for (const auto& item : playback.playlist().items()) out.push_back(item.id());
    return out;
  }
  std::vector<std::string> titles() const {
    std::vector<std::string> out;
    for (const auto& item : playback.playlist().items()) out.push_back(*item.title);
    return out;
  }
  // The playlist indexes of the selected rows, in order.
  std::vector<std::size_t> selectedRows() const {
    std::vector<std::size_t> out;
    const auto& items = playback.playlist().items();
    for (std::size_t i = 0; i < items.size(); ++i)
      if (view->selection().count(items[i].id())) out.push_back(i);
    return out;
  }
  std::optional<std::size_t> cursorRow() const {
    return view->cursor() ? playback.playlist().index(*view->cursor()) : std::nullopt;
  }

  void setSteps(int w, int h) {
    window->setSteps({w, h});
    QApplication::processEvents();
  }
  QImage render() { return view->grab().toImage().convertToFormat(QImage::Format_ARGB32); }
  static std::optional<CodedPixel> at(const QImage& shot, double x, double y) {
    return decodeCodedPixel(shot.pixel(int(x), int(y)));
  }

  // The centre of visible row r.
  QPoint rowPoint(int r) const { return QPoint(100, 23 + 13 * r + 6); }
  static QPoint pt(Point p) { return QPoint(int(p.x), int(p.y)); }
  void press(QPoint p, Qt::KeyboardModifiers m = Qt::NoModifier) { QTest::mousePress(view, Qt::LeftButton, m, p); }
  void release(QPoint p, Qt::KeyboardModifiers m = Qt::NoModifier) { QTest::mouseRelease(view, Qt::LeftButton, m, p); }
  void move(QPoint p) { QTest::mouseMove(view, p); }
  void click(QPoint p, Qt::KeyboardModifiers m = Qt::NoModifier) {
    press(p, m);
    release(p, m);
  }
  void clickRow(int r, Qt::KeyboardModifiers m = Qt::NoModifier) { click(rowPoint(r), m); }
  // As Qt delivers a double click: a click, then the second press followed by its double-click
  // event, then the release.
  void doubleClick(QPoint p) {
    click(p);
    press(p);
    QMouseEvent event(QEvent::MouseButtonDblClick, QPointF(p), view->mapToGlobal(QPointF(p)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &event);
    release(p);
  }
  void doubleClickRow(int r) { doubleClick(rowPoint(r)); }
  void key(int k, Qt::KeyboardModifiers m = Qt::NoModifier) { QTest::keyClick(view, Qt::Key(k), m); }

  OffscreenApp app;
  ShownVisibility visibility;
  Skin skin = loadCodedSkin();
  PlaylistView* view = nullptr;
  std::unique_ptr<PlaylistWindow> window;
  int beeps = 0;
  std::vector<std::string> menuTitles;
  QPoint menuAt;
  int textEntry = -1;  // the text menu's entry the next pop-up triggers (-1: dismissed)
  std::vector<URL> revealed;
};

}  // namespace ondrel::testing
