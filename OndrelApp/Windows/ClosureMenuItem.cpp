/*
 * Connects the action's trigger to the stored closure; an empty closure makes choosing the item do
 * nothing.
 */
#include "OndrelApp/Windows/ClosureMenuItem.h"

namespace ondrel {

ClosureMenuItem::ClosureMenuItem(const QString& title, std::function<void()> handler, QObject* parent)
    : QAction(title, parent), handler_(std::move(handler)) {
  setEnabled(true);
  connect(this, &QAction::triggered, this, [this] { run(); });
}

void ClosureMenuItem::run() {
  if (handler_) handler_();
}

}  // namespace ondrel
