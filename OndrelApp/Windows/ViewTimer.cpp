/*
 * Starts and stops a repeating timer according to whether the view's window can be seen and
 * whether the owner needs ticks. windowChanged() renews the visibility observation, whose reports
 * lead to update(), where the decision is made. Both callbacks hold only a weak reference to
 * self_, so one that arrives after destruction does nothing.
 */
#include "OndrelApp/Windows/ViewTimer.h"

#include <QWidget>

namespace ondrel {

ViewTimer::ViewTimer(QWidget& view, double interval, std::function<bool()> isNeeded, std::function<void()> tick,
                     WindowVisibility* visibility)
    : view_(&view),
      interval_(interval),
      isNeeded_(std::move(isNeeded)),
      tick_(std::move(tick)),
      visibility_(visibility ? *visibility : WindowVisibility::system()),
      self_(std::make_shared<ViewTimer*>(this)) {}

ViewTimer::~ViewTimer() {
  occlusionObserver_.reset();
  timer_.cancel();
}

QWidget* ViewTimer::window() const {
  if (!view_) return nullptr;
  QWidget* top = view_->window();
  return top == view_.data() ? nullptr : top;
}

void ViewTimer::windowChanged() {
  occlusionObserver_.reset();
  if (QWidget* top = window()) {
    occlusionObserver_ = visibility_.observe(*top, [weak = std::weak_ptr<ViewTimer*>(self_)] {
      if (auto self = weak.lock()) (*self)->update();
    });
  }
  update();
}

void ViewTimer::update() {
  QWidget* top = window();
  const bool shouldRun = top && visibility_.isVisible(*top) && (!isNeeded_ || isNeeded_());
  if (shouldRun) {
    if (timer_.isActive()) return;
    timer_ = MainQueue::shared().repeat(interval_, [weak = std::weak_ptr<ViewTimer*>(self_)] {
      auto self = weak.lock();
      if (!self) return;
      // A copy: the tick may destroy its owner, and this object with it.
      std::function<void()> tick = (*self)->tick_;
      // Released before the tick; from here on only the local copy is used, since this object may
      // be gone.
      self.reset();
      if (tick) tick();
    });
  } else {
    timer_.cancel();
  }
}

}  // namespace ondrel
