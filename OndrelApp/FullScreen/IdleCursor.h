// Hides the mouse pointer over a full-screen view after a pause and tells its owner when the user
// starts and stops moving the mouse.
//
// Watching starts with watch(host): the pointer position is recorded, the pointer is hidden over
// the host (a blank cursor) until it really moves, and a hide is armed 1 s later. Every real move
// (mouseMoved() at a position other than the recorded one) shows the pointer, raises isShown and
// re-arms the hide 3 s later; a move event without movement changes nothing but re-hiding the
// pointer while isShown is down. stop() ends watching and always gives the arrow back.
//
// Main thread only; its timers are the main queue's (virtual in tests). Never throws but
// std::bad_alloc.
#pragma once

#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "Platform/Foundation/MainQueue.h"

namespace ondrel {

class IdleCursor {
 public:
  // `pointer` gives the pointer's position on screen (none: QCursor::pos()).
  explicit IdleCursor(std::function<QPoint()> pointer = {});
  ~IdleCursor();
  IdleCursor(const IdleCursor&) = delete;
  IdleCursor& operator=(const IdleCursor&) = delete;

  // Called whenever isShown changes. Set by the owner.
  std::function<void()> onChange;

  // Starts watching over `host`: records the position, hides the pointer, arms hide(1).
  void watch(QWidget& host);
  // Arms the hide `seconds` from now, replacing an armed one.
  void hide(double seconds);
  // The owner's mouse-moved events.
  void mouseMoved();
  // Ends watching: no hide pending, no position, the arrow shown, isShown down.
  void stop();

  bool isShown() const noexcept { return shown_; }
  const std::optional<QPoint>& location() const noexcept { return location_; }
  // Whether the pointer is hidden over the host now.
  bool isPointerHidden() const noexcept { return pointerHidden_; }

 private:
  void setPointerHidden(bool hidden);
  void setShown(bool shown);

  std::function<QPoint()> pointer_;
  QPointer<QWidget> host_;
  std::optional<QPoint> location_;
  bool shown_ = false;
  bool pointerHidden_ = false;
  ScopedTimer timer_;
  std::shared_ptr<IdleCursor*> self_;
};

}  // namespace ondrel
