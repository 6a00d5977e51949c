// The two launch phases: will-finish makes and wires every window, view and local service in a
// fixed order and restores the saved state; did-finish restores the playlist (unless files were
// opened in between), starts the periodic saves and the desktop observer and brings the windows
// forward. Each step reports its number to the environment's trace.
#include <QAction>
#include <QDBusConnection>
#include <QEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QTimer>

#include <algorithm>
#include <cctype>
#include <functional>
#include <utility>

#include "OndrelApp/AlbumArt/AlbumArt.h"
#include "OndrelApp/AlbumArt/ArtworkFile.h"
#include "OndrelApp/Control/ControlStartup.h"
#include "OndrelApp/Dialogs/AcknowledgementsWindow.h"
#include "OndrelApp/Dialogs/JumpToFilePanel.h"
#include "OndrelApp/Dialogs/MoveToApplications.h"
#include "OndrelApp/DockIcon/DockIcon.h"
#include "OndrelApp/Equalizer/EqualizerController.h"
#include "OndrelApp/Equalizer/EqualizerView.h"
#include "OndrelApp/Lumora/LumoView.h"
#include "OndrelApp/Library/LibraryView.h"
#include "OndrelApp/Lyrics/LyricsView.h"
#include "OndrelApp/MainWindow/MainMenu.h"
#include "OndrelApp/MainWindow/MainWindowView.h"
#include "OndrelApp/MainWindow/VisualizerView.h"
#include "OndrelApp/MenuBar/MenuBarItem.h"
#include "OndrelApp/PhoneRemote/PhoneRemote.h"
#include "OndrelApp/Player/NowPlaying.h"
#include "OndrelApp/Player/PlayerController.h"
#include "OndrelApp/Player/Presenters.h"
#include "OndrelApp/PlaylistEditor/PlaylistView.h"
#include "OndrelApp/SettingsWindow/SettingsWindow.h"
#include "OndrelApp/Shell/AppDelegate.h"
#include "OndrelApp/Shell/PlaylistAutosave.h"
#include "OndrelApp/Shell/SaveFailures.h"
#include "OndrelApp/Updates/Updates.h"
#include "OndrelApp/Sources/ActiveSource.h"
#include "OndrelApp/Sources/OutputRouting.h"
#include "OndrelApp/TrackCard/DesktopTrackCard.h"
#include "OndrelApp/Windows/Dialogs.h"
#include "OndrelApp/Windows/DroppedFiles.h"
#include "OndrelApp/Windows/GenWindow.h"
#include "OndrelApp/Windows/SkinWindow.h"
#include "OndrelApp/Windows/WindowDocking.h"
#include "OndrelApp/Windows/WindowLevels.h"
#include "OndrelApp/Windows/WindowPlacement.h"
#include "OndrelControl/ControlServer.h"
#include "OndrelCore/Playback/ResumePositions.h"
#include "Platform/Desktop/X11Desktop.h"
#include "Platform/Foundation/AtomicFile.h"
#include "Platform/Foundation/ErrorText.h"
#include "Platform/Foundation/Folders.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/Preferences.h"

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

std::string upperCased(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

AppDelegate::AppDelegate(AppEnvironment environment)
    : env_(std::move(environment)), self_(std::make_shared<AppDelegate*>(this)) {
  source_ = ActiveSource::make(env_.player,
                               env_.plugins ? *env_.plugins : Plugin::find(PluginSource::folders()));
  controller_ = PlayerController::make(env_.player, env_.panels, env_.alerts, source_);
  controller_->onJumpToFile = [this] { perform(Command{"jumpToFile:", 0, {}}); };
}

AppDelegate::~AppDelegate() {
  *self_ = nullptr;
  if (saveFailures_) env_.defaults->setWriteObserver(nullptr);
  if (CommandRouter::shared().handler() == this) CommandRouter::shared().setHandler(nullptr);
  desktopObservation_.reset();
  firstPaintWatch_.reset();
  observers_.reset();
  autosave_.reset();
  // The windows go before the window set and the docking they report to.
  if (lumoView_) lumoView_->setFullScreen(false, false);
  if (lyricsView_) lyricsView_->setFullScreen(false);
  delete lumoWindow_.data();
  delete artWindow_.data();
  delete lyricsWindow_.data();
  delete libraryWindow_.data();
  delete equalizerWindow_.data();
  delete playlistWindow_.data();
  delete mainWindow_.data();
}

void AppDelegate::trace(std::string_view phase, int step) const {
  if (env_.trace) env_.trace(std::string(phase) + " " + std::to_string(step));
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

void AppDelegate::setControlServer(std::shared_ptr<ControlServer> server) { controlServer_ = std::move(server); }

void AppDelegate::applicationWillFinishLaunching() {
  CommandRouter::shared().setHandler(this);
  observers_ = std::make_unique<QObject>();
  const std::filesystem::path support = env_.supportFolder;
  trace("will", 1);

  settings_.emplace(*env_.defaults);
  // A preferences file that cannot be written is told once, on the main thread.
  saveFailures_ = std::make_shared<SaveFailures>(env_.alerts);
  env_.defaults->setWriteObserver(
      [failures = std::weak_ptr<SaveFailures>(saveFailures_), file = env_.defaults->file()](
          const std::optional<std::string>& error) {
        auto report = [failures, file, error] {
          if (auto held = failures.lock()) held->saved(file, error);
        };
        if (MainQueue::shared().isMainThread())
          report();
        else
          MainQueue::shared().post(report);
      });
  trace("will", 2);

  controller_->playback().resumePositions = std::make_shared<ResumePositions>(*env_.defaults);
  trace("will", 3);

  source_->setDisabled(settings_->disabledPlugins());
  source_->setAccounts(settings_->pluginAccounts());
  trace("will", 4);

  source_->onPreferencesChange = [this] {
    settings_->setDisabledPlugins(source_->disabled());
    settings_->setPluginAccounts(source_->accounts());
    if (libraryView_) libraryView_->setSources(source_->enabled());
  };
  trace("will", 5);

  skins_ = SkinLibrary::make(support / "Skins", env_.builtInSkins);
  trace("will", 6);

  playlistFile_ = support / "playlist.m3u8";
  // A save killed midway leaves its temporary behind; this process has written nothing yet.
  const auto started = std::filesystem::file_time_type::clock::now();
  for (const std::filesystem::path& saved : {playlistFile_, env_.defaults->file()}) {
    if (const std::size_t removed = removeStaleTemporaries(saved, started))
      logInfo("Removed {} unfinished save(s) of {}", removed, saved.string());
  }
  autosave_ = std::make_unique<PlaylistAutosave>(
      playlistFile_, [this]() -> const std::vector<PlaylistItem>& { return controller_->playback().playlist().items(); });
  autosave_->onWrite = [failures = std::weak_ptr<SaveFailures>(saveFailures_), file = playlistFile_](
                           const std::optional<std::string>& error) {
    if (auto held = failures.lock()) held->saved(file, error);
  };
  trace("will", 7);

  {
    LibraryController::Seams seams = env_.library;
    if (!seams.panels) seams.panels = env_.panels;
    libraryController_ = LibraryController::make(URL::fileURL((support / "Library.sqlite").string()), std::move(seams));
  }
  trace("will", 8);

  mainMenu_.reset(MainMenu::build([this](QMenu& menu) { fillSkinsMenu(menu); }));
  for (QMenu* menu : mainMenu_->findChildren<QMenu*>()) {
    if (menu->objectName() == MainMenu::outputMenuID || menu->objectName() == MainMenu::sourceMenuID)
      QObject::connect(menu, &QMenu::aboutToShow, observers_.get(), [this, menu] { menuNeedsUpdate(*menu); });
  }
  // An item whose command no row carries out would silently do nothing: every menu is checked.
  requireKnownCommands(*std::unique_ptr<QMenu>(MainMenu::specimen()));
  trace("will", 9);

  updates_ = Updates::make();
  trace("will", 10);

  if (const auto reference = env_.defaults->string("skinPath")) {
    bool restored = false;
    if (const auto url = skins_->resolve(*reference)) {
      try {
        skins_->setCurrent(Skin::load(*url, skins_->base(), {.seconds = env_.launchSkinSeconds}), *url);
        restored = true;
      } catch (const SkinError& error) {
        if (error.code() == SkinError::tooSlow) {
          // A slow archive does not hold the launch: the windows come with the default skin and
          // the saved one follows when its background load is done.
          restoreSkinInBackground(*url);
          restored = true;
        } else {
          logInfo("Saved skin not loaded: {}", error.what());
        }
      } catch (const std::exception& error) {
        logInfo("Saved skin not loaded: {}", error.what());
      }
    }
    if (!restored) env_.defaults->remove("skinPath");
  }
  trace("will", 11);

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

  for (const auto& plugin : source_->plugins()) {
    plugin->onNotice = [this](const std::string& notice) { flash(upperCased(notice)); };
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

  env_.player->setEqualizer(settings_->equalizer());
  trace("will", 28);

  equalizerWindow_ = new EqualizerWindow(equalizerView_);
  equalizerView_->shapeWindow();
  MainMenu::addShortcuts(*mainMenu_, *equalizerWindow_);
  trace("will", 29);

  equalizer_ = SideWindow{"equalizer", equalizerWindow_.data(), [this] { placement_->insertEqualizerBelowMain(); }, false};
  trace("will", 30);

  makeLumoWindow();
  trace("will", 31);
  trace("will", 32);
  trace("will", 33);

  makeArtWindow();
  makeLyricsWindow();
  makeLibraryWindow();
  trace("will", 34);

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

  env_.player->setVolume(settings_->volume());
  env_.player->setMuted(false);
  trace("will", 39);

  // A chosen device is routed to at once; without one, routing only lists the devices and
  // follows their changes, which waits until the window has painted (it asks the sound server).
  if (settings_->outputDevice()) outputRouting();
  trace("will", 40);

  env_.player->setBalance(settings_->balance());
  // A lost sound server or device is shown where the main window shows its flashes.
  env_.player->onPausedForLostOutput = [weak = std::weak_ptr<AppDelegate*>(self_)](const std::string& reason) {
    if (auto self = weak.lock(); self && *self) (*self)->flash(upperCased(reason));
  };
  trace("will", 41);

  controller_->playback().setShuffle(env_.defaults->boolValue("shuffle"));
  controller_->playback().setRepeatMode(settings_->repeatMode());
  trace("will", 42);

  // Now Playing on the session bus, with the album art's picture as its cover.
  albumArt();
  if (env_.nowPlaying) nowPlaying_ = NowPlaying::make(controller_, albumArt_, QDBusConnection::sessionBus());
  trace("will", 43);

  // The full-screen visualizer and lyrics name the track themselves.
  std::weak_ptr<AppDelegate*> namer = self_;
  desktopTrackCard_ = DesktopTrackCard::make(controller_, albumArt_, *settings_, true, [namer] {
    auto self = namer.lock();
    return self && *self && (*self)->namesTrackFullScreen();
  });
  trace("will", 44);

  dockIcon_ = DockIcon::make(controller_, *settings_, env_.windowIcon != nullptr, env_.windowIcon, env_.desktopNotices);
  trace("will", 45);

  // Lumora in place of the screen saver, full screen through the delegate.
  {
    std::weak_ptr<AppDelegate*> held = self_;
    const auto delegate = [held]() -> AppDelegate* {
      auto self = held.lock();
      return self ? *self : nullptr;
    };
    IdleLumo::Callbacks callbacks;
    callbacks.isFullScreen = [delegate] { return delegate() && delegate()->namesTrackFullScreen(); };
    callbacks.show = [delegate] { return delegate() && delegate()->standInForScreenSaver(); };
    callbacks.hide = [delegate] {
      if (AppDelegate* d = delegate()) d->endStandIn();
    };
    idleLumo_ = IdleLumo::make(controller_, *settings_, env_.idleSystem ? *env_.idleSystem : IdleLumo::System::live(),
                               std::move(callbacks), env_.desktopNotices);
  }
  trace("will", 46);

  // The application losing the focus ends a stand-in.
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    std::weak_ptr<AppDelegate*> held = self_;
    QObject::connect(app, &QGuiApplication::applicationStateChanged, observers_.get(),
                     [held](Qt::ApplicationState state) {
                       auto self = held.lock();
                       if (!self || !*self || state == Qt::ApplicationActive) return;
                       AppDelegate& delegate = **self;
                       if (delegate.standIn_ && delegate.idleLumo_ && delegate.idleLumo_->isShowing())
                         delegate.idleLumo_->dismiss();
                     });
  }
  trace("will", 47);

  std::weak_ptr<AppDelegate*> weak = self_;
  controller_->playback().addObserver([weak](PlaybackEvent event) {
    auto self = weak.lock();
    if (!self || !*self) return;
    if (event == PlaybackEvent::playlistChanged) (*self)->schedulePlaylistSave();
  });
  trace("will", 48);
}

void AppDelegate::applicationDidFinishLaunching() {
  if (!openedFiles_) restorePlaylist();
  trace("did", 1);

  // The control server's path: ONDREL_CONTROL_SOCKET when set (even empty), else the default.
  // The control API itself makes and starts the server on it.
  trace("did", 2);

  // The control API over the player, the equalizer, the skins, the visualizer and the cover file
  // in the cache's "Artwork" folder. One that cannot start is logged and the player runs on
  // without it.
  trace("did", 3);
  if (env_.controlAPI) {
    ControlAPI::Parts parts;
    parts.covers = ArtworkFile::make(albumArt_, Folders::caches() / "Artwork");
    parts.player = controller_;
    parts.equalizer = equalizerController_;
    controlSkins_ = makeControlSkinHost();
    parts.skins = controlSkins_;
    controlLumora_ = makeControlLumoraHost();
    parts.lumora = controlLumora_;
    parts.library = libraryController_;
    controlAPI_ = startControlAPI(std::move(parts));
    if (controlAPI_) setControlServer(controlAPI_->server());
  }
  if (env_.controlStarted) env_.controlStarted();
  trace("did", 4);

  // The phone remote on its port, only over a control API that started.
  if (controlAPI_) phoneRemote_ = PhoneRemote::make(settings_->defaults(), controlAPI_, PhoneRemote::kPort);
  trace("did", 5);

  // A visualizer window left open has its view from the start; a library window left open shows
  // the library's state and catalogue.
  if (lumo_ && lumo_->shown) makeLumoView();
  if (librarySide_ && librarySide_->shown) showLibraryState();
  trace("did", 6);

  saveSettingsWhileRunning();
  trace("did", 7);

  MenuBarItem::Options tray;
  tray.controlsMenu = [this] { return dockMenu(); };
  menuBarItem_ = MenuBarItem::make(controller_, albumArt_, *settings_, std::move(tray));
  menuBarItem_->onShowOndrel = [this] { bringForward(); };
  trace("did", 8);

  std::weak_ptr<AppDelegate*> weak = self_;
  desktopObservation_ = desktop::observeCurrentDesktop([weak](std::uint32_t) {
    if (auto self = weak.lock(); self && *self) (*self)->gatherOnMainDesktop();
  });
  trace("did", 9);

  bringForward();
  firstPaintWatch_ = std::make_unique<FirstPaintWatch>(*mainView_, [weak] {
    if (auto self = weak.lock(); self && *self) (*self)->afterFirstPaint();
  });
  trace("did", 10);

  MoveToApplications::offer(*settings_);
  trace("did", 11);

  if (updates_) updates_->updater().start();
  trace("did", 12);
  launched_ = true;
}

OutputRouting& AppDelegate::outputRouting() {
  if (!outputRouting_) {
    outputRouting_ = OutputRouting::make(env_.player, settings_->outputDevice());
    outputRouting_->onChange = [this](const std::optional<OutputRouting::Choice>& choice) {
      settings_->setOutputDevice(choice);
    };
  }
  return *outputRouting_;
}

void AppDelegate::afterFirstPaint() {
  firstPaintWatch_.reset();
  outputRouting();
}

void AppDelegate::bringForward() {
  for (SideWindow* side : sideWindows()) {
    if (!side->shown) continue;
    moveToDesktop(*side->window, *mainWindow_);
    side->window->setAttribute(Qt::WA_ShowWithoutActivating);
    if (side->window->isMinimized()) side->window->showNormal();
    side->window->show();
    side->window->raise();
  }
  // "Hide" minimises the windows: bringing them forward shows them again.
  if (mainWindow_->isMinimized()) mainWindow_->showNormal();
  mainWindow_->show();
  mainWindow_->raise();
  mainWindow_->activateWindow();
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
