/*
 * Lends a view to a black full-screen window and later returns it to its former parent. enter()
 * notes the parent and geometry before the layout takes the view over, and leave() uses them to
 * undo the move. Host, view and parent are held by QPointer, so one destroyed in the meantime
 * reads as null instead of dangling.
 */
#include "OndrelApp/FullScreen/FullScreenHost.h"

#include <QCloseEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include "OndrelApp/Windows/GenWindow.h"

namespace ondrel {

namespace {

// The host: black, frameless, with the view as its only child; a close that is not ours asks the
// owner to leave.
class HostWindow final : public QWidget {
 public:
  std::function<void()> onCloseRequest;
  bool closingByOwner = false;

 protected:
  // leave() sets closingByOwner first, so its own close goes through. Another close is refused and
  // passed to the owner, and the host stays until leave() runs.
  void closeEvent(QCloseEvent* event) override {
    if (!closingByOwner && onCloseRequest) {
      event->ignore();
      onCloseRequest();
      return;
    }
    QWidget::closeEvent(event);
  }
};

}  // namespace

FullScreenHost::~FullScreenHost() { leave(); }

void FullScreenHost::enter(QWidget& view, QScreen& screen, const QString& title) {
  if (isActive()) return;
  auto* host = new HostWindow;
  host->setAttribute(Qt::WA_DeleteOnClose);
  host->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  host->setWindowTitle(title);
  QPalette palette = host->palette();
  palette.setColor(QPalette::Window, Qt::black);
  host->setPalette(palette);
  host->setAutoFillBackground(true);
  host->onCloseRequest = [this] {
    if (onCloseRequest) onCloseRequest();
  };
  view_ = &view;
  home_ = view.parentWidget();
  homeGeometry_ = view.geometry();
  auto* layout = new QVBoxLayout(host);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(&view);  // reparents the view
  view.show();
  host_ = host;
  if (onMake) onMake(*host);
  // winId() forces the native window into being; before that windowHandle() may be null and the
  // screen could not be set.
  host->winId();
  host->windowHandle()->setScreen(&screen);
  host->setGeometry(screen.geometry());
  host->showFullScreen();
  host->activateWindow();
  view.setFocus(Qt::OtherFocusReason);
}

void FullScreenHost::leave() {
  if (!isActive()) return;
  QPointer<QWidget> host = host_;
  host_.clear();
  if (view_) {
    // The view must leave the host before the close: WA_DeleteOnClose deletes the host and its
    // children with it. setParent() also hides the view, hence the show() below.
    view_->setParent(home_.data());
    if (auto* frame = dynamic_cast<GenWindowView*>(home_.data()); frame && frame->content() == view_) {
      frame->placeContent();
    } else {
      view_->setGeometry(homeGeometry_);
    }
    if (home_) {
      view_->show();
      if (QWidget* window = home_->window(); window->isVisible()) window->activateWindow();
      view_->setFocus(Qt::OtherFocusReason);
    }
  }
  if (host) {
    static_cast<HostWindow*>(host.data())->closingByOwner = true;
    host->close();
  }
}

}  // namespace ondrel
