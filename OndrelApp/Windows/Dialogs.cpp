/*
 * Keeps secondary windows at the level and on the desktop of the player's windows.
 * followOndrelsPlacement() copies the placement once and enters the window in a table, which
 * refollowOndrelsPlacement() goes through to apply it again. Moving between desktops is separate:
 * it uses no table and acts once per call.
 */
#include "OndrelApp/Windows/Dialogs.h"

#include <QPointer>
#include <QWidget>

#include <algorithm>

#include "OndrelApp/Windows/SkinWindow.h"
#include "OndrelApp/Windows/WindowLevels.h"
#include "Platform/Desktop/X11Desktop.h"

namespace ondrel {

namespace {

// Drops the windows destroyed since the last call before handing out the table, so entries are not
// null at that moment. Each call may erase, which invalidates iterators held into the table.
std::vector<QPointer<QWidget>>& followers() {
  static std::vector<QPointer<QWidget>> table;
  table.erase(std::remove_if(table.begin(), table.end(), [](const QPointer<QWidget>& w) { return w.isNull(); }),
              table.end());
  return table;
}

std::function<bool(const QWidget&)>& attachedWindowTest() {
  static std::function<bool(const QWidget&)> test;
  return test;
}

template <typename Window>
Window* firstWindow() {
  for (SkinWindow* window : SkinWindow::all()) {
    if (auto* match = dynamic_cast<Window*>(window)) return match;
  }
  return nullptr;
}

bool onCurrentDesktop(QWidget& window, std::uint32_t current) {
  const std::optional<std::uint32_t> desktop = desktopOf(window);
  return desktop && (*desktop == current || *desktop == desktop::allDesktops);
}

}  // namespace

void followOndrelsPlacement(QWidget& window) {
  SkinWindow* player = firstWindow<SkinWindow>();
  if (!player) return;
  const WindowStacking theirs = stacking(*player);
  WindowStacking record = stacking(window);
  record.joinsAllDesktops = theirs.joinsAllDesktops;
  record.joinsAllStages = theirs.joinsAllStages;
  const int floor = record.floatingPanel ? windowlevel::floating : windowlevel::normal;
  // A window above the floating level keeps its own level. Others take the player's, but a
  // floating panel does not sink below floating when the player is at the normal level.
  if (record.level <= windowlevel::floating) record.level = std::max(floor, theirs.level);
  setStacking(window, record);
  auto& table = followers();
  // Entered once, however often the window follows.
  if (std::find(table.begin(), table.end(), &window) == table.end()) table.emplace_back(&window);
}

void refollowOndrelsPlacement() {
  // A copy: following changes nothing in the table, but a window may go away meanwhile.
  const std::vector<QPointer<QWidget>> table = followers();
  for (const QPointer<QWidget>& window : table) {
    if (window && window->isVisible()) followOndrelsPlacement(*window);
  }
}

void moveToOndrelsDesktop(QWidget& window) {
  if (MainWindow* main = firstWindow<MainWindow>()) moveToDesktop(window, *main);
}

void moveToDesktop(QWidget& window, QWidget& reference) {
  if (&window == &reference || !reference.isVisible()) return;
  if (const auto& isAttached = attachedWindowTest(); isAttached && isAttached(window)) return;
  if (stacking(reference).joinsAllDesktops) return;
  const std::optional<std::uint32_t> current = desktop::currentDesktop();
  if (!current) return;  // no window manager: there are no desktops to move between
  // Nothing to do when both are in view. With desktop 1 current, the reference on 1 and the window
  // on 2, the window moves to 1.
  if (onCurrentDesktop(window, *current) && onCurrentDesktop(reference, *current)) return;
  const std::optional<std::uint32_t> target = desktopOf(reference);
  // A window on every desktop stays there: its desktop behaviour is kept.
  if (!target || *target == desktop::allDesktops || stacking(window).joinsAllDesktops) return;
  moveToDesktopNumber(window, *target);
}

std::vector<QWidget*> ondrelFollowers() {
  std::vector<QWidget*> live;
  for (const QPointer<QWidget>& window : followers()) live.push_back(window.data());
  return live;
}

void setAttachedWindowTest(std::function<bool(const QWidget&)> isAttached) {
  attachedWindowTest() = std::move(isAttached);
}

}  // namespace ondrel
