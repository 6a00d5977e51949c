/*
 * Builds the player's menus from command items: entries are made by CommandRouter::commandAction
 * and carry a command name, with a tag or an object where a choice must travel along. A small
 * builder wraps the menu being filled and one flag, which decides whether keys become live
 * shortcuts or are only shown. The bar from build() has the flag on, while the options, context,
 * sleep and specimen menus have it off. Larger menus are put together from the smaller builders
 * here, taking over their submenus. The fill functions empty a menu and list its current choices,
 * so they can run again on the same menu.
 */
#include "OndrelApp/MainWindow/MainMenu.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QWidget>

#include <cmath>

#include "OndrelApp/Windows/CommandRouter.h"

namespace ondrel::MainMenu {
namespace {

// The dynamic property in which a copy that registers no shortcut keeps its key; item() writes it
// and keyOf() reads it back.
constexpr const char* kShownKeyProperty = "ondrelShownKey";

// The item's key: a letter or sign with the Parts' modifiers already mapped to Qt's (Command is
// Ctrl, Option Alt, Control Meta); an upper-case letter adds Shift.
QKeySequence keySequence(char key, Qt::KeyboardModifiers modifiers) {
  // Zero means no key: the modifiers are dropped too, so the default Ctrl of item() leaves no
  // trace on a keyless item.
  if (key == 0) return {};
  int code = 0;
  if (key >= 'a' && key <= 'z') {
    code = Qt::Key_A + (key - 'a');
  } else if (key >= 'A' && key <= 'Z') {
    // Redo's 'Z' with Ctrl becomes Ctrl+Shift+Z, while Undo's 'z' stays Ctrl+Z.
    code = Qt::Key_A + (key - 'A');
    modifiers |= Qt::ShiftModifier;
  } else if (key == ',') {
    code = Qt::Key_Comma;
  }
  // The comma is the one sign mapped above. Another sign needs its own branch first, or the code
  // stays 0.
  return QKeySequence(QKeyCombination(modifiers, Qt::Key(code)));
}

// Holds the menu by reference, so a builder must not outlive the menu it fills.
struct Builder {
  QMenu& menu;
  bool registerKeys;

  QAction* item(const QString& title, const char* action, char key = 0,
                Qt::KeyboardModifiers modifiers = Qt::ControlModifier, std::int64_t tag = 0) {
    QAction* a = CommandRouter::commandAction(title, action, tag, {}, &menu);
    const QKeySequence keys = keySequence(key, modifiers);
    if (!keys.isEmpty()) {
      if (registerKeys) {
        a->setShortcut(keys);
      } else {
        // The action's own shortcut stays empty here, so collectShortcuts() passes it by; the
        // property is what lets keyOf() still find the key.
        a->setProperty(kShownKeyProperty, keys);
        // Qt menus draw the text after a tab in the shortcut column, so the copy looks like an
        // item with a live key.
        a->setText(title + "\t" + keys.toString(QKeySequence::NativeText));
      }
    }
    menu.addAction(a);
    return a;
  }
  QMenu* submenu(const QString& title, QMenu* sub) {
    // QMenu::addMenu() takes no ownership, hence the new parent. The flags are passed again
    // because setParent() without them would turn the popup into a plain child widget.
    sub->setParent(&menu, sub->windowFlags());
    QAction* a = menu.addMenu(sub);
    a->setText(title);
    return sub;
  }
};

// The six window items.
void addWindowItems(Builder& b) {
  // Library and Lyrics share the letter L and differ only by modifier, Ctrl+L against Alt+L. The
  // bar registers these keys, so each combination must stay unique.
  b.item("Equalizer", "toggleEqualizer:", 'g', Qt::AltModifier);
  b.item("Playlist Editor", "togglePlaylist:", 'e', Qt::AltModifier);
  b.item("Library", "toggleLibrary:", 'l', Qt::ControlModifier);
  b.item("Lumora Visualizer", "toggleLumo:", 'k', Qt::MetaModifier | Qt::ShiftModifier);
  b.item("Album Art", "toggleAlbumArt:", 'a', Qt::AltModifier);
  b.item("Lyrics", "toggleLyrics:", 'l', Qt::AltModifier);
}

// The three display groups, each after a separator ("Show in Every Stage" has no meaning here).
void addDisplayGroups(Builder& b) {
  // The groups open with their own separator, so callers add them straight after their last item.
  b.menu.addSeparator();
  b.item("Double Size", "toggleDoubleSize:", 'd', Qt::MetaModifier);
  b.item("Windowshade Mode", "toggleShade:", 'w', Qt::MetaModifier);
  b.item("Equalizer Windowshade", "toggleEqualizerShade:", 'w', Qt::MetaModifier | Qt::AltModifier);
  b.item("Playlist Windowshade", "togglePlaylistShade:", 'w', Qt::MetaModifier | Qt::ShiftModifier);
  b.menu.addSeparator();
  b.item("Always On Top", "toggleAlwaysOnTop:", 'a', Qt::MetaModifier);
  b.item("Show on All Desktops", "toggleAllDesktops:");
  b.menu.addSeparator();
  b.item("Time Remaining", "toggleTimeRemaining:");
  b.item("Show in Menu Bar", "toggleMenuBarItem:");
}

QMenu* controls(bool registerKeys) {
  auto* menu = new QMenu("Controls");
  Builder b{*menu, registerKeys};
  b.item("Previous", "previousTrack:");
  b.item("Play", "play:");
  b.item("Pause", "pause:");
  b.item("Stop", "stop:");
  b.item("Next", "nextTrack:");
  menu->addSeparator();
  b.item("Jump to File…", "jumpToFile:", 'j', Qt::ControlModifier);
  menu->addSeparator();
  // The repeat items arrive parented to this menu but not yet shown in it, so they are added one
  // by one.
  for (QAction* a : repeatItems(menu)) menu->addAction(a);
  menu->addSeparator();
  b.item("Stop After Current Track", "toggleStopAfterCurrent:", 'v', Qt::MetaModifier);
  b.submenu("Sleep Timer", sleepMenu());
  auto* output = new QMenu("Output Device");
  // This submenu and "Source" leave here empty; the object names are how code elsewhere can find
  // them to fill them.
  output->setObjectName(outputMenuID);
  b.submenu("Output Device", output);
  menu->addSeparator();
  auto* source = new QMenu("Source");
  source->setObjectName(sourceMenuID);
  b.submenu("Source", source);
  b.item("Like Current Track", "toggleLikeCurrent:");
  CommandRouter::shared().validateOnShow(*menu);
  return menu;
}

QMenu* bar(std::function<void(QMenu&)> fillSkins, bool registerKeys) {
  auto* top = new QMenu;
  Builder t{*top, registerKeys};
  // Takes the entry's text from the title given to the menu's constructor, so a menu passed here
  // needs one.
  auto add = [&](QMenu* sub) {
    CommandRouter::shared().validateOnShow(*sub);
    t.submenu(sub->title(), sub);
  };
  const QString process = QCoreApplication::applicationName();

  auto* app = new QMenu("Ondrel");
  Builder a{*app, registerKeys};
  a.item("About " + process, "showAbout:");
  a.item("Check for Updates…", "checkForUpdates:");
  a.item("Acknowledgements", "showAcknowledgements:");
  app->addSeparator();
  a.item("Settings…", "showSettings:", ',', Qt::ControlModifier);
  a.item("Install Command Line Tool…", "installCommandLineTool:");
  app->addSeparator();
  a.item("Hide " + process, "hide:", 'h', Qt::ControlModifier);
  a.item("Quit " + process, "terminate:", 'q', Qt::ControlModifier);
  add(app);

  auto* file = new QMenu("File");
  Builder f{*file, registerKeys};
  f.item("Open File…", "openDocument:", 'o', Qt::ControlModifier);
  file->addSeparator();
  f.item("Choose Library Folder…", "chooseLibraryFolder:");
  f.item("Rescan Library", "rescanLibrary:");
  add(file);

  auto* edit = new QMenu("Edit");
  Builder e{*edit, registerKeys};
  e.item("Undo", "undo:", 'z');
  e.item("Redo", "redo:", 'Z');
  edit->addSeparator();
  e.item("Cut", "cut:", 'x');
  e.item("Copy", "copy:", 'c');
  e.item("Paste", "paste:", 'v');
  e.item("Select All", "selectAll:", 'a');
  e.item("Delete", "delete:");
  add(edit);

  // Goes round add() because controls() has already called validateOnShow for its menu.
  t.submenu("Controls", controls(registerKeys));

  auto* view = new QMenu("View");
  Builder v{*view, registerKeys};
  addWindowItems(v);
  addDisplayGroups(v);
  add(view);

  auto* skins = new QMenu("Skins");
  // The connection's context is the menu itself, so it ends with the menu and still works after
  // contextMenu() moves the menu to another parent.
  if (fillSkins) QObject::connect(skins, &QMenu::aboutToShow, skins, [fillSkins, skins] { fillSkins(*skins); });
  add(skins);

  auto* help = new QMenu("Help");
  Builder h{*help, registerKeys};
  h.item("Ondrel Website", "openWebsite:");
  add(help);
  return top;
}

void collectShortcuts(QMenu& menu, std::vector<QAction*>& out) {
  for (QAction* a : menu.actions()) {
    // Walks submenus at any depth. Items that only show a key have an empty shortcut and are left
    // out.
    if (a->menu()) collectShortcuts(*a->menu(), out);
    else if (!a->shortcut().isEmpty()) out.push_back(a);
  }
}

}  // namespace

QMenu* build(std::function<void(QMenu&)> fillSkins) { return bar(std::move(fillSkins), true); }

void addShortcuts(QMenu& bar, QWidget& window) {
  std::vector<QAction*> items;
  collectShortcuts(bar, items);
  // QWidget::addAction() shares the action without owning it: the bar must stay alive for the keys
  // to work, and deleting it takes them out of the window.
  for (QAction* a : items) window.addAction(a);
}

QMenu* controlsMenu(bool registerKeys) { return controls(registerKeys); }

QMenu* optionsMenu(QMenu* skins, QMenu* visualization) {
  auto* menu = new QMenu;
  Builder b{*menu, false};
  b.item("Open File…", "openDocument:");
  menu->addSeparator();
  addWindowItems(b);
  menu->addSeparator();
  b.submenu("Skins", skins);
  b.submenu("Visualization", visualization);
  b.submenu("Playback", controls(false));
  auto* options = new QMenu("Options");
  Builder o{*options, false};
  o.item("Settings…", "showSettings:", ',', Qt::ControlModifier);
  addDisplayGroups(o);
  CommandRouter::shared().validateOnShow(*options);
  b.submenu("Options", options);
  menu->addSeparator();
  b.item("Exit", "terminate:");
  CommandRouter::shared().validateOnShow(*menu);
  return menu;
}

QMenu* contextMenu(QMenu* skins, QMenu* visualization, std::function<void(QMenu&)> fillSkins) {
  QMenu* menu = optionsMenu(skins, visualization);
  menu->addSeparator();
  // A throwaway bar, built with keys off so that its items cannot make the real bar's shortcuts
  // ambiguous.
  QMenu* copy = bar(std::move(fillSkins), false);
  for (QAction* a : copy->actions()) {
    // The bar's top level holds nothing but submenus, so this pointer is set; a plain item or
    // separator added there would break the loop.
    QMenu* sub = a->menu();
    // The move must come before the copy is deleted, which would otherwise destroy the submenus as
    // its children.
    sub->setParent(menu, sub->windowFlags());
    menu->addMenu(sub)->setText(a->text());
  }
  delete copy;
  return menu;
}

QMenu* sleepMenu() {
  auto* menu = new QMenu;
  Builder b{*menu, false};
  // The status line starts without text; sleepStatus() below produces its wording.
  b.item("", "sleepTimerStatus:");
  menu->addSeparator();
  const std::pair<const char*, int> choices[] = {{"Off", 0},         {"15 Minutes", 15}, {"30 Minutes", 30},
                                                 {"45 Minutes", 45}, {"1 Hour", 60},     {"90 Minutes", 90},
                                                 {"2 Hours", 120}};
  // The tag carries the minutes, so "2 Hours" sends 120 and "Off" sends 0. Key and modifiers are
  // spelled out only to reach that last argument.
  for (auto [title, minutes] : choices) b.item(title, "setSleepTimer:", 0, Qt::ControlModifier, minutes);
  CommandRouter::shared().validateOnShow(*menu);
  return menu;
}

std::vector<QAction*> repeatItems(QObject* parent) {
  return {CommandRouter::commandAction("Repeat Off", "setRepeatMode:", 0, {}, parent),
          CommandRouter::commandAction("Repeat All", "setRepeatMode:", 1, {}, parent),
          CommandRouter::commandAction("Repeat Track", "setRepeatMode:", 2, {}, parent)};
}

void fillSkinsMenu(QMenu& menu, const std::vector<URL>& builtIn, const std::vector<URL>& installed) {
  // QMenu::clear() also deletes actions the menu owns and no other widget shows, so repeated
  // filling piles nothing up.
  menu.clear();
  auto skinItem = [&](const URL& url) {
    // The title is the file name without its extension, as "Shipped" for Shipped.wsz; the URL
    // itself travels as the command's object.
    menu.addAction(CommandRouter::commandAction(QString::fromStdString(url.deletingPathExtensionName()),
                                                "selectSkin:", 0, QVariant::fromValue(url), &menu));
  };
  // Carries no URL, which is what tells this entry from the skins loaded from a file.
  menu.addAction(CommandRouter::commandAction("Devezivu", "selectSkin:", 0, {}, &menu));
  for (const URL& url : builtIn) skinItem(url);
  if (!installed.empty()) {
    menu.addSeparator();
    for (const URL& url : installed) skinItem(url);
  }
  menu.addSeparator();
  menu.addAction(CommandRouter::commandAction("Install Skin…", "installSkin:", 0, {}, &menu));
  menu.addAction(CommandRouter::commandAction("Show Skins Folder", "showSkinsFolder:", 0, {}, &menu));
}

void fillOutputMenu(QMenu& menu, const OutputList& list) {
  menu.clear();
  auto add = [&](const std::string& title, QVariant object, bool on) {
    QAction* a = CommandRouter::commandAction(QString::fromStdString(title), "selectOutputDevice:", 0,
                                              std::move(object), &menu);
    a->setCheckable(true);
    a->setChecked(on);
    menu.addAction(a);
  };
  // An empty object stands for the system default, which is checked exactly when no device is
  // preferred. With a default named "Speakers" the title reads "System Default (Speakers)".
  add(list.defaultDeviceName ? "System Default (" + *list.defaultDeviceName + ")" : "System Default", {},
      !list.preferred.has_value());
  menu.addSeparator();
  // Matched by uid, since two devices may well have the same name.
  for (const auto& device : list.devices)
    add(device.name, QVariant::fromValue(device), list.preferred && list.preferred->uid == device.uid);
  // A preferred device that is away stays listed and checked, so the user still sees which choice
  // is in force.
  if (list.preferred && !list.isPreferredConnected)
    add(list.preferred->name + " (Not Connected)", QVariant::fromValue(*list.preferred), true);
}

void fillSourceMenu(QMenu& menu, const std::vector<SourceEntry>& enabled, const std::optional<std::string>& active) {
  menu.clear();
  auto add = [&](const std::string& title, QVariant object, bool on) {
    QAction* a =
        CommandRouter::commandAction(QString::fromStdString(title), "selectSource:", 0, std::move(object), &menu);
    a->setCheckable(true);
    a->setChecked(on);
    menu.addAction(a);
  };
  add("Ondrel", {}, !active.has_value());
  if (!enabled.empty()) menu.addSeparator();
  // An empty `active` equals no id, so during local playback only the first entry is checked.
  for (const auto& entry : enabled) add(entry.name, QString::fromStdString(entry.id), active == entry.id);
}

QMenu* specimen() {
  auto* menu = new QMenu;
  Builder b{*menu, false};
  auto* skins = new QMenu;
  // One skin of each kind, so that both lists and the separator between them are built.
  fillSkinsMenu(*skins, {URL::fileURL("/specimen/Shipped.wsz")}, {URL::fileURL("/specimen/Installed.wsz")});
  b.submenu("Options", optionsMenu(skins, new QMenu));
  QMenu* bars = bar(nullptr, false);
  b.submenu("Bar", bars);
  auto* output = new QMenu;
  const OutputRouting::Choice device{"specimen", "Specimen"};
  // The device is both present and preferred but flagged as not connected, so the default, the
  // device and the "(Not Connected)" entry all appear.
  fillOutputMenu(*output, OutputList{"Specimen", {device}, device, false});
  b.submenu("Output Device", output);
  auto* sources = new QMenu;
  fillSourceMenu(*sources, {SourceEntry{"specimen", "Specimen"}}, std::nullopt);
  b.submenu("Source", sources);
  return menu;
}

std::string sleepStatus(std::optional<double> remainingSeconds) {
  if (!remainingSeconds) return "Not Set";
  const double r = *remainingSeconds;
  // NaN, infinite and negative times count as 0, and the cap keeps the conversion within long
  // long. Fractions are cut off, so 59.9 gives "Pauses in 59 s".
  const long long s = std::isfinite(r) && r > 0 ? static_cast<long long>(std::min(r, 9.0e15)) : 0;
  // Adding 59 before dividing rounds up: 60 s gives 119 / 60 = 1 min, 61 s gives 120 / 60 = 2 min.
  if (s > 59) return "Pauses in " + std::to_string((s + 59) / 60) + " min";
  return "Pauses in " + std::to_string(s) + " s";
}

QKeySequence keyOf(const QAction& item) {
  // A live shortcut wins; an item with neither kind of key yields an empty sequence.
  if (!item.shortcut().isEmpty()) return item.shortcut();
  return item.property(kShownKeyProperty).value<QKeySequence>();
}

}  // namespace ondrel::MainMenu
