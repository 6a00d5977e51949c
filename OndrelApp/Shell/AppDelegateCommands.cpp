// The player's menu commands and their validation: every item of the menus carries its action
// through the command router to this handler, which carries it out and, just before a menu shows,
// enables, marks, hides and retitles the items. Commands given from the menus confirm themselves
// with a short text in the main window.
#include <QAction>
#include <QMenu>
#include <QWidget>

#include <cctype>

#include "OndrelApp/Dialogs/AcknowledgementsWindow.h"
#include "OndrelApp/Dialogs/CommandLineTool.h"
#include "OndrelApp/Dialogs/JumpToFilePanel.h"
#include "OndrelApp/DockIcon/DockIcon.h"
#include "OndrelApp/Equalizer/EqualizerView.h"
#include "OndrelApp/MainWindow/MainMenu.h"
#include "OndrelApp/MainWindow/MainWindowView.h"
#include "OndrelApp/MenuBar/MenuBarItem.h"
#include "OndrelApp/Player/PlayerController.h"
#include "OndrelApp/SettingsWindow/SettingsView.h"
#include "OndrelApp/SettingsWindow/SettingsWindow.h"
#include "OndrelApp/Shell/AppDelegate.h"
#include "OndrelApp/Shell/Updates.h"
#include "OndrelApp/Sources/ActiveSource.h"
#include "OndrelApp/Sources/OutputRouting.h"
#include "OndrelApp/TrackCard/DesktopTrackCard.h"
#include "OndrelApp/Windows/Dialogs.h"
#include "OndrelApp/Windows/SkinWindow.h"
#include "OndrelApp/Windows/WindowDocking.h"
#include "OndrelApp/Windows/WindowPlacement.h"
#include "OndrelCore/Plugins/PluginClient.h"

namespace ondrel {

void AppDelegate::showJumpPanel() {
  if (!jumpPanel_) jumpPanel_ = std::make_unique<JumpToFilePanel>(controller_->playback().shared_from_this());
  jumpPanel_->show(mainWindow_.data());
}

void AppDelegate::showAcknowledgementsWindow() {
  if (!acknowledgements_) acknowledgements_ = std::make_unique<AcknowledgementsWindow>();
  showAcknowledgements(*acknowledgements_);
}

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

void AppDelegate::flash(const std::string& text) {
  if (mainView_) mainView_->flash(text);
}

bool AppDelegate::perform(const Command& command) {
  const std::string& a = command.action;
  Playback& playback = controller_->playback();
  if (a == "previousTrack:") {
    controller_->previous();
  } else if (a == "play:") {
    controller_->play();
  } else if (a == "pause:") {
    controller_->pause();
  } else if (a == "stop:") {
    controller_->stop();
  } else if (a == "nextTrack:") {
    controller_->next();
  } else if (a == "openDocument:") {
    controller_->showOpenPanel();
  } else if (a == "jumpToFile:") {
    showJumpPanel();
  } else if (a == "showAbout:") {
    showAbout();
  } else if (a == "showAcknowledgements:") {
    showAcknowledgementsWindow();
  } else if (a == "showSettings:") {
    settingsWindow().show();
  } else if (a == "openWebsite:") {
    openWebsite();
  } else if (a == "installCommandLineTool:") {
    installCommandLineTool();
  } else if (a == "setRepeatMode:") {
    if (command.tag < 0 || command.tag > 2) return true;
    mainView_->setRepeatMode(static_cast<Playlist::RepeatMode>(command.tag));
  } else if (a == "toggleStopAfterCurrent:") {
    playback.setStopAfterCurrent(!playback.stopAfterCurrent());
    flash(std::string("STOP AFTER CURRENT: ") + (playback.stopAfterCurrent() ? "ON" : "OFF"));
  } else if (a == "setSleepTimer:") {
    if (command.tag < 1)
      controller_->sleepTimer().cancel();
    else
      controller_->sleepTimer().start(static_cast<double>(command.tag) * 60);
    flash(command.tag == 0 ? std::string("SLEEP TIMER: OFF") : "SLEEP TIMER: " + std::to_string(command.tag) + " MIN");
  } else if (a == "sleepTimerStatus:") {
  } else if (a == "selectOutputDevice:") {
    std::optional<OutputRouting::Choice> choice;
    if (command.representedObject.canConvert<OutputRouting::Choice>())
      choice = command.representedObject.value<OutputRouting::Choice>();
    outputRouting().select(choice);
  } else if (a == "selectSource:") {
    selectSource(command);
  } else if (a == "toggleLikeCurrent:") {
    toggleLikeCurrent();
  } else if (a == "togglePlaylist:") {
    if (playlist_) toggle(*playlist_);
  } else if (a == "toggleEqualizer:") {
    if (equalizer_) toggle(*equalizer_);
  } else if (a == "toggleAlbumArt:") {
    if (art_) toggle(*art_);
  } else if (a == "toggleLyrics:") {
    toggleLyrics();
  } else if (a == "toggleLumo:") {
    if (lumo_) setLumoShown(!lumo_->shown);
  } else if (a == "toggleLibrary:") {
    toggleLibrary();
  } else if (a == "chooseLibraryFolder:") {
    libraryController_->chooseFolder();
  } else if (a == "rescanLibrary:") {
    libraryController_->library()->rescan(true);
  } else if (a == "toggleDoubleSize:") {
    toggleDoubleSize();
  } else if (a == "toggleShade:") {
    toggleShade(*mainWindow_);
  } else if (a == "toggleEqualizerShade:") {
    toggleShade(*equalizerWindow_);
  } else if (a == "togglePlaylistShade:") {
    toggleShade(*playlistWindow_);
  } else if (a == "toggleAlwaysOnTop:" || a == "toggleEveryStage:" || a == "toggleAllDesktops:") {
    StackPlacement p = placement();
    if (a == "toggleAlwaysOnTop:") p.alwaysOnTop = !p.alwaysOnTop;
    if (a == "toggleEveryStage:") p.everyStage = !p.everyStage;
    if (a == "toggleAllDesktops:") p.allDesktops = !p.allDesktops;
    setPlacement(p);
  } else if (a == "toggleTimeRemaining:") {
    mainView_->showsRemainingTime = !mainView_->showsRemainingTime;
    mainView_->update();
  } else if (a == "checkForUpdates:") {
    if (updates_) updates_->updater().checkForUpdates();
  } else if (a == "toggleMenuBarItem:") {
    if (menuBarItem_) {
      menuBarItem_->setVisible(!menuBarItem_->isVisible());
      menuBarItem_->scheduleSleepTick();
    }
  } else if (a == "selectSkin:") {
    std::optional<URL> url;
    if (command.representedObject.canConvert<URL>()) url = command.representedObject.value<URL>();
    std::shared_ptr<SkinLibrary> skins = skins_;
    apply([skins, url] { return skins->select(url); });
  } else if (a == "installSkin:") {
    installSkinFromPanel();
  } else if (a == "showSkinsFolder:") {
    if (env_.showFolder) env_.showFolder(skins_->folder());
  } else if (a == "terminate:") {
    if (env_.quit) env_.quit();
  } else if (a == "hide:") {
    mainWindow_->showMinimized();
    for (SideWindow* side : sideWindows())
      if (side->window->isVisible()) side->window->showMinimized();
  } else {
    return false;
  }
  return true;
}

bool AppDelegate::likingPluginHasTrack(bool* liked) const {
  auto active = source_->activePlugin();
  if (!active || !active->client() || !active->client()->features().count("like")) return false;
  if (liked) *liked = active->currentTrackLiked().value_or(false);
  return true;
}

bool AppDelegate::validate(const Command& command, QAction& item) {
  const std::string& a = command.action;
  Playback& playback = controller_->playback();
  const auto check = [&](bool on) {
    item.setCheckable(true);
    item.setChecked(on);
  };
  if (a == "rescanLibrary:") return libraryController_ && libraryController_->library()->folder().has_value();
  if (a == "checkForUpdates:") return updates_ && updates_->canCheck();
  if (a == "toggleMenuBarItem:") {
    check(menuBarItem_ && menuBarItem_->isVisible());
    return menuBarItem_ != nullptr;
  }
  if (a == "toggleDoubleSize:") check(mainWindow_->isDoubleSize());
  else if (a == "toggleShade:") check(mainWindow_->isShaded());
  else if (a == "toggleEqualizerShade:") check(equalizerWindow_->isShaded());
  else if (a == "togglePlaylistShade:") check(playlistWindow_->isShaded());
  else if (a == "toggleAlwaysOnTop:") check(placement().alwaysOnTop);
  else if (a == "toggleEveryStage:") check(placement().everyStage);
  else if (a == "toggleAllDesktops:") check(placement().allDesktops);
  else if (a == "toggleTimeRemaining:") check(mainView_->showsRemainingTime);
  else if (a == "togglePlaylist:") check(playlist_ && playlist_->shown);
  else if (a == "setRepeatMode:") check(command.tag == static_cast<std::int64_t>(playback.repeatMode()));
  else if (a == "toggleEqualizer:") check(equalizer_ && equalizer_->shown);
  else if (a == "toggleAlbumArt:") check(art_ && art_->shown);
  else if (a == "toggleLyrics:") check(lyrics_ && lyrics_->shown);
  else if (a == "toggleLumo:") check(lumo_ && lumo_->shown);
  else if (a == "toggleLibrary:") check(librarySide_ && librarySide_->shown);
  else if (a == "toggleStopAfterCurrent:") check(playback.stopAfterCurrent());
  else if (a == "toggleLikeCurrent:") {
    bool liked = false;
    const bool liking = likingPluginHasTrack(&liked);
    item.setVisible(liking);
    check(liking && liked);
    return liking && source_->activePlugin()->trackID().has_value();
  } else if (a == "setSleepTimer:") {
    check(command.tag == 0 && !controller_->sleepTimer().deadline().has_value());
  } else if (a == "sleepTimerStatus:") {
    item.setText(QString::fromStdString(MainMenu::sleepStatus(controller_->sleepTimer().remaining())));
    return false;
  } else if (a == "selectSkin:") {
    std::optional<URL> url;
    if (command.representedObject.canConvert<URL>()) url = command.representedObject.value<URL>();
    check(url == skins_->currentURL());
  }
  return true;
}

void AppDelegate::selectSource(const Command& command) {
  const std::string id = command.representedObject.toString().toStdString();
  std::shared_ptr<PluginSource> found;
  if (!id.empty()) found = source_->plugin(id);
  if (found) {
    controller_->playback().pause();
    source_->select(found);
    std::string name = found->name();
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
  active->like({*active->trackID()}, !liked);
}

void AppDelegate::toggle(SideWindow& side) {
  side.shown = !side.shown;
  mainView_->update();
  if (side.shown) {
    moveToDesktop(*side.window, *mainWindow_);
    side.window->show();
    side.window->raise();
  } else {
    side.window->hide();
  }
  docking().regroup();
}

void AppDelegate::toggleShade(SkinWindow& window) {
  docking().keepingStacked(windowSet_->indexOf(window).value_or(0), [&window] {
    window.setShaded(!window.isShaded());
    window.applySize();
  });
}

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
  if (auto plugin = source_->activePlugin()) active = plugin->id();
  MainMenu::fillSourceMenu(menu, entries, active);
}

void AppDelegate::fillSkinsMenu(QMenu& menu) {
  MainMenu::fillSkinsMenu(menu, skins_->builtIn(), skins_->installed());
}

QMenu* AppDelegate::dockMenu() {
  QMenu* menu = MainMenu::controlsMenu();
  bool output = false, sources = false;
  for (QAction* item : menu->actions()) {
    QMenu* sub = item->menu();
    if (!sub) continue;
    if (!output && sub->objectName() == MainMenu::outputMenuID) {
      fillOutputMenu(*sub);
      output = true;
      QObject::connect(sub, &QMenu::aboutToShow, sub, [this, sub] { fillOutputMenu(*sub); });
    } else if (!sources && sub->objectName() == MainMenu::sourceMenuID) {
      fillSourceMenu(*sub);
      sources = true;
      QObject::connect(sub, &QMenu::aboutToShow, sub, [this, sub] { fillSourceMenu(*sub); });
    }
  }
  for (QAction* item : menu->actions()) {
    if (CommandRouter::command(*item).action == "toggleLikeCurrent:") {
      item->setEnabled(validate(CommandRouter::command(*item), *item));
      break;
    }
  }
  return menu;
}

}  // namespace ondrel
