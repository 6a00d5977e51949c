// The library view's mouse and keys: the buttons, the status link, clicks that fall through to
// the window frame, letters typed in a pane going to the search field, and the field's own Down,
// Escape and Return.
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>

#include <unicode/uchar.h>

#include "OndrelApp/Library/LibraryPanes.h"
#include "OndrelApp/Library/LibraryView.h"

namespace ondrel {

namespace {


// Letters and digits only (accented letters too); never space, punctuation or control keys.
bool alphanumeric(const QString& text) {
  if (text.isEmpty()) return false;
  for (char32_t c : text.toUcs4())
    if (!u_isalnum(UChar32(c))) return false;
  return true;
}

}  // namespace

bool LibraryView::claims(QPointF p) const {
  for (Button button : {Button::play, Button::add, Button::playAll})
    if (buttonRect(button).contains(p)) return true;
  if (!sources_.empty() && labelArea().contains(p)) return true;
  return statusArea().contains(p) && panes_->status().link != Status::Link::none && !notice_;
}

void LibraryView::mousePressEvent(QMouseEvent* event) {
  const QPointF p = event->position() / scale();
  if (event->button() != Qt::LeftButton || !claims(p)) return event->ignore();
  for (Button button : {Button::play, Button::add, Button::playAll}) {
    if (buttonRect(button).contains(p)) {
      pressed_ = button;
      update();
      return;
    }
  }
  if (!sources_.empty() && labelArea().contains(p)) return showSourceMenu();
  if (onStatusLink) onStatusLink(status_.link);
}

void LibraryView::mouseReleaseEvent(QMouseEvent* event) {
  if (!pressed_) return event->ignore();
  const Button button = *pressed_;
  pressed_.reset();
  update();
  if (!buttonRect(button).contains(event->position() / scale())) return;
  panes_->press(button);
}

void LibraryView::keyPressEvent(QKeyEvent* event) {
  if (onKey && onKey(*event)) return;
  QWidget::keyPressEvent(event);
}

void LibraryView::contextMenuEvent(QContextMenuEvent* event) {
  // The frame asks for the menu (contextMenu()) and shows it.
  event->ignore();
}

bool LibraryView::typeIntoSearch(const QKeyEvent& event) {
  if (event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
  if (!alphanumeric(event.text())) return false;
  search_->setFocus(Qt::OtherFocusReason);
  search_->setText(search_->text() + event.text());
  search_->end(false);
  panes_->searchEdited();
  return true;
}

bool LibraryView::fieldCommand(const QKeyEvent& event) {
  switch (event.key()) {
    case Qt::Key_Down:
      tracks_->setFocus(Qt::OtherFocusReason);
      if (tracks_->selection().empty() && tracks_->source().count > 0) tracks_->select({tracks_->source().id(0)});
      return true;
    case Qt::Key_Escape:
      search_->clear();
      panes_->searchEdited();
      return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      panes_->searchReturn();
      return true;
    default:
      return false;
  }
}

bool LibraryView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == search_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (fieldCommand(*key)) return true;
  } else if (watched == search_ && event->type() == QEvent::ShortcutOverride) {
    // Escape and Return belong to the field, not to a window shortcut.
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Escape || key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      key->accept();
      return false;
    }
  } else if (watched == search_ && event->type() == QEvent::FocusIn) {
    styleField();
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace ondrel
