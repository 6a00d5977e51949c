#include "OndrelApp/Windows/WindowLevels.h"

#include <QEvent>
#include <QWidget>
#include <QWindow>

#include "Platform/Desktop/X11Desktop.h"

namespace ondrel {

namespace {

// Lives as a child of the window: holds its record and writes the X properties again just before
// each show (Qt sends the show event before it maps the window).
class StackingKeeper final : public QObject {
 public:
  explicit StackingKeeper(QWidget& window) : QObject(&window), window_(window) {
    setObjectName(QStringLiteral("ondrelStacking"));
    window.installEventFilter(this);
  }

  WindowStacking record;
  std::optional<std::uint32_t> pendingDesktop;  // a move asked for while hidden

  static StackingKeeper* of(const QWidget& window) {
    return window.findChild<StackingKeeper*>(QStringLiteral("ondrelStacking"), Qt::FindDirectChildrenOnly);
  }
  static StackingKeeper& make(QWidget& window) {
    StackingKeeper* keeper = of(window);
    return keeper ? *keeper : *new StackingKeeper(window);
  }

  // Carries the record out on the native window. A window that has none yet is not given one for
  // this: it takes the record at its first show.
  void write(bool leavingAllDesktops) {
    if (!window_.internalWinId()) return;
    QWindow* handle = window_.windowHandle();
    if (!handle) return;
    desktop::setAbove(*handle, record.level >= windowlevel::floating);
    if (record.joinsAllDesktops) {
      desktop::setDesktop(*handle, desktop::allDesktops);
    } else if (pendingDesktop && !handle->isVisible()) {
      desktop::setDesktop(*handle, *pendingDesktop);
    } else if (leavingAllDesktops) {
      if (auto current = desktop::currentDesktop()) desktop::setDesktop(*handle, *current);
    }
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &window_ && event->type() == QEvent::Show) {
      write(false);
      pendingDesktop.reset();
    }
    return false;
  }

 private:
  QWidget& window_;
};

}  // namespace

WindowStacking stacking(const QWidget& window) {
  StackingKeeper* keeper = StackingKeeper::of(window);
  return keeper ? keeper->record : WindowStacking{};
}

void setStacking(QWidget& window, const WindowStacking& stacking) {
  StackingKeeper& keeper = StackingKeeper::make(window);
  const bool leavingAllDesktops = keeper.record.joinsAllDesktops && !stacking.joinsAllDesktops;
  keeper.record = stacking;
  keeper.write(leavingAllDesktops);
}

void moveToDesktopNumber(QWidget& window, std::uint32_t desktop) {
  StackingKeeper& keeper = StackingKeeper::make(window);
  window.winId();
  QWindow* handle = window.windowHandle();
  if (!handle) return;
  if (!handle->isVisible()) keeper.pendingDesktop = desktop;
  desktop::setDesktop(*handle, desktop);
}

std::optional<std::uint32_t> desktopOf(QWidget& window) {
  QWindow* handle = window.windowHandle();
  if (!handle) return std::nullopt;
  return desktop::desktopOf(*handle);
}

}  // namespace ondrel
