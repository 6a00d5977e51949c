// Full screen for a view that normally lives inside a window: enter() moves the view into a
// frameless top-level host window on a screen, shown full screen (under an EWMH window manager it
// carries _NET_WM_STATE_FULLSCREEN and covers the whole screen, above the panels); leave() puts
// the view back into the parent it came from and closes the host.
//
// A GenWindowView keeps its content pointer while the content is away (it places only a content
// that it parents); on the way back the view is reparented and the frame places it again. A view
// with any other parent gets its old geometry back.
//
// Main thread only. Never throws but std::bad_alloc.
#pragma once

#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>

class QScreen;

namespace ondrel {

class FullScreenHost {
 public:
  FullScreenHost() = default;
  ~FullScreenHost();
  FullScreenHost(const FullScreenHost&) = delete;
  FullScreenHost& operator=(const FullScreenHost&) = delete;

  // Runs on every host window made, before it is shown (the owner adds its shortcuts).
  std::function<void(QWidget& host)> onMake;
  // The host window was closed by the window manager or the user (not by leave()).
  std::function<void()> onCloseRequest;

  // Moves `view` into a new host on `screen`, titled `title`, shown full screen, and gives it the
  // keyboard focus. Nothing when a view is already hosted.
  void enter(QWidget& view, QScreen& screen, const QString& title);
  // Puts the view back where it came from and closes the host. Nothing when nothing is hosted.
  void leave();

  bool isActive() const noexcept { return !host_.isNull(); }
  // The host window while active; null otherwise.
  QWidget* window() const noexcept { return host_.data(); }

 private:
  QPointer<QWidget> host_;
  QPointer<QWidget> view_;
  QPointer<QWidget> home_;
  QRect homeGeometry_;
};

}  // namespace ondrel
