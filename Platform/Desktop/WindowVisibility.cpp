// The system's window visibility: Qt's exposure of the window plus, on X11, the server's
// VisibilityNotify reports. Observers hear of Expose events of the window (Qt sends one with an
// empty region when the window manager unmaps it) and of its VisibilityNotify events.
#include "Platform/Desktop/WindowVisibility.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <list>
#include <map>
#include <vector>

#include "Platform/Desktop/X11Connection.h"

namespace ondrel {

namespace {

// Asks for the server's visibility reports on each native window of the top-level widgets that it
// watches, when Qt makes it (WinIdChange comes after the window is made and before it is mapped).
class VisibilitySelector final : public QObject {
 public:
  using QObject::QObject;

  static void select(QWidget& top) {
    if (!top.internalWinId()) return;
    if (auto* x = desktop::X11Connection::get())
      x->selectEvents(static_cast<xcb_window_t>(top.internalWinId()), XCB_EVENT_MASK_VISIBILITY_CHANGE);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::WinIdChange) select(*static_cast<QWidget*>(watched));
    return false;
  }
};

QPointer<VisibilitySelector> selector;

class SystemVisibility final : public QObject, public WindowVisibility {
 public:
  explicit SystemVisibility(QObject* application) : QObject(application) {
    if (auto* x = desktop::X11Connection::get()) {
      x->onVisibilityChange = [this](xcb_window_t id) {
        for (auto& [window, handlers] : observers_) {
          if (static_cast<xcb_window_t>(window->internalWinId()) == id) {
            notify(window);
            return;
          }
        }
      };
    }
  }
  ~SystemVisibility() override {
    if (auto* x = desktop::X11Connection::get()) x->onVisibilityChange = nullptr;
  }

  bool isVisible(QWidget& window) override {
    QWindow* handle = window.window()->windowHandle();
    if (!handle || !handle->isExposed()) return false;
    auto* x = desktop::X11Connection::get();
    return !x || !x->isFullyObscured(static_cast<xcb_window_t>(handle->winId()));
  }

  Observation observe(QWidget& window, std::function<void()> changed) override {
    auto handler = std::make_shared<std::function<void()>>(std::move(changed));
    handlersOf(*window.window()).push_back(handler);
    return handler;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched->isWidgetType()) {
      auto* widget = static_cast<QWidget*>(watched);
      if (event->type() == QEvent::WinIdChange) attach(*widget);
      if (event->type() == QEvent::ParentChange) adopt(*widget);
      return false;
    }
    switch (event->type()) {
      case QEvent::Expose:
      case QEvent::Show:
      case QEvent::Hide:
        if (auto it = windows_.find(static_cast<QWindow*>(watched)); it != windows_.end()) notify(it->second);
        break;
      default:
        break;
    }
    return false;
  }

 private:
  // The observations of the top-level widget `top`, watched from now on.
  std::list<std::weak_ptr<std::function<void()>>>& handlersOf(QWidget& top) {
    prepare(top);
    auto [it, added] = observers_.try_emplace(&top);
    if (added) {
      // The window's exposure is watched on its QWindow, which Qt makes with the native window:
      // now when that exists, else when Qt makes it.
      top.installEventFilter(this);
      attach(top);
      connect(&top, &QObject::destroyed, this, [this, widget = &top] { observers_.erase(widget); });
    }
    return it->second;
  }

  // A watched window that became a part of another window: its observations go to that window.
  void adopt(QWidget& former) {
    QWidget* top = former.window();
    auto it = observers_.find(&former);
    if (top == &former || it == observers_.end()) return;
    auto handlers = std::move(it->second);
    observers_.erase(it);
    former.removeEventFilter(this);
    handlersOf(*top).splice(handlersOf(*top).end(), handlers);
  }

  void attach(QWidget& top) {
    QWindow* handle = top.windowHandle();
    if (!handle || windows_.count(handle)) return;
    windows_[handle] = &top;
    handle->installEventFilter(this);
    connect(handle, &QObject::destroyed, this, [this, handle] { windows_.erase(handle); });
  }

  void notify(QWidget* window) {
    auto it = observers_.find(window);
    if (it == observers_.end()) return;
    // Handlers may drop observations: call the live ones of a snapshot.
    std::vector<std::shared_ptr<std::function<void()>>> live;
    for (auto h = it->second.begin(); h != it->second.end();) {
      if (auto handler = h->lock()) {
        live.push_back(std::move(handler));
        ++h;
      } else {
        h = it->second.erase(h);
      }
    }
    for (const auto& handler : live) (*handler)();
  }

  std::map<QWidget*, std::list<std::weak_ptr<std::function<void()>>>> observers_;
  std::map<QWindow*, QWidget*> windows_;  // the watched QWindows and their top-level widgets
};

QPointer<SystemVisibility> systemVisibility;

}  // namespace

WindowVisibility& WindowVisibility::system() {
  if (!systemVisibility) systemVisibility = new SystemVisibility(QCoreApplication::instance());
  return *systemVisibility;
}

void WindowVisibility::prepare(QWidget& window) {
  QWidget* top = window.window();
  if (!selector) selector = new VisibilitySelector(QCoreApplication::instance());
  // Installing a filter twice keeps one.
  top->installEventFilter(selector);
  VisibilitySelector::select(*top);
}

}  // namespace ondrel
