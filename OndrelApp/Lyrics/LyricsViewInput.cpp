// What the user does in the lyrics view: step between lines, click a synced line to play from it,
// shift the timing in 0.25 s steps, switch full screen (button, key, double click, context menu),
// scroll the page, and drag the skinned window by its body.
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "OndrelApp/Lyrics/LyricsView.h"
#include "OndrelApp/Sources/SourceInterfaces.h"
#include "OndrelApp/Windows/ClosureMenuItem.h"
#include "OndrelApp/Windows/ScreenSpace.h"
#include "OndrelApp/Windows/SkinWindow.h"

namespace ondrel {

// Translates pointer, wheel and key events into a few actions that end in perform(), play() or
// toggleFullScreen(). A mouse press only records itself in press_; movement then either tracks the
// pressed button or becomes a window drag, and the release decides whether anything happens.
// button() and line() are the hit tests behind clicks and cursor shape, and both find nothing in
// full screen or without synced lyrics. Seeking goes straight to the source, while timing shifts
// leave through onShift.
std::optional<LyricsView::Button> LyricsView::button(QPointF point) const {
  if (isInFullScreenMode() || !state_.isSynced()) return std::nullopt;
  const double scale = skinScale();
  const QPointF p = point / scale;
  const QSizeF size = skinSize();
  // The extra unit above and below makes the 13-unit buttons clickable over the bar's full height.
  for (Button b : {Button::previousLine, Button::nextLine, Button::fullScreen, Button::earlier, Button::later})
    if (buttonRect(b, size.width(), size.height()).adjusted(0, -1, 0, 1).contains(p)) return b;
  return std::nullopt;
}

// Calls layout(), so a hit test may itself measure more lines; lines not measured yet cannot be
// hit.
std::optional<int> LyricsView::line(QPointF point) {
  if (isInFullScreenMode() || !state_.isSynced()) return std::nullopt;
  const TextLayout* page = layout();
  if (!page) return std::nullopt;
  const QSizeF size = skinSize();
  const double y = point.y() / skinScale();
  if (y < 0 || y >= size.height() - 14 || point.x() < 0 || point.x() > width()) return std::nullopt;
  // Limits the offset exactly as drawPage() does, so the line found is the one seen at that point.
  const double pageY = y + std::clamp(scrollOffset_, 0.0, std::max(0.0, page->height - (size.height() - 14)));
  // A line owns the half gaps above and below it, so at most one line holds the point: the first
  // whose lower edge lies below it.
  const std::size_t i = page->firstBelow(pageY, 2.5);
  if (i >= page->frames.size() || i >= state_.lyrics().lines.size()) return std::nullopt;
  const auto [top, h] = page->frames[i];
  // firstBelow() checks only the lower edge, so the upper one is tested here. A frame at 20 with
  // height 15 owns 17.5 up to, but not including, 37.5; empty lines are never hit.
  if (top - 2.5 <= pageY && pageY < top + h + 2.5 && !state_.lyrics().lines[i].text.empty()) return static_cast<int>(i);
  return std::nullopt;
}

// hoveredLine_ serves only as a sign that the pointer was last over a line; which line it is now
// comes from the pointer's present position.
std::optional<int> LyricsView::hoveredLineNow() {
  if (!hoveredLine_ || !window()) return std::nullopt;
  return line(mapFromGlobal(pointer_()));
}

void LyricsView::mouseMoveEvent(QMouseEvent* event) {
  idleCursor_.mouseMoved();
  if (press_) {
    if (press_->button) {
      const std::optional<Button> over = button(event->position());
      // The button looks pressed only while the pointer is over it: sliding off releases it
      // visibly, sliding back presses it again, and other buttons do not react.
      const std::optional<Button> shown = over == press_->button ? press_->button : std::nullopt;
      if (shown != pressedButton_) {
        pressedButton_ = shown;
        update();
      }
      return;
    }
    auto* frame = dynamic_cast<SkinWindow*>(window());
    if (!press_->dragging) {
      const QPointF moved = event->scenePosition() - press_->start;
      // Up to 3 pixels still count as a click: a move of (2, 2) is 2.8 and is ignored, (3, 1) is
      // 3.2 and starts the drag.
      if (std::hypot(moved.x(), moved.y()) <= 3) return;
      // Set even if there is no skinned frame to move, so the release after such a movement never
      // plays a line.
      press_->dragging = true;
      // The drag begins at the point of the press, and drag() below reports the present position
      // in the same event, so the distance of the threshold is passed on too.
      if (auto docking = frame ? frame->docking() : nullptr)
        docking->beginDrag(*frame, screenspace::fromQt(press_->startGlobal));
    }
    if (auto docking = frame ? frame->docking() : nullptr) docking->drag(screenspace::fromQt(event->globalPosition()));
    return;
  }
  std::optional<int> hovered;
  bool hand = false;
  if (!isInFullScreenMode()) {
    hovered = line(event->position());
    hand = hovered || button(event->position());
  }
  setCursor(hand ? Qt::PointingHandCursor : Qt::ArrowCursor);
  if (hovered != hoveredLine_) {
    hoveredLine_ = hovered;
    update();
  }
}

void LyricsView::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  if (!isInFullScreenMode()) setCursor(Qt::ArrowCursor);
  hoveredLine_.reset();
  update();
}

void LyricsView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  // No press is recorded in full screen, so the matching release does nothing here.
  if (isInFullScreenMode()) return;
  setFocus(Qt::MouseFocusReason);
  const std::optional<Button> b = button(event->position());
  press_ = Press{event->scenePosition(), event->globalPosition(), b, false};
  pressedButton_ = b;
  update();
}

void LyricsView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(event);
  // Qt delivers the second of two quick presses as a double click; over a button it is handled as
  // an ordinary press, so fast clicking counts each time.
  if (button(event->position())) return mousePressEvent(event);
  // Forgets the press, so the release that follows the double click does not play a line.
  press_.reset();
  // Both times are in seconds and the interval is in milliseconds. The wait keeps a quick series
  // of clicks from switching straight back.
  if ((now() - fullScreenChange_) * 1000 > QApplication::doubleClickInterval()) toggleFullScreen();
}

void LyricsView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !press_) return QWidget::mouseReleaseEvent(event);
  // Copied and cleared before acting, because the action can change the view's mode or lyrics and
  // must not find an old press.
  const Press done = *press_;
  press_.reset();
  pressedButton_.reset();
  update();
  if (done.dragging) {
    auto* frame = dynamic_cast<SkinWindow*>(window());
    if (auto docking = frame ? frame->docking() : nullptr) docking->endDrag();
    return;
  }
  if (!done.button) {
    if (auto index = line(event->position())) play(*index);
  } else if (button(event->position()) == done.button) {
    perform(*done.button);
  }
}

void LyricsView::wheelEvent(QWheelEvent* event) {
  const TextLayout* page = layout();
  if (!page) return event->ignore();
  // Touchpads report view pixels, which are converted to skin units; a wheel notch of 120 moves 17
  // units, half a notch 8.5.
  const double dy =
      !event->pixelDelta().isNull() ? event->pixelDelta().y() / skinScale() : event->angleDelta().y() / 120.0 * 17;
  const double visible = skinSize().height() - (!isInFullScreenMode() && state_.isSynced() ? 14 : 0);
  const double most = std::max(0.0, page->height - visible);
  // The old offset is limited first, so one beyond the page's end does not swallow movement: 400
  // with a maximum of 314 and a step of 17 upwards gives 297.
  const double offset = std::clamp(std::clamp(scrollOffset_, 0.0, most) - dy, 0.0, most);
  lastUserScroll_ = now();
  if (offset != scrollOffset_) {
    scrollOffset_ = offset;
    update();
  }
}

void LyricsView::keyPressEvent(QKeyEvent* event) {
  // Shift is left out, since "+" and "_" need it on many keyboards. Keys with the other modifiers
  // go directly to onKey.
  const bool modified = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  if (!modified) {
    const QString text = event->text().toLower();
    if (event->key() == Qt::Key_Escape && isInFullScreenMode()) return setFullScreen(false);
    if (event->key() == Qt::Key_Up) return perform(Button::previousLine);
    if (event->key() == Qt::Key_Down) return perform(Button::nextLine);
    if (text == QLatin1String("f")) return toggleFullScreen();
    if (text == QLatin1String("+") || text == QLatin1String("=")) return perform(Button::later);
    if (text == QLatin1String("-") || text == QLatin1String("_")) return perform(Button::earlier);
  }
  if (onKey && onKey(*event)) return;
  event->ignore();
}

std::unique_ptr<QMenu> LyricsView::contextMenu(const QContextMenuEvent&) {
  std::unique_ptr<QMenu> menu(menuProvider ? menuProvider() : nullptr);
  if (!menu) menu = std::make_unique<QMenu>();
  // The menu may still be open when the view is destroyed, so its item holds a weak handle.
  std::weak_ptr<LyricsView*> weak = self_;
  auto* item = new ClosureMenuItem(
      QStringLiteral("Full Screen (F)"),
      [weak] {
        if (auto self = weak.lock(); self && *self) (*self)->toggleFullScreen();
      },
      menu.get());
  item->setCheckable(true);
  item->setChecked(isInFullScreenMode());
  // Read before anything is inserted, so the item and its separator land above the existing
  // entries; with an empty menu it is null and both are appended.
  QAction* first = menu->actions().isEmpty() ? nullptr : menu->actions().first();
  menu->insertAction(first, item);
  menu->insertSeparator(first);
  return menu;
}

void LyricsView::contextMenuEvent(QContextMenuEvent* event) {
  // In the window the frame asks for the menu; in full screen there is no frame around the view.
  if (!isInFullScreenMode()) return event->ignore();
  // popup() returns at once, so the menu is released from its owner here and deletes itself when
  // closed.
  QMenu* shown = contextMenu(*event).release();
  shown->setAttribute(Qt::WA_DeleteOnClose);
  shown->popup(event->globalPos());
}

void LyricsView::perform(Button b) {
  switch (b) {
    case Button::previousLine:
    case Button::nextLine: {
      if (!state_.isSynced()) return;
      const int c = currentLine_.value_or(-1);
      const auto& lines = state_.lyrics().lines;
      std::optional<int> pick;
      if (b == Button::nextLine) {
        for (int i = c + 1; i < static_cast<int>(lines.size()) && !pick; ++i)
          if (!lines[static_cast<std::size_t>(i)].text.empty()) pick = i;
      } else {
        // The current index may lie beyond the lyrics now shown: 9 with four lines starts the
        // search at 3. Empty lines are passed over in both directions.
        for (int i = std::min(c, static_cast<int>(lines.size())) - 1; i >= 0 && !pick; --i)
          if (!lines[static_cast<std::size_t>(i)].text.empty()) pick = i;
      }
      if (pick) play(*pick);
      return;
    }
    case Button::fullScreen:
      return toggleFullScreen();
    case Button::earlier:
    case Button::later: {
      if (!state_.isSynced()) return;
      const double step = b == Button::earlier ? -0.25 : 0.25;
      // The timing the step leads to, from the lyrics shown before it: the shell may hand the
      // shifted lyrics back from within onShift, and they must not count the step twice.
      const double shifted = state_.lyrics().shift + step;
      if (onShift) onShift(step);
      // In the window the control bar already shows the shift; full screen has no bar, so a notice
      // tells it for two seconds.
      if (isInFullScreenMode()) setNotice(noticeText(shifted).toStdString(), 2);
      return;
    }
  }
}

// Does nothing when playback is stopped, for an index out of range or for a line without a time.
void LyricsView::play(int index) {
  if (source_.state() == PlaybackState::stopped || !state_.isSynced()) return;
  if (index < 0 || index >= static_cast<int>(state_.lyrics().lines.size())) return;
  const std::optional<double> time = state_.lyrics().lines[static_cast<std::size_t>(index)].time;
  if (!time) return;
  // Aims just past the line's start rather than at its boundary; a time of -0.2 is raised to 0.
  double target = std::max(0.0, *time + 0.01);
  // A track whose length is unknown has a duration of 0 or less: no limit then.
  if (const double duration = source_.duration(); duration > 0) target = std::min(target, duration);
  source_.seek(target);
  const double at = now();
  // Taken before currentLine_ changes, so the animation starts from where the lines stand at this
  // moment.
  if (isInFullScreenMode()) transition_ = Transition{karaokeSlots(state_.lyrics(), at), at};
  currentLine_ = index;
  lastUserScroll_.reset();
  update();
}

}  // namespace ondrel
