/*
 * Builds the settings window around its form once, hidden, and later brings that same window to
 * the front on request.
 */
#include "OndrelApp/SettingsWindow/SettingsWindow.h"

#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

#include "OndrelApp/SettingsWindow/SettingsView.h"
#include "OndrelApp/Windows/Dialogs.h"

namespace ondrel {

SettingsWindow::SettingsWindow(SettingsParts parts)
    : window_(std::make_unique<QWidget>(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                                     Qt::WindowCloseButtonHint)) {
  window_->setWindowTitle(QString::fromUtf8(title));
  auto* layout = new QVBoxLayout(window_.get());
  layout->setContentsMargins(0, 0, 0, 0);
  // The window takes the form's size, and takes it again whenever the content changes.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  // The layout gives the form the window as its parent, so the form is deleted with the window.
  layout->addWidget(new SettingsView(std::move(parts)));
  // Laid out now, not at the first show, so that size() below is already the form's size and the
  // centring is right.
  layout->activate();
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame(QPoint(), window_->size());
    frame.moveCenter(screen->availableGeometry().center());
    window_->move(frame.topLeft());
  }
}

SettingsWindow::~SettingsWindow() = default;

void SettingsWindow::show() {
  followOndrelsPlacement(*window_);
  moveToOndrelsDesktop(*window_);
  window_->show();
  // Showing a window that is already visible neither lifts it nor gives it the focus, hence these
  // two calls.
  window_->raise();
  window_->activateWindow();
}

}  // namespace ondrel
