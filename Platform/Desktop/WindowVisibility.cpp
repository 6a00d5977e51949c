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

class SystemVisibility final : public QObject, public WindowVisibility {
 public:
  explicit SystemVisibility(QObject* application) : QObject(application) {
    if (auto* x = desktop::X11Connection::get()) {
      x->onVisibilityChange = [this](xcb_window_t id) {
        for (auto& [window, handlers] : observers_) {
          if (static_cast<xcb_window_t>(window->winId()) == id) {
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
    prepare(window);
    QWindow* handle = window.window()->windowHandle();
    if (!handle) return nullptr;
    auto& handlers = observers_[handle];
    if (handlers.empty()) {
      handle->installEventFilter(this);
      connect(handle, &QObject::destroyed, this, [this, handle] { observers_.erase(handle); });
    }
    auto handler = std::make_shared<std::function<void()>>(std::move(changed));
    handlers.push_back(handler);
    return handler;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::Expose:
      case QEvent::Show:
      case QEvent::Hide:
        notify(static_cast<QWindow*>(watched));
        break;
      default:
        break;
    }
    return false;
  }

 private:
  void notify(QWindow* window) {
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

  std::map<QWindow*, std::list<std::weak_ptr<std::function<void()>>>> observers_;
};

QPointer<SystemVisibility> systemVisibility;

}  // namespace

WindowVisibility& WindowVisibility::system() {
  if (!systemVisibility) systemVisibility = new SystemVisibility(QCoreApplication::instance());
  return *systemVisibility;
}

void WindowVisibility::prepare(QWidget& window) {
  QWidget* top = window.window();
  const WId id = top->winId();  // creates the native window
  if (auto* x = desktop::X11Connection::get())
    x->selectEvents(static_cast<xcb_window_t>(id), XCB_EVENT_MASK_VISIBILITY_CHANGE);
}

}  // namespace ondrel
