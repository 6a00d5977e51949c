#include "Platform/Desktop/X11Connection.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>

#include <cstdlib>
#include <vector>

namespace ondrel::desktop {

namespace {
QPointer<X11Connection> current;
}  // namespace

X11Connection* X11Connection::get() {
  if (current) return current.data();
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (!app) return nullptr;
  auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11 || !x11->connection()) return nullptr;
  current = new X11Connection(app, x11->connection());
  return current.data();
}

X11Connection::X11Connection(QObject* application, xcb_connection_t* connection)
    : QObject(application), connection_(connection) {
  xcb_intern_atom_cookie_t* cookies = xcb_ewmh_init_atoms(connection_, &ewmh_);
  ewmhReady_ = cookies && xcb_ewmh_init_atoms_replies(&ewmh_, cookies, nullptr);
  if (ewmhReady_ && ewmh_.nb_screens > 0) {
    root_ = ewmh_.screens[0]->root;
  } else {
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
  }
  // Root property changes tell of desktop switches (Qt may not ask for them itself).
  selectEvents(root_, XCB_EVENT_MASK_PROPERTY_CHANGE);
  QCoreApplication::instance()->installNativeEventFilter(this);
}

X11Connection::~X11Connection() {
  // The application object is going away; the connection may be closed already, so only our own
  // memory is released here (the filter leaves the event dispatcher by its own destructor).
  if (ewmhReady_) xcb_ewmh_connection_wipe(&ewmh_);
}

void X11Connection::selectEvents(xcb_window_t window, std::uint32_t mask) {
  xcb_get_window_attributes_reply_t* reply =
      xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), nullptr);
  if (!reply) return;
  const std::uint32_t wanted = reply->your_event_mask | mask;
  const bool change = wanted != reply->your_event_mask;
  std::free(reply);
  if (!change) return;
  xcb_change_window_attributes(connection_, window, XCB_CW_EVENT_MASK, &wanted);
  xcb_flush(connection_);
}

bool X11Connection::isFullyObscured(xcb_window_t window) const {
  auto it = obscured_.find(window);
  return it != obscured_.end() && it->second;
}

void X11Connection::addRootPropertyHandler(const std::shared_ptr<PropertyHandler>& handler) {
  rootPropertyHandlers_.push_back(handler);
}

void X11Connection::addEventHandler(const std::shared_ptr<EventHandler>& handler) { eventHandlers_.push_back(handler); }

namespace {

// The live handlers of a list, forgetting those whose owner dropped them: handlers may add or
// drop handlers while they run, so they are called from this snapshot.
template <typename Handler>
std::vector<std::shared_ptr<Handler>> liveHandlers(std::list<std::weak_ptr<Handler>>& handlers) {
  std::vector<std::shared_ptr<Handler>> live;
  for (auto it = handlers.begin(); it != handlers.end();) {
    if (auto handler = it->lock()) {
      live.push_back(std::move(handler));
      ++it;
    } else {
      it = handlers.erase(it);
    }
  }
  return live;
}

}  // namespace

bool X11Connection::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
  if (eventType != "xcb_generic_event_t") return false;
  auto* event = static_cast<xcb_generic_event_t*>(message);
  switch (event->response_type & 0x7F) {
    case XCB_VISIBILITY_NOTIFY: {
      auto* visibility = reinterpret_cast<xcb_visibility_notify_event_t*>(event);
      obscured_[visibility->window] = visibility->state == XCB_VISIBILITY_FULLY_OBSCURED;
      if (onVisibilityChange) onVisibilityChange(visibility->window);
      break;
    }
    case XCB_DESTROY_NOTIFY:
      obscured_.erase(reinterpret_cast<xcb_destroy_notify_event_t*>(event)->window);
      break;
    case XCB_PROPERTY_NOTIFY: {
      auto* property = reinterpret_cast<xcb_property_notify_event_t*>(event);
      if (property->window != root_) break;
      for (const auto& handler : liveHandlers(rootPropertyHandlers_)) (*handler)(property->atom);
      break;
    }
    default:
      if (!eventHandlers_.empty())
        for (const auto& handler : liveHandlers(eventHandlers_)) (*handler)(*event);
      break;
  }
  return false;  // Qt handles every event as usual
}

}  // namespace ondrel::desktop
