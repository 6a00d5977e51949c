// What the longer menu commands do (their table is AppDelegateMenuCommands.cpp), the menus whose
// contents change, and the tray's menu. Commands given from the menus confirm themselves with a
// short text in the main window.
#include <QAction>
#include <QMenu>
#include <QWidget>

#include <cctype>

#include "OndrelApp/Dialogs/AcknowledgementsWindow.h"
#include "OndrelApp/Dialogs/JumpToFilePanel.h"
#include "OndrelApp/DockIcon/DockIcon.h"
#include "OndrelApp/Equalizer/EqualizerView.h"
#include "OndrelApp/MainWindow/MainMenu.h"
#include "OndrelApp/MainWindow/MainWindowView.h"
#include "OndrelApp/Player/PlayerController.h"
#include "OndrelApp/SettingsWindow/SettingsView.h"
#include "OndrelApp/SettingsWindow/SettingsWindow.h"
#include "OndrelApp/Shell/AppDelegate.h"
#include "OndrelApp/Sources/ActiveSource.h"
#include "OndrelApp/Sources/OutputRouting.h"
#include "OndrelApp/TrackCard/DesktopTrackCard.h"
#include "OndrelApp/Updates/Updates.h"
#include "OndrelApp/Windows/Dialogs.h"
#include "OndrelApp/Windows/SkinWindow.h"
#include "OndrelApp/Windows/WindowDocking.h"
#include "OndrelApp/Windows/WindowPlacement.h"
#include "OndrelCore/Plugins/PluginClient.h"

namespace ondrel {

// The panel is made on the first call and kept in jumpPanel_, so later calls only show the same
// one again. It is given shared ownership of the playback, not a plain reference.
void AppDelegate::showJumpPanel() {
  if (!jumpPanel_) jumpPanel_ = std::make_unique<JumpToFilePanel>(controller_->playback().shared_from_this());
  jumpPanel_->show(mainWindow_.data());
}

void AppDelegate::showAcknowledgementsWindow() {
  if (!acknowledgements_) acknowledgements_ = std::make_unique<AcknowledgementsWindow>();
  showAcknowledgements(*acknowledgements_);
}

// Built on the first request and kept, so every caller gets the same window. The parts are handed
// over in that first call only; a later call returns before looking at them.
SettingsWindow& AppDelegate::settingsWindow() {
  if (!settingsWindow_) {
    settingsWindow_ = std::make_unique<SettingsWindow>(SettingsParts{switchOwner(desktopTrackCard_),
                                                                     switchOwner(dockIcon_),
                                                                     switchOwner(idleLumo_),
                                                                     updates_,
                                                                     std::string(Updates::configuredFeed()),
                                                                     source_,
                                                                     phoneRemote_});
  }
  return *settingsWindow_;
}

// Does nothing while there is no main view, so callers such as selectSource need no check of their
// own.
void AppDelegate::flash(const std::string& text) {
  if (mainView_) mainView_->flash(text);
}

// True means that the active plugin has a client which lists the "like" feature. It does not
// promise a current track, so toggleLikeCurrent checks trackID itself. The out parameter may be
// null; it is written only when the result is true, and a like state the plugin does not know
// counts as not liked.
bool AppDelegate::likingPluginHasTrack(bool* liked) const {
  auto active = source_->activePlugin();
  if (!active || !active->client() || !active->client()->features().count("like")) return false;
  if (liked) *liked = active->currentTrackLiked().value_or(false);
  return true;
}

// The command carries the plugin's id as its represented object. An empty id, or one that source_
// does not find, selects no plugin and falls back to the player's own source. Local playback is
// paused only on the way to a plugin.
void AppDelegate::selectSource(const Command& command) {
  const std::string id = command.representedObject.toString().toStdString();
  std::shared_ptr<PluginSource> found;
  if (!id.empty()) found = source_->plugin(id);
  if (found) {
    controller_->playback().pause();
    source_->select(found);
    std::string name = found->name();
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // the bytes of a non-ASCII name can be where char is signed.
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    flash("SOURCE: " + name);
  } else {
    source_->select(nullptr);
    flash("SOURCE: ONDREL");
  }
}

void AppDelegate::toggleLikeCurrent() {
  bool liked = false;
  if (!likingPluginHasTrack(&liked)) return;
  auto active = source_->activePlugin();
  if (!active->trackID()) return;
  // Sends the opposite of the state just read. With an unknown state, liked is false and the
  // plugin is asked to like the track.
  active->like({*active->trackID()}, !liked);
}

void AppDelegate::toggle(SideWindow& side) {
  side.shown = !side.shown;
  mainView_->update();
  if (side.shown) {
    // The window is moved to the main window's desktop before it is shown, so it opens where the
    // user is working and not on the desktop where it was last hidden.
    moveToDesktop(*side.window, *mainWindow_);
    side.window->show();
    side.window->raise();
  } else {
    side.window->hide();
  }
  // Runs after both branches, once the window is really shown or hidden, so that the grouping is
  // worked out from the new state.
  docking().regroup();
}

void AppDelegate::toggleShade(SkinWindow& window) {
  // The size change happens inside the callback so that docking can handle the windows stacked
  // with this one around it. A window that the set does not know is treated as index 0.
  docking().keepingStacked(windowSet_->indexOf(window).value_or(0), [&window] {
    window.setShaded(!window.isShaded());
    window.applySize();
  });
}

// The main window's state decides for all of them: each window is set to the opposite of it, not
// flipped by itself, so none can end up out of step. If the main window is doubled, was is true,
// the factor is 0.5 and every window gets setDoubleSize(false); otherwise the factor is 2 and they
// get true.
void AppDelegate::toggleDoubleSize() {
  const bool was = mainWindow_->isDoubleSize();
  docking().keepingDocked(0, was ? 0.5 : 2, [&] {
    std::vector<SkinWindow*> windows{mainWindow_.data()};
    for (SideWindow* side : sideWindows()) windows.push_back(side->window);
    for (SkinWindow* window : windows) {
      window->setDoubleSize(!was);
      window->applySize();
      window->contentView()->update();
    }
  });
}

// Menus are told apart by object name, and any name other than the two tested is filled as the
// skins menu. A further menu with changing contents needs its own branch before the last one.
void AppDelegate::menuNeedsUpdate(QMenu& menu) {
  if (menu.objectName() == MainMenu::outputMenuID)
    fillOutputMenu(menu);
  else if (menu.objectName() == MainMenu::sourceMenuID)
    fillSourceMenu(menu);
  else
    fillSkinsMenu(menu);
}

void AppDelegate::fillOutputMenu(QMenu& menu) {
  MainMenu::OutputList list;
  OutputRouting& routing = outputRouting();
  if (const auto device = routing.defaultDevice()) list.defaultDeviceName = device->name;
  for (const auto& device : routing.devices()) list.devices.push_back({device.uid, device.name});
  list.preferred = routing.preferred();
  list.isPreferredConnected = routing.isPreferredConnected();
  MainMenu::fillOutputMenu(menu, list);
}

void AppDelegate::fillSourceMenu(QMenu& menu) {
  std::vector<MainMenu::SourceEntry> entries;
  for (const auto& plugin : source_->enabled()) entries.push_back({plugin->id(), plugin->name()});
  std::optional<std::string> active;
  // Stays empty when no plugin is active, which is how the menu learns that the player's own
  // source is in use.
  if (auto plugin = source_->activePlugin()) active = plugin->id();
  MainMenu::fillSourceMenu(menu, entries, active);
}

void AppDelegate::fillSkinsMenu(QMenu& menu) {
  MainMenu::fillSkinsMenu(menu, skins_->builtIn(), skins_->installed());
}

// Takes the controls menu and fills its output and source submenus at once, then again each time
// one is about to open, so that devices and plugins are current. The two flags limit this to the
// first submenu of each name.
QMenu* AppDelegate::dockMenu() {
  QMenu* menu = MainMenu::controlsMenu();
  bool output = false, sources = false;
  for (QAction* item : menu->actions()) {
    QMenu* sub = item->menu();
    if (!sub) continue;
    if (!output && sub->objectName() == MainMenu::outputMenuID) {
      fillOutputMenu(*sub);
      output = true;
      // The submenu is also the context object, so Qt drops the connection when the submenu is
      // destroyed and the captured pointer is not used after that.
      QObject::connect(sub, &QMenu::aboutToShow, sub, [this, sub] { fillOutputMenu(*sub); });
    } else if (!sources && sub->objectName() == MainMenu::sourceMenuID) {
      fillSourceMenu(*sub);
      sources = true;
      QObject::connect(sub, &QMenu::aboutToShow, sub, [this, sub] { fillSourceMenu(*sub); });
    }
  }
  // The like command's enabled state is worked out here while the menu is being built. The search
  // covers the top level only and stops at the first match.
  for (QAction* item : menu->actions()) {
    if (CommandRouter::command(*item).action == "toggleLikeCurrent:") {
      item->setEnabled(validate(CommandRouter::command(*item), *item));
      break;
    }
  }
  return menu;
}

}  // namespace ondrel
