// A view's repaint clock that runs only while someone can see its output: the repeating timer
// exists only while the view sits in a window that is at least partly visible on screen and the
// owner says the ticks are needed. Covered completely, minimised, hidden or on another desktop:
// stopped; visible again: started again (a new timer, a new phase).
//
// The owner makes it once and keeps it; nothing starts at creation. The owner calls
// windowChanged() when the view enters, leaves or changes windows (on QEvent::ParentChange) and
// update() when its own notion of "needed" changes. A view that is its own top-level window counts
// as not being in a window. Ticks come from MainQueue::shared().repeat(), so they also fire inside
// nested loops (open menus, drags).
//
// Main thread only. When the ViewTimer goes away, its timer and its visibility handler find
// nothing and do nothing.
#pragma once

#include <QPointer>

#include <functional>
#include <memory>

#include "Platform/Desktop/WindowVisibility.h"
#include "Platform/Foundation/MainQueue.h"

class QWidget;

namespace ondrel {

class ViewTimer {
 public:
  // `isNeeded` is asked on every update() (none: always needed); `tick` runs on every firing.
  // `visibility` is the system's unless a test gives its own (which must outlive this).
  ViewTimer(QWidget& view, double interval, std::function<bool()> isNeeded, std::function<void()> tick,
            WindowVisibility* visibility = nullptr);
  ~ViewTimer();
  ViewTimer(const ViewTimer&) = delete;
  ViewTimer& operator=(const ViewTimer&) = delete;

  // Moves the visibility observation to the view's current window (or drops it), then update().
  void windowChanged();
  // Starts the timer when it should run and none runs (a running one is left alone), stops it when
  // it should not run.
  void update();

  bool isRunning() const noexcept { return timer_.isActive(); }

 private:
  // The view's top-level window; null when the view is gone or is its own window.
  QWidget* window() const;

  QPointer<QWidget> view_;
  double interval_;
  std::function<bool()> isNeeded_;
  std::function<void()> tick_;
  ScopedTimer timer_;
  WindowVisibility::Observation occlusionObserver_;
  WindowVisibility& visibility_;
  // Handlers reach this object through a weak reference to it.
  std::shared_ptr<ViewTimer*> self_;
};

}  // namespace ondrel
