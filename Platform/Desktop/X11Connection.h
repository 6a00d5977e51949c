// Internal to Platform/Desktop: the application's X11 connection as Qt opened it, with the EWMH
// atoms, and one native event filter that hands X events to the desktop's observers.
//
// One X11Connection exists per application object (a child of it, made on first use), so that a
// test that makes a second application talks to the second connection. Main thread only.
#pragma once

#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>

namespace ondrel::desktop {

class X11Connection final : public QObject, public QAbstractNativeEventFilter {
 public:
  // The connection of the current application; null without an X server. Main thread.
  static X11Connection* get();

  ~X11Connection() override;

  xcb_connection_t* connection() const noexcept { return connection_; }
  xcb_ewmh_connection_t* ewmh() noexcept { return &ewmh_; }
  xcb_window_t root() const noexcept { return root_; }
  int screen() const noexcept { return 0; }

  // Adds `mask` to this client's event mask on `window` (other bits stay).
  void selectEvents(xcb_window_t window, std::uint32_t mask);

  // Whether the server last reported `window` fully obscured (false when never reported).
  bool isFullyObscured(xcb_window_t window) const;
  // Called on every VisibilityNotify, with the window it concerns.
  std::function<void(xcb_window_t)> onVisibilityChange;

  // Handlers of root PropertyNotify events, called with the changed atom; held weakly (a handler
  // whose owner dropped it is skipped and forgotten).
  using PropertyHandler = std::function<void(xcb_atom_t)>;
  void addRootPropertyHandler(const std::shared_ptr<PropertyHandler>& handler);

  // Handlers of every other event (extension events such as the screen saver's), held weakly in
  // the same way; each sees every event that passes the filter.
  using EventHandler = std::function<void(const xcb_generic_event_t&)>;
  void addEventHandler(const std::shared_ptr<EventHandler>& handler);

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 private:
  X11Connection(QObject* application, xcb_connection_t* connection);

  xcb_connection_t* connection_;
  xcb_ewmh_connection_t ewmh_{};
  bool ewmhReady_ = false;
  xcb_window_t root_ = 0;
  std::map<xcb_window_t, bool> obscured_;
  std::list<std::weak_ptr<PropertyHandler>> rootPropertyHandlers_;
  std::list<std::weak_ptr<EventHandler>> eventHandlers_;
};

}  // namespace ondrel::desktop
