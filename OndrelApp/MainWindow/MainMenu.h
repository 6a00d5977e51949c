// Every menu of the player: the menu bar's seven menus ("Ondrel", "File", "Edit", "Controls",
// "View", "Skins", "Help"), the "Controls" menu (also the tray menu, and "Playback" in the main
// window's options menu), the options menu, the sleep timer menu, the three menus whose contents
// change ("Skins", "Output Device", "Source") and the sleep timer's status line.
//
// Only building and filling lives here: every item carries its command (CommandRouter) and no
// receiver; what the commands do and how items are enabled, marked and retitled is the
// application's handler's business. Keys: Command is Ctrl, Option Alt, Control Meta, and an
// upper-case key letter adds Shift. Only the bar's items register their shortcuts (install them
// into each skinned window with addShortcuts()); copies of them elsewhere show the key in their
// title but register none, because Qt fires nothing on an ambiguous shortcut. Every builder makes
// new items each call.
//
// Main thread only. Nothing here throws but std::bad_alloc. Menus are returned to their caller,
// who owns them (submenus are owned by their menu).
#pragma once

#include <QKeySequence>
#include <QMetaType>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "OndrelApp/Sources/OutputRouting.h"
#include "Platform/Foundation/URL.h"

class QAction;
class QMenu;
class QObject;
class QWidget;

Q_DECLARE_METATYPE(ondrel::URL)
Q_DECLARE_METATYPE(ondrel::OutputRouting::Choice)

namespace ondrel::MainMenu {

// Object names of the "Output Device" and "Source" submenus.
inline constexpr const char* outputMenuID = "outputDevices";
inline constexpr const char* sourceMenuID = "sources";

// The bar: an untitled menu whose seven submenus are the application's menus. `fillSkins` fills
// the "Skins" menu each time it is about to open (none: it stays empty). The "Output Device" and
// "Source" submenus are filled by whoever connects to their aboutToShow.
QMenu* build(std::function<void(QMenu&)> fillSkins);
// Adds every item of the bar that has a shortcut to the window, so that its keys work there.
void addShortcuts(QMenu& bar, QWidget& window);

// A new "Controls" menu. `registerKeys`: its items register their shortcuts (the bar's copy).
QMenu* controlsMenu(bool registerKeys = false);
// A new options menu around the given submenus (it takes them over).
QMenu* optionsMenu(QMenu* skins, QMenu* visualization);
// The menu that the options button, the clutter bar's O and a right click show: the options menu,
// a separator, and the bar's seven menus as submenus (their keys shown, not registered).
QMenu* contextMenu(QMenu* skins, QMenu* visualization, std::function<void(QMenu&)> fillSkins);
QMenu* sleepMenu();
// "Repeat Off", "Repeat All", "Repeat Track" (setRepeatMode:, tags 0, 1, 2), owned by `parent`.
std::vector<QAction*> repeatItems(QObject* parent);

void fillSkinsMenu(QMenu& menu, const std::vector<URL>& builtIn, const std::vector<URL>& installed);

// What the output device menu lists.
struct OutputList {
  std::optional<std::string> defaultDeviceName;  // the system default's name, when reported
  std::vector<OutputRouting::Choice> devices;    // present devices, in order
  std::optional<OutputRouting::Choice> preferred;
  bool isPreferredConnected = false;
};
void fillOutputMenu(QMenu& menu, const OutputList& list);

// One enabled plugin source: its plugin's id and name.
struct SourceEntry {
  std::string id;
  std::string name;
};
// `active`: the id of the active plugin source; none while local playback plays.
void fillSourceMenu(QMenu& menu, const std::vector<SourceEntry>& enabled, const std::optional<std::string>& active);

// Every menu built here in one, each changing menu filled with one made-up entry: all the commands
// the menus can carry, for checking that each reaches its receiver. Owned by the caller.
QMenu* specimen();

// "Not Set"; "Pauses in 2 min" above 59 whole seconds (minutes rounded up); else "Pauses in 59 s".
std::string sleepStatus(std::optional<double> remainingSeconds);

// The key an item is mapped to: its shortcut, or the key a copy only shows.
QKeySequence keyOf(const QAction& item);

}  // namespace ondrel::MainMenu
