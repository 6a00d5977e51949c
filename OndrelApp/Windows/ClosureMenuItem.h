// A menu item that runs a closure when chosen: made only from a title and a handler, without a
// shortcut, always enabled (menu validation leaves such items alone). The item keeps its handler,
// and whatever the handler captures, alive exactly as long as the item. Main thread only.
#pragma once

#include <QAction>

#include <functional>

namespace ondrel {

class ClosureMenuItem final : public QAction {
 public:
  ClosureMenuItem(const QString& title, std::function<void()> handler, QObject* parent = nullptr);

 private:
  void run();

  std::function<void()> handler_;
};

}  // namespace ondrel
