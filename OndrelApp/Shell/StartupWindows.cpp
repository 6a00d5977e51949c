// Start-up, windows phase: the main menu and the updater behind its update item, the saved skin,
// the main, playlist and equalizer windows with their views, the side windows, their docking, the
// shared undo history, the restore of the side windows and the placement. At did-finish the same
// phase shows them: the contents of side windows left open, the periodic settings saves (which
// record where the windows are), the desktop observer and the main window, which the side windows
// and the tray item follow once it has painted. Bringing the windows forward and gathering them
// onto the main window's desktop live here.
#include <QEvent>
#include <QMenu>
#include <QTimer>

#include <functional>
#include <utility>

#include "OndrelApp/AlbumArt/AlbumArt.h"
#include "OndrelApp/Equalizer/EqualizerController.h"
#include "OndrelApp/Equalizer/EqualizerView.h"
#include "OndrelApp/MainWindow/MainMenu.h"
#include "OndrelApp/MainWindow/MainWindowView.h"
#include "OndrelApp/MainWindow/VisualizerView.h"
#include "OndrelApp/MenuBar/MenuBarItem.h"
#include "OndrelApp/Player/PlayerController.h"
#include "OndrelApp/PlaylistEditor/PlaylistView.h"
#include "OndrelApp/Shell/AppDelegate.h"
#include "OndrelApp/Updates/Updates.h"
#include "OndrelApp/Sources/ActiveSource.h"
#include "OndrelApp/Sources/PluginSource.h"
#include "OndrelApp/Windows/Dialogs.h"
#include "OndrelApp/Windows/SkinWindow.h"
#include "OndrelApp/Windows/WindowDocking.h"
#include "OndrelApp/Windows/WindowLevels.h"
#include "OndrelApp/Windows/WindowPlacement.h"
#include "Platform/Desktop/X11Desktop.h"
#include "Platform/Foundation/Preferences.h"
#include "Platform/Foundation/Text.h"

namespace ondrel {

namespace {

// Calls `then` once, on the main queue (so after the paint has been handled, and after the jobs
// that the paint's other watchers posted), when the watched widget has painted for the first
// time, or after two seconds when it has not painted by then (a window that starts hidden).
class FirstPaintWatch final : public QObject {
 public:
  FirstPaintWatch(QWidget& widget, std::function<void()> then) : then_(std::move(then)) {
    widget.installEventFilter(this);
    QTimer::singleShot(2000, this, [this] { fire(); });
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      watched->removeEventFilter(this);
      fire();
    }
    return false;
  }

 private:
  void fire() {
    if (then_) MainQueue::shared().post([then = std::exchange(then_, nullptr)] { MainQueue::shared().post(then); });
  }
  std::function<void()> then_;
};

}  // namespace

void AppDelegate::startWindows() {
  makeMainMenu();  // will 9
  updates_ = Updates::make();
  trace("will", 10);

  restoreSavedSkin();
  trace("will", 11);

  makeMainWindow();       // will 12-22
  makePlaylistWindow();   // will 23-25
  makeEqualizerWindow();  // will 26-30

  makeLumoWindow();
  trace("will", 31);
  trace("will", 32);
  trace("will", 33);

  makeArtWindow();
  makeLyricsWindow();
  makeLibraryWindow();
  trace("will", 34);

  dockWindows();  // will 35-38
}

void AppDelegate::makeMainMenu() {
  mainMenu_.reset(MainMenu::build([this](QMenu& menu) { fillSkinsMenu(menu); }));
  for (QMenu* menu : mainMenu_->findChildren<QMenu*>()) {
    if (menu->objectName() == MainMenu::outputMenuID || menu->objectName() == MainMenu::sourceMenuID)
      QObject::connect(menu, &QMenu::aboutToShow, observers_.get(), [this, menu] { menuNeedsUpdate(*menu); });
  }
  trace("will", 9);
}

void AppDelegate::makeMainWindow() {
  mainView_ = new MainWindowView(controller_, skins_->current(), env_.visibility);
  trace("will", 12);

  mainView_->menuProvider = [this]() -> QMenu* {
    auto* skinsMenu = new QMenu("Skins");
    MainMenu::fillSkinsMenu(*skinsMenu, skins_->builtIn(), skins_->installed());
    QMenu* menu = MainMenu::contextMenu(skinsMenu, mainView_->visualizer().makeMenu(),
                                        [this](QMenu& m) { fillSkinsMenu(m); });
    for (QMenu* sub : menu->findChildren<QMenu*>()) {
      if (sub->objectName() == MainMenu::outputMenuID || sub->objectName() == MainMenu::sourceMenuID)
        QObject::connect(sub, &QMenu::aboutToShow, sub, [this, sub] { menuNeedsUpdate(*sub); });
    }
    return menu;
  };
  mainView_->onOpen = [this](std::vector<URL> urls) { open(urls); };
  trace("will", 13);

  // A plugin's notice shows where the main window shows its flashes.
  for (const auto& plugin : source_->plugins()) {
    plugin->onNotice = [this](const std::string& notice) { flash(asciiUppercased(notice)); };
  }
  trace("will", 14);

  mainView_->showsRemainingTime = env_.defaults->boolValue("showsRemainingTime");
  mainView_->update();
  trace("will", 15);

  mainView_->visualizer().setOptions(settings_->visualizer());
  mainView_->visualizer().onOptionsChange = [this](const VisualizerOptions& options) { settings_->setVisualizer(options); };
  trace("will", 16);

  mainView_->isPlaylistVisible = [this] { return playlist_ && playlist_->shown; };
  mainView_->onTogglePlaylist = [this] {
    if (playlist_) toggle(*playlist_);
  };
  trace("will", 17);

  mainView_->isEqualizerVisible = [this] { return equalizer_ && equalizer_->shown; };
  mainView_->isAlwaysOnTop = [this] { return placement_ && placement_->placement().alwaysOnTop; };
  mainView_->onToggleEqualizer = [this] {
    if (equalizer_) toggle(*equalizer_);
  };
  trace("will", 18);

  mainWindow_ = new MainWindow(mainView_);
  windowSet_ = std::make_unique<SkinWindowSet>([this](const SkinWindow& window) {
    for (SideWindow* side : sideWindows())
      if (side->window == &window) return side->shown;
    return false;
  });
  windowSet_->add(*mainWindow_);
  placement_ = std::make_unique<WindowPlacement>(*windowSet_);
  MainMenu::addShortcuts(*mainMenu_, *mainWindow_);
  trace("will", 19);

  mainWindow_->setDoubleSize(env_.defaults->boolValue("doubleSize"));
  mainWindow_->applySize();
  mainWindow_->setShaded(env_.defaults->boolValue("mainShaded"));
  mainWindow_->applySize();
  trace("will", 20);

  placement_->placeWindow(*env_.defaults);
  trace("will", 21);

  mainView_->setFocus();
  trace("will", 22);
}

void AppDelegate::makePlaylistWindow() {
  playlistView_ = new PlaylistView(controller_, skins_->current(), env_.visibility);
  playlistView_->onClose = [this] {
    if (playlist_) toggle(*playlist_);
  };
  playlistView_->onShade = [this] {
    if (playlistWindow_) toggleShade(*playlistWindow_);
  };
  playlistView_->onOpen = [this](std::vector<URL> urls) { open(urls); };
  playlistView_->showsRemainingTime = [this] { return mainView_->showsRemainingTime; };
  trace("will", 23);

  playlistWindow_ = new PlaylistWindow(playlistView_);
  MainMenu::addShortcuts(*mainMenu_, *playlistWindow_);
  trace("will", 24);

  playlist_ = SideWindow{"playlist", playlistWindow_.data(), [this] { placement_->placeByDefault("playlist"); }, false};
  trace("will", 25);
}

void AppDelegate::makeEqualizerWindow() {
  equalizerView_ = new EqualizerView(env_.player, skins_->current());
  equalizerController_ = EqualizerController::make(env_.player, env_.panels, env_.alerts,
                                                   std::make_shared<QtPresetChooser>());
  equalizerView_->onClose = [this] {
    if (equalizer_) toggle(*equalizer_);
  };
  equalizerView_->onShade = [this] {
    if (equalizerWindow_) toggleShade(*equalizerWindow_);
  };
  equalizerView_->onSliderText = [this](std::optional<std::string> text) {
    // The slider's value takes the main window's title for as long as the drag lasts.
    mainView_->setOverlayText(std::move(text));
  };
  equalizerView_->presetsMenu = [this] { return equalizerController_->makePresetsMenu(); };
  trace("will", 26);

  equalizerController_->onChange = [this] {
    if (equalizerView_) equalizerView_->update();
  };
  trace("will", 27);

  // The sound engine takes the saved bands here, before the window that shows them.
  env_.player->setEqualizer(settings_->equalizer());
  trace("will", 28);

  equalizerWindow_ = new EqualizerWindow(equalizerView_);
  equalizerView_->shapeWindow();
  MainMenu::addShortcuts(*mainMenu_, *equalizerWindow_);
  trace("will", 29);

  equalizer_ = SideWindow{"equalizer", equalizerWindow_.data(), [this] { placement_->insertEqualizerBelowMain(); }, false};
  trace("will", 30);
}

void AppDelegate::dockWindows() {
  docking();
  mainWindow_->setDocking(docking_);
  // Each window at its record's position, so that a record made later takes no other's place.
  for (SideWindow* side : sideWindows()) {
    windowSet_->put(*sideWindowIndex(side->name), *side->window);
    side->window->setDocking(docking_);
  }
  trace("will", 35);

  mainWindow_->setSharedUndoManager(&controller_->undoStack());
  for (SideWindow* side : sideWindows()) side->window->setSharedUndoManager(&controller_->undoStack());
  trace("will", 36);

  restoreSideWindows();
  trace("will", 37);

  placement_->setPlacement(settings_->placement());
  trace("will", 38);
}

void AppDelegate::showWindows() {
  // A visualizer window left open has its view from the start; a library window left open shows
  // the library's state and catalogue.
  if (lumo_ && lumo_->shown) makeLumoView();
  if (librarySide_ && librarySide_->shown) showLibraryState();
  trace("did", 6);

  saveSettingsWhileRunning();
  trace("did", 7);

  // The tray item is made once the main window has painted (afterFirstPaint): nothing of it is in
  // the first picture, and making it asks the session bus and builds its menu.
  trace("did", 8);

  std::weak_ptr<AppDelegate*> weak = self_;
  desktopObservation_ = desktop::observeCurrentDesktop([weak](std::uint32_t) {
    if (auto self = weak.lock(); self && *self) (*self)->gatherOnMainDesktop();
  });
  trace("did", 9);

  // The main window is shown alone and the side windows left open follow once it has painted
  // (afterFirstPaint brings every window forward): the window manager takes in one window before
  // the first picture instead of three.
  showMainWindow();
  watchFirstPaint(*mainView_, &AppDelegate::afterFirstPaint);
  trace("did", 10);
}

void AppDelegate::watchFirstPaint(QWidget& widget, void (AppDelegate::*then)()) {
  std::weak_ptr<AppDelegate*> weak = self_;
  firstPaintWatch_ = std::make_unique<FirstPaintWatch>(widget, [weak, then] {
    if (auto self = weak.lock(); self && *self) ((**self).*then)();
  });
}

std::size_t AppDelegate::indexOf(const SideWindow& side) const {
  return windowSet_->indexOf(*side.window).value_or(0);
}

WindowDocking& AppDelegate::docking() {
  if (!docking_) {
    docking_ = std::make_shared<WindowDocking>(*windowSet_);
    windowSet_->setDocking(docking_);
  }
  return *docking_;
}

const StackPlacement& AppDelegate::placement() const { return placement_->placement(); }
void AppDelegate::setPlacement(const StackPlacement& placement) { placement_->setPlacement(placement); }

void AppDelegate::makeMenuBarItem() {
  MenuBarItem::Options tray;
  tray.controlsMenu = [this] { return dockMenu(); };
  menuBarItem_ = MenuBarItem::make(controller_, albumArt_, *settings_, std::move(tray));
  menuBarItem_->onShowOndrel = [this] { bringForward(); };
}

void AppDelegate::showMainWindow() {
  // "Hide" minimises the windows: bringing them forward shows them again.
  if (mainWindow_->isMinimized()) mainWindow_->showNormal();
  mainWindow_->show();
  mainWindow_->raise();
  mainWindow_->activateWindow();
}

void AppDelegate::bringForward() {
  // A hidden main window is shown first, so that the window manager maps and the player paints it
  // before the side windows; it is still raised and activated after them below.
  if (!mainWindow_->isVisible() && !mainWindow_->isMinimized()) mainWindow_->show();
  for (SideWindow* side : sideWindows()) {
    if (!side->shown) continue;
    moveToDesktop(*side->window, *mainWindow_);
    side->window->setAttribute(Qt::WA_ShowWithoutActivating);
    if (side->window->isMinimized()) side->window->showNormal();
    side->window->show();
    side->window->raise();
  }
  showMainWindow();
  docking().regroup();
}

void AppDelegate::gatherOnMainDesktop() {
  if (!mainWindow_ || !mainWindow_->isVisible()) return;
  const auto current = desktop::currentDesktop();
  const auto mainDesktop = desktopOf(*mainWindow_);
  if (!current || !mainDesktop || (*mainDesktop != *current && *mainDesktop != desktop::allDesktops)) return;
  for (SideWindow* side : sideWindows()) {
    if (!side->window->isVisible()) continue;
    const auto on = desktopOf(*side->window);
    if (on && (*on == *current || *on == desktop::allDesktops)) continue;
    // Straight to the main window's desktop: windows docked to it are moved too.
    moveToDesktopNumber(*side->window, *current);
  }
}

}  // namespace ondrel
