/*
 * Finds the receiver of a command, both to carry it out and to decide whether its menu item is
 * enabled. send() and validate() walk the same order: the handler for player actions; for standard
 * ones the focus widget, then the active window's undo stack. A change to the order in one needs
 * the same change in the other, or items would be enabled that do nothing. Items keep their
 * command in dynamic properties and their data, from which command() rebuilds it.
 */
#include "OndrelApp/Windows/CommandRouter.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMetaObject>
#include <QUndoStack>
#include <QWidget>

#include <array>

#include "OndrelApp/Windows/SkinWindow.h"

namespace ondrel {
namespace {

constexpr const char* kActionProperty = "ondrelCommandAction";
constexpr const char* kTagProperty = "ondrelCommandTag";

constexpr std::array<std::string_view, 7> kStandardActions{"undo:", "redo:",      "cut:",   "copy:",
                                                           "paste:", "selectAll:", "delete:"};

// The Qt editor slot of a standard action ("copy:" -> "copy()"); empty for delete:, which Qt's
// editors offer as no slot.
QByteArray slotSignature(std::string_view action) {
  if (action == "delete:") return {};
  // Replaces the final colon by "()", so the action must end in a colon.
  return QByteArray(action.data(), qsizetype(action.size() - 1)) + "()";
}

bool qtEditorHandles(const QWidget& widget, std::string_view action) {
  const QByteArray signature = slotSignature(action);
  // The meta-object's lookup includes inherited slots, so subclasses of Qt's editors match too.
  return !signature.isEmpty() && widget.metaObject()->indexOfSlot(signature.constData()) >= 0;
}

QUndoStack* activeUndoStack() {
  auto* window = dynamic_cast<SkinWindow*>(QApplication::activeWindow());
  return window ? window->undoStack() : nullptr;
}

}  // namespace

bool CommandHandler::validate(const Command&, QAction&) { return true; }

CommandRouter& CommandRouter::shared() {
  static CommandRouter router;
  return router;
}

bool CommandRouter::isStandardAction(std::string_view action) noexcept {
  for (auto standard : kStandardActions)
    if (standard == action) return true;
  return false;
}

QWidget* CommandRouter::focusWidget() { return QApplication::focusWidget(); }

bool CommandRouter::send(const Command& command) {
  if (command.action.empty()) return false;
  if (!isStandardAction(command.action)) return handler_ && handler_->perform(command);
  if (QWidget* focus = focusWidget()) {
    // The widget's own implementation comes before a Qt slot of the same name, and once it handles
    // the action nothing else is tried.
    if (auto* target = dynamic_cast<StandardActionTarget*>(focus); target && target->handlesStandardAction(command.action)) {
      target->performStandardAction(command.action);
      return true;
    }
    if (qtEditorHandles(*focus, command.action)) {
      const QByteArray signature = slotSignature(command.action);
      // invokeMethod() wants the bare name, so "copy()" loses its last two characters and becomes
      // "copy".
      return QMetaObject::invokeMethod(focus, signature.left(signature.size() - 2).constData());
    }
  }
  if (command.action == "undo:" || command.action == "redo:") {
    if (QUndoStack* stack = activeUndoStack()) {
      command.action == "undo:" ? stack->undo() : stack->redo();
      return true;
    }
  }
  return false;
}

bool CommandRouter::send(const QAction& item) { return send(command(item)); }

void CommandRouter::validate(QAction& item) {
  const Command c = command(item);
  if (c.action.empty()) return;
  if (!isStandardAction(c.action)) {
    item.setEnabled(handler_ && handler_->validate(c, item));
    return;
  }
  bool enabled = false;
  // Kept apart from `enabled`: a focus widget that handles undo but has nothing to undo leaves the
  // item disabled, and the window's stack is not asked, just as send() would not reach it.
  bool tookIt = false;
  if (QWidget* focus = focusWidget()) {
    if (auto* target = dynamic_cast<StandardActionTarget*>(focus); target && target->handlesStandardAction(c.action)) {
      enabled = target->canPerformStandardAction(c.action);
      tookIt = true;
    } else if (qtEditorHandles(*focus, c.action)) {
      // Having the slot is enough here: the editor is not asked whether it has a selection or
      // something to undo.
      enabled = tookIt = true;
    }
  }
  if (!tookIt && (c.action == "undo:" || c.action == "redo:")) {
    if (QUndoStack* stack = activeUndoStack()) enabled = c.action == "undo:" ? stack->canUndo() : stack->canRedo();
  }
  item.setEnabled(enabled);
}

void CommandRouter::validateOnShow(QMenu& menu) {
  // The menu is the connection's context, so the connection ends with it; the router is captured
  // plainly and must outlive the menu. The actions are read at each showing, so items added later
  // are validated too.
  QObject::connect(&menu, &QMenu::aboutToShow, &menu, [this, m = &menu] {
    for (QAction* item : m->actions()) validate(*item);
  });
}

QAction* CommandRouter::commandAction(const QString& title, std::string action, std::int64_t tag,
                                      QVariant representedObject, QObject* parent) {
  auto* item = new QAction(title, parent);
  item->setProperty(kActionProperty, QByteArray::fromStdString(action));
  item->setProperty(kTagProperty, qint64(tag));
  item->setData(std::move(representedObject));
  QObject::connect(item, &QAction::triggered, item, [item] { CommandRouter::shared().send(*item); });
  return item;
}

Command CommandRouter::command(const QAction& item) {
  const QVariant action = item.property(kActionProperty);
  // A missing property marks an item that carries no command; the empty action makes send() return
  // false and validate() leave the item alone.
  if (!action.isValid()) return {};
  return Command{action.toByteArray().toStdString(), item.property(kTagProperty).toLongLong(), item.data()};
}

}  // namespace ondrel
