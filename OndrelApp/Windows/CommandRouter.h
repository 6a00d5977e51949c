// The command router: where a menu item, a shortcut or a button of a skinned view sends a command
// that names no receiver.
//
// A command is an action name ("toggleShade:", "copy:"), a tag and a represented object. The
// standard editing actions (undo:, redo:, cut:, copy:, paste:, selectAll:, delete:) go to the
// widget that has the keyboard focus when it handles them: a widget that implements
// StandardActionTarget, or a Qt editor with a slot of that name (undo, redo, cut, copy, paste,
// selectAll). Undo and redo that no focus widget takes go to the undo stack of the active skinned
// window. Every other action is a player action and goes to the one CommandHandler that the
// application registers; while none is registered, player actions are disabled and do nothing.
//
// Menu items made by commandAction() carry their command and send it when triggered; validate()
// enables, checks, hides or retitles them just before a menu shows (connected to aboutToShow by
// validateOnShow()).
//
// Main thread only. Nothing here throws but std::bad_alloc; a handler that throws is its own
// business (the exception travels to the caller of send()).
#pragma once

#include <QVariant>

#include <cstdint>
#include <string>
#include <string_view>

class QAction;
class QMenu;
class QObject;
class QString;
class QWidget;

namespace ondrel {

struct Command {
  std::string action;  // the action name with its colon, "toggleShade:"
  std::int64_t tag = 0;
  QVariant representedObject;
};

// A widget that carries out some of the standard editing actions itself.
class StandardActionTarget {
 public:
  virtual ~StandardActionTarget() = default;
  // Whether the action ("copy:", ...) is one this widget carries out at all.
  virtual bool handlesStandardAction(std::string_view action) const = 0;
  // Whether it can carry it out now (menu validation); by default whenever it handles it.
  virtual bool canPerformStandardAction(std::string_view action) const { return handlesStandardAction(action); }
  virtual void performStandardAction(std::string_view action) = 0;
};

// The application's handler of the player actions.
class CommandHandler {
 public:
  virtual ~CommandHandler() = default;
  // Carries out the command; false when it is not one of the handler's actions.
  virtual bool perform(const Command& command) = 0;
  // Called just before a menu shows the item: may check, hide or retitle it. Returns whether it
  // is enabled. By default every item is enabled.
  virtual bool validate(const Command& command, QAction& item);
};

class CommandRouter {
 public:
  // The application's router.
  static CommandRouter& shared();

  // The one player handler (held as a plain pointer: the owner removes it with nullptr before it
  // goes away); nullptr: none.
  void setHandler(CommandHandler* handler) noexcept { handler_ = handler; }
  CommandHandler* handler() const noexcept { return handler_; }

  static bool isStandardAction(std::string_view action) noexcept;

  // Sends the command to its receiver; true when someone carried it out.
  bool send(const Command& command);
  // Sends the item's command (nothing for an item that carries none).
  bool send(const QAction& item);
  // Enables (and lets the handler mark) one item that carries a command; items without one are
  // left alone.
  void validate(QAction& item);
  // Validates every item of the menu each time it is about to show.
  void validateOnShow(QMenu& menu);

  // A new item with the title that sends Command{action, tag, representedObject} through the
  // shared router when triggered. The parent owns it (none: the caller does).
  static QAction* commandAction(const QString& title, std::string action, std::int64_t tag = 0,
                                QVariant representedObject = {}, QObject* parent = nullptr);
  // The command an item carries; none (empty action) for other items.
  static Command command(const QAction& item);

 private:
  // The focus widget's receiver of a standard action; null when it has none.
  static QWidget* focusWidget();

  CommandHandler* handler_ = nullptr;
};

}  // namespace ondrel
