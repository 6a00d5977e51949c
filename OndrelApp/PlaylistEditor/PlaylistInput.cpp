// The playlist view's input: mouse presses, drags and releases over the frame, buttons, scroll
// bar, resize grip and rows; the keyboard; the wheel; files dropped from outside.
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "OndrelApp/Player/PlayerController.h"
#include "OndrelApp/Player/TransportKeys.h"
#include "OndrelApp/PlaylistEditor/PlaylistView.h"
#include "OndrelApp/Windows/DroppedFiles.h"
#include "OndrelApp/Windows/SkinWindow.h"
#include "OndrelCore/Playlist/MediaScanner.h"
#include "OndrelCore/Playlist/PlaylistFile.h"
#include "Platform/Foundation/ErrorText.h"
#include "Platform/Foundation/Log.h"

namespace ondrel {
namespace {

// Starts a task that nobody waits for; an exception that escapes it ends up in the log. The lambda
// keeps what as a bare pointer and may run long after this call returns, so pass a string literal.
void start(Task<void> task, const char* what) {
  startDetached(std::move(task), [what](std::exception_ptr error) {
    logError("{} failed: {}", what, errorText(error, "Unknown error"));
  });
}

// The tasks' results are not used.
Task<void> ignoring(Task<bool> task) {
  // Awaiting, rather than dropping the task, lets its exception travel on through the wrapper to
  // the error handler in start().
  const bool value = co_await std::move(task);
  (void)value;
}
Task<void> ignoring(Task<std::size_t> task) {
  const std::size_t value = co_await std::move(task);
  (void)value;
}

}  // namespace

// Converts widget pixels to skin pixels, the unit the layout's rectangles use. At a scale of 2, a
// pointer at (100, 40) becomes (50, 20).
Point PlaylistView::skinPoint(const QPointF& position) const {
  const double s = scaleFactor();
  return {position.x() / s, position.y() / s};
}

// --- Presses

void PlaylistView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  press(*event, 1);
}

// Qt reports the second press of a double click as its own event: a press with click count 2.
void PlaylistView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(event);
  press(*event, 2);
}

// The areas are tested in a fixed order and the first hit wins; a press that hits none of them
// becomes a window drag. Most branches only record a Drag, which the move and release handlers
// then carry on. The click count matters only to the rows and the title bar.
void PlaylistView::press(QMouseEvent& event, int clickCount) {
  setFocus(Qt::MouseFocusReason);
  const Point p = skinPoint(event.position());
  const PlaylistLayout l = layout();
  const double W = l.size().width, H = l.size().height;
  // The second press of a double click arrives twice (as a press, then as the double click): a
  // window drag the first one began ends here.
  if (drag_ && drag_->kind == Drag::Kind::window)
    if (auto* window = dynamic_cast<SkinWindow*>(this->window())) window->endUserDrag();
  // A drag still recorded here is dropped without its release action, so each press starts from a
  // clean state.
  drag_.reset();
  for (PlaylistMenu menu : allPlaylistMenus) {
    if (l.menuButton(menu).contains(p)) {
      Drag d{Drag::Kind::menu};
      d.menu = menu;
      // The last item starts out highlighted, so a press and release without any movement performs
      // that item.
      d.highlighted = static_cast<int>(menu.items().size()) - 1;
      drag_ = d;
      return update();
    }
  }
  for (int i = 0; i < 6; ++i) {
    if (l.miniButton(i).contains(p)) {
      transport(i);
      return update();
    }
  }
  if (l.scrollUpButton().contains(p)) {
    // Going below zero is fine here: setScrollOffset clamps, so from offset 2 this lands on 0.
    setScrollOffset(static_cast<long long>(scrollOffset_) - 4);
    return update();
  }
  if (l.scrollDownButton().contains(p)) {
    setScrollOffset(static_cast<long long>(scrollOffset_) + 4);
    return update();
  }
  // These two buttons act on release, and only if the pointer is still over them; until then the
  // drag tracks whether it is inside.
  if (l.closeButton().contains(p) || l.shadeButton().contains(p)) {
    Drag d{Drag::Kind::button};
    d.button = l.closeButton().contains(p) ? Button::close : Button::shade;
    d.inside = true;
    drag_ = d;
    return update();
  }
  if ((isShadedPlaylist() && l.shadeResizeHandle().contains(p)) || l.resizeHandle().contains(p)) {
    Drag d{Drag::Kind::resize};
    // The start is kept in screen coordinates because the view itself changes size during the
    // drag, and each move is measured from this fixed point.
    d.startScreen = event.globalPosition();
    d.startSize = {W, H};
    drag_ = d;
    return update();
  }
  if (l.scrollTrack().contains(p)) {
    beginScroll(p.y);
    return update();
  }
  if (l.list().contains(p)) {
    clickList(p, event.modifiers(), clickCount);
    return update();
  }
  // Only the second press shades. The first one has already fallen through to the window drag
  // below, which the top of this method ended.
  if (clickCount == 2 && l.titleBar().contains(p)) {
    if (onShade) onShade();
    return update();
  }
  if (auto* window = dynamic_cast<SkinWindow*>(this->window())) window->beginUserDrag(event);
  drag_ = Drag{Drag::Kind::window};
}

// Updates selection, anchor and cursor for a press in the list, then plays the row or prepares a
// reorder drag. Shift selects from the anchor to the row and leaves the anchor alone, so repeated
// shift clicks grow or shrink the same range; control toggles one row; a plain click selects it.
void PlaylistView::clickList(Point p, Qt::KeyboardModifiers modifiers, int clickCount) {
  const auto row = layout().visibleRow(p.y);
  const auto& items = playlist().items();
  // The visible row counts from the top of the view, so the scroll offset is added: visible row 3
  // at offset 20 is playlist row 23. A press that meets no row clears the selection but keeps
  // anchor and cursor.
  const long long index = row ? static_cast<long long>(*row) + scrollOffset_ : -1;
  if (!row || index >= static_cast<long long>(items.size())) {
    selection_.clear();
    return;
  }
  const UUID id = items[static_cast<std::size_t>(index)].id();
  std::optional<UUID> selectAlone;
  const auto a = indexOf(anchor_);
  if ((modifiers & Qt::ShiftModifier) && a) {
    const long long lo = std::min(static_cast<long long>(*a), index), hi = std::max(static_cast<long long>(*a), index);
    selection_.clear();
    for (long long i = lo; i <= hi; ++i) selection_.insert(items[static_cast<std::size_t>(i)].id());
  } else if (modifiers & Qt::ControlModifier) {
    // erase() returns how many ids it removed, so zero means the row was not selected and gets
    // added instead.
    if (!selection_.erase(id)) selection_.insert(id);
    anchor_ = id;
  } else {
    // A plain press on a selected row must not collapse the selection yet, since it may be the
    // start of dragging all selected rows. The id is kept in selectAlone and applied on release if
    // nothing moved.
    if (selection_.count(id))
      selectAlone = id;
    else
      selection_ = {id};
    anchor_ = id;
  }
  cursor_ = id;
  if (clickCount == 2) {
    playRow(static_cast<std::size_t>(index));
    return;
  }
  // A control click may just have deselected the row; then there is nothing to drag from here.
  if (selection_.count(id)) {
    Drag d{Drag::Kind::reorder};
    d.grabbed = index;
    d.selectAlone = selectAlone;
    drag_ = d;
  }
}

void PlaylistView::beginScroll(double y) {
  const long long spare = static_cast<long long>(count()) - layout().visibleRows();
  // When all rows fit in the view there is nothing to scroll, and no drag begins.
  if (spare < 1) return;
  const double t = thumbTop();
  // A press on the handle keeps its distance from the handle's top, so the handle does not jump:
  // top 50 and press 53 give 3. A press elsewhere on the track brings the handle's top to 9 above
  // the pointer at once.
  const double g = (t <= y && y <= t + PlaylistLayout::scrollHandleHeight) ? y - t : 9;
  Drag d{Drag::Kind::scroll};
  d.grab = g;
  drag_ = d;
  scrollToHandleTop(y - g);
}

void PlaylistView::scrollToHandleTop(double top) {
  const PlaylistLayout l = layout();
  const long long spare = std::max<long long>(0, static_cast<long long>(count()) - l.visibleRows());
  // Rounds to the nearest whole row: with 20 rows beyond the view and a fraction of 0.52, the
  // offset becomes 10.
  setScrollOffset(std::llround(double(spare) * l.scrollFraction(top)));
}

// The numbers are the mini button indices 0 to 5 that press() loops over, so the two must stay in
// step.
void PlaylistView::transport(int button) {
  PlayerController& controller = *controller_;
  switch (button) {
    case 0: return controller.previous();
    // Play without the open panel: the playlist's own button plays what the list has.
    case 1: return start(ignoring(controller.transport(PlayerController::Transport::play)), "Play");
    case 2: return controller.pause();
    case 3: return controller.stop();
    case 4: return controller.next();
    case 5: return controller.showOpenPanel();
    default: return;
  }
}

// --- Drags

void PlaylistView::mouseMoveEvent(QMouseEvent* event) {
  if (!drag_) return;
  const Point p = skinPoint(event->position());
  const PlaylistLayout l = layout();
  switch (drag_->kind) {
    case Drag::Kind::button:
      // The flag follows the pointer both ways: leaving the button disarms it and coming back arms
      // it again.
      drag_->inside = (drag_->button == Button::close ? l.closeButton() : l.shadeButton()).contains(p);
      return update();
    case Drag::Kind::scroll:
      scrollToHandleTop(p.y - drag_->grab);
      return update();
    case Drag::Kind::resize:
      resizeTo(event->globalPosition());
      return update();
    case Drag::Kind::menu:
      // The highlight is empty while the pointer is over no item, which is how a release outside
      // the menu cancels it.
      drag_->highlighted = l.menuItem(drag_->menu, p);
      return update();
    case Drag::Kind::reorder: {
      const auto row = l.visibleRow(p.y);
      // Outside the list the rows stay where they last were; the drag goes on when the pointer
      // returns.
      if (!row || !l.list().contains(p) || count() == 0) return;
      const long long target =
          std::min(static_cast<long long>(count()) - 1, static_cast<long long>(*row) + scrollOffset_);
      // Asks for the distance from the grabbed row to the one under the pointer, and gets back how
      // far the rows really moved. With grabbed 3 and target 5 it asks for 2; if the answer is 1,
      // grabbed becomes 4, so the next move is measured from the rows' true place. The last
      // argument is true until a first move has succeeded.
      const std::ptrdiff_t shift =
          controller_->playback().moveItems(selection_, static_cast<std::ptrdiff_t>(target - drag_->grabbed),
                                            !drag_->moved);
      if (shift != 0 && drag_) {
        drag_->grabbed += shift;
        drag_->moved = true;
      }
      return update();
    }
    case Drag::Kind::window:
      if (auto* window = dynamic_cast<SkinWindow*>(this->window())) window->continueUserDrag(*event);
      return;
  }
}

// The press's size plus the pointer's travel in skin pixels, fitted to whole steps. Qt's y grows
// downwards, so moving down makes the window taller; a shaded window changes only its width.
void PlaylistView::resizeTo(const QPointF& global) {
  auto* window = dynamic_cast<PlaylistWindow*>(this->window());
  if (!window || !drag_) return;
  const double s = scaleFactor();
  // Always computed from the size at the press, not from the last step, so rounding to steps
  // cannot add up. At a scale of 2, 50 screen pixels to the right add 25 skin pixels.
  const double w = drag_->startSize.width + (global.x() - drag_->startScreen.x()) / s;
  const double h = window->isShaded() ? drag_->startSize.height
                                      : drag_->startSize.height + (global.y() - drag_->startScreen.y()) / s;
  const PlaylistLayout fitted = PlaylistLayout::fitting({w, h});
  if (fitted != window->layout()) window->setSteps({fitted.widthSteps(), fitted.heightSteps()});
  // A taller window shows more rows and so lowers the largest valid offset; setting the same
  // offset again clamps it.
  setScrollOffset(scrollOffset_);
}

void PlaylistView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
  if (drag_) {
    // Works on a copy, because the actions below call out to other code and a menu can run its own
    // event loop, during which drag_ may change.
    const Drag finished = *drag_;
    switch (finished.kind) {
      case Drag::Kind::button:
        if (finished.inside) {
          if (finished.button == Button::shade && onShade) onShade();
          if (finished.button == Button::close && onClose) onClose();
        }
        break;
      case Drag::Kind::menu:
        // The highlight is optional, and without one the release performs nothing.
        if (finished.highlighted) {
          const auto items = finished.menu.items();
          perform(items[static_cast<std::size_t>(*finished.highlighted)], finished.menu);
        }
        break;
      case Drag::Kind::reorder:
        // The click that did not become a drag now gets its plain meaning: of several selected
        // rows only the pressed one stays selected.
        if (!finished.moved && finished.selectAlone) selection_ = {*finished.selectAlone};
        break;
      case Drag::Kind::resize:
      case Drag::Kind::window:
        if (auto* window = dynamic_cast<SkinWindow*>(this->window())) window->endUserDrag();
        break;
      case Drag::Kind::scroll: break;
    }
  }
  drag_.reset();
  update();
}

// --- Wheel and keys

void PlaylistView::wheelEvent(QWheelEvent* event) {
  double d = 0;
  if (!event->pixelDelta().isNull())
    d = event->pixelDelta().y() / (scaleFactor() * PlaylistLayout::rowHeight);
  else
    d = event->angleDelta().y() / 120.0;
  // Turning the wheel up gives a positive delta and must lower the offset, hence the minus. Whole
  // rows are scrolled and the fraction is carried over: two angle deltas of 60 give -0.5, which
  // scrolls nothing, then -1, which scrolls up one row.
  const double x = pendingScroll_ - d;
  const double n = std::trunc(x);
  pendingScroll_ = x - n;
  if (n != 0) setScrollOffset(scrollOffset_ + static_cast<long long>(n));
  event->accept();
}

void PlaylistView::keyPressEvent(QKeyEvent* event) {
  const auto mods = event->modifiers();
  const bool shift = mods & Qt::ShiftModifier;
  Playback& playback = controller_->playback();
  switch (event->key()) {
    case Qt::Key_Q:
      // With control, alt or meta held, the key leaves the switch and is offered to the transport
      // keys like any other.
      if (mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) break;
      if (!selection_.empty())
        playback.toggleQueued(selection_);
      else if (indexOf(cursor_))
        playback.toggleQueued({*cursor_});
      else
        playback.toggleQueued({});
      return;
    case Qt::Key_Up: {
      const auto c = indexOf(cursor_);
      // Without a cursor, up asks for row -1 and down for row 0; moveCursor clamps, so both land
      // on the first row.
      moveCursor((c ? static_cast<long long>(*c) : 0) - 1, shift);
      return update();
    }
    case Qt::Key_Down: {
      const auto c = indexOf(cursor_);
      moveCursor((c ? static_cast<long long>(*c) : -1) + 1, shift);
      return update();
    }
    case Qt::Key_PageUp: setScrollOffset(static_cast<long long>(scrollOffset_) - layout().visibleRows()); return;
    case Qt::Key_PageDown: setScrollOffset(static_cast<long long>(scrollOffset_) + layout().visibleRows()); return;
    case Qt::Key_Home: setScrollOffset(0); return;
    // The row count lies past the last valid offset on purpose; the clamp turns it into the end.
    // These four keys scroll without moving the cursor.
    case Qt::Key_End: setScrollOffset(static_cast<long long>(count())); return;
    case Qt::Key_Return:
    case Qt::Key_Enter: {
      // The cursor's row is preferred, and the first selected row stands in when the cursor names
      // none.
      auto index = indexOf(cursor_);
      if (!index) {
        const auto rows = selectedRows();
        if (!rows.empty()) index = *rows.begin();
      }
      if (index) playRow(*index);
      return update();
    }
    case Qt::Key_Backspace:
    case Qt::Key_Delete: deleteSelection(); return;
    default: break;
  }
  if (TransportKeys::handle(*event, *controller_)) return update();
  update();
  // An ignored key event goes on to the parent widget, so the window can still handle keys the
  // list has no use for.
  event->ignore();
}

// --- Dropped files

void PlaylistView::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData() && !droppedFiles(*event->mimeData()).empty()) {
    event->setDropAction(Qt::CopyAction);
    event->accept();
  } else {
    event->ignore();
  }
}

// A release on a row inserts before it, above the rows at the first visible row, below the
// last row or over the bottom bar at the end.
void PlaylistView::dropEvent(QDropEvent* event) {
  const auto files = event->mimeData() ? droppedFiles(*event->mimeData()) : std::vector<URL>{};
  if (files.empty()) return event->ignore();
  const double y = event->position().y() / scaleFactor();
  const PlaylistLayout l = layout();
  const long long row = l.visibleRow(y).value_or(0);
  // With 3 rows and offset 0, a drop on visible row 5 gives index 3, which appends.
  long long index = std::min(static_cast<long long>(count()), row + scrollOffset_);
  // Below the list (the bottom bar) always appends, also when the list runs on past the view.
  if (y >= l.list().maxY()) index = static_cast<long long>(count());
  std::vector<URL> playable, skins;
  // Skin archives go to onOpen and everything else into the playlist, so one mixed drop can do
  // both.
  for (const URL& url : files) (isSkinArchive(url) ? skins : playable).push_back(url);
  if (!playable.empty())
    start(ignoring(controller_->playback().insert(std::move(playable), static_cast<std::ptrdiff_t>(index), false)),
          "Adding dropped files");
  if (!skins.empty() && onOpen) onOpen(std::move(skins));
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

}  // namespace ondrel
