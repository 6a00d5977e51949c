/*
 * Runs a cycle of hiding and showing driven by mouse moves and one timer. A set location_ means
 * watching is on: without it, moves and a late timer do nothing. The blank cursor and isShown are
 * separate flags, since watch() hides the pointer without touching isShown, and only a change of
 * isShown calls onChange.
 */
#include "OndrelApp/FullScreen/IdleCursor.h"

#include <QCursor>

namespace ondrel {

IdleCursor::IdleCursor(std::function<QPoint()> pointer)
    : pointer_(pointer ? std::move(pointer) : std::function<QPoint()>([] { return QCursor::pos(); })),
      self_(std::make_shared<IdleCursor*>(this)) {}

IdleCursor::~IdleCursor() { *self_ = nullptr; }

void IdleCursor::watch(QWidget& host) {
  // Done while host_ still names the old widget, which would otherwise keep its blank cursor.
  if (host_ && host_ != &host) setPointerHidden(false);
  host_ = &host;
  location_ = pointer_();
  setPointerHidden(true);
  hide(1);
}

void IdleCursor::hide(double seconds) {
  std::weak_ptr<IdleCursor*> weak = self_;
  timer_ = MainQueue::shared().after(seconds, [weak] {
    auto self = weak.lock();
    if (!self || !*self) return;
    IdleCursor& cursor = **self;
    if (!cursor.location_) return;
    cursor.setPointerHidden(true);
    cursor.setShown(false);
  });
}

void IdleCursor::mouseMoved() {
  if (!location_) return;
  const QPoint position = pointer_();
  if (position == *location_) {
    if (!shown_) setPointerHidden(true);
    return;
  }
  location_ = position;
  setPointerHidden(false);
  setShown(true);
  // Each real move restarts the pause: after watch() at 0 s, a move at 0.5 s puts the hide off
  // from 1 s to 3.5 s.
  hide(3);
}

void IdleCursor::stop() {
  timer_.cancel();
  location_.reset();
  pointerHidden_ = true;  // always give the arrow back, hidden or not
  setPointerHidden(false);
  setShown(false);
}

void IdleCursor::setPointerHidden(bool hidden) {
  if (hidden == pointerHidden_) return;
  pointerHidden_ = hidden;
  if (!host_) return;
  if (hidden)
    host_->setCursor(Qt::BlankCursor);
  else
    host_->setCursor(Qt::ArrowCursor);
}

void IdleCursor::setShown(bool shown) {
  if (shown == shown_) return;
  shown_ = shown;
  if (onChange) onChange();
}

}  // namespace ondrel
