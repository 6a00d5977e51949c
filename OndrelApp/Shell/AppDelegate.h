// The application's spine: it builds and owns every window, view, controller and service of the
// player in a fixed order (two launch callbacks), opens the files the application is asked to open,
// restores and saves the player's state, carries out the player's menu commands and hosts skins.
// Split by aspect: AppDelegateStartup.cpp (the composition root: construction and the two launch
// callbacks, each a short list of the named start-up phases below),
// StartupSettings.cpp, StartupSources.cpp, StartupWindows.cpp (with bringing windows forward),
// StartupEngine.cpp (with the output routing), StartupServices.cpp and StartupControl.cpp (one
// start-up phase each),
// AppDelegateOpen.cpp (open),
// AppDelegatePersistence.cpp (restore, autosave, settings saves, termination),
// AppDelegateMenuCommands.cpp (the table of the menu commands and their validation),
// AppDelegateCommands.cpp (what the longer commands do, the changing menus, the tray menu),
// AppDelegateSideWindows.cpp (the side windows' records, makers and restore),
// AppDelegateLibrary.cpp (the library window, its commands and playing from it),
// AppDelegateLumora.cpp (the visualizer's window and view) and AppDelegateSkins.cpp (the skin
// host).
//
// Life: construct, applicationWillFinishLaunching(), then any open() of files given at launch,
// applicationDidFinishLaunching(); the event loop runs; applicationWillTerminate() once before the
// delegate goes. Main thread only. Nothing throws out of the launch phases but SkinLibrary's
// LaunchStop (the default skin is missing or broken), std::logic_error for a menu item whose
// command has no row (a fault of the program, which any launch in the tests finds) and
// std::bad_alloc.
#pragma once

#include <QPointer>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "OndrelApp/Library/LibraryController.h"
#include "OndrelApp/Lumora/IdleLumo.h"
#include "OndrelApp/Player/Settings.h"
#include "OndrelApp/Shell/SkinLibrary.h"
#include "OndrelApp/Windows/CommandRouter.h"
#include "OndrelApp/Windows/StackPlacement.h"
#include "OndrelCore/Plugins/Plugin.h"
#include "Platform/Foundation/MainQueue.h"
#include "Platform/Foundation/Task.h"
#include "Platform/Foundation/URL.h"

class QKeyEvent;
class QMenu;
class QObject;
class QWidget;

namespace ondrel {

class ActiveSource;
class AlbumArt;
class AlertPresenter;
class ArtworkView;
class LyricsView;
class LibraryView;
class LumoView;
class TrackLyrics;
class AudioPlayer;
class ControlAPI;
class ControlServer;
class DesktopNotices;
class DesktopTrackCard;
class DockIcon;
class MenuBarItem;
class SettingsWindow;
class IconSink;
class SkinHost;
class LumoraHost;
class EqualizerController;
class SaveFailures;
class EqualizerView;
class EqualizerWindow;
class GenWindow;
class GenWindowView;
class MainWindow;
class MainWindowView;
class NowPlaying;
class OutputRouting;
class PanelChooser;
class PhoneRemote;
class PlayerController;
class AcknowledgementsWindow;
class JumpToFilePanel;
class PlaylistAutosave;
class PlaylistView;
class PlaylistWindow;
class PreferencesStore;
class SkinWindow;
class SkinWindowSet;
class Updates;
class WindowDocking;
class WindowPlacement;
class WindowVisibility;

// What the delegate is built over: the real system's by default (App.cpp), fakes in tests.
struct AppEnvironment {
  std::shared_ptr<AudioPlayer> player;
  PreferencesStore* defaults = nullptr;
  // The support folder ($XDG_DATA_HOME/Ondrel): "Skins" and "playlist.m3u8" live there.
  std::filesystem::path supportFolder;
  // The shipped skins ("Devezivu.wsz" and the others).
  std::filesystem::path builtInSkins;
  // The plugins; none: those of the plugin folders.
  std::optional<std::vector<Plugin>> plugins;
  std::shared_ptr<PanelChooser> panels;
  std::shared_ptr<AlertPresenter> alerts;
  // Window visibility for the views' clocks; null: the system's.
  WindowVisibility* visibility = nullptr;
  // Each start-up and termination step as it runs ("will 12", "did 7", "end 4"), for tests.
  std::function<void(std::string_view)> trace;
  // Opens a folder in the file manager.
  std::function<void(const std::filesystem::path&)> showFolder;
  // Ends the event loop (the quit command, closing the last window).
  std::function<void()> quit;
  // Starts the control API on the configured socket at did-finish. The application turns it on;
  // tests that need no socket leave it off.
  bool controlAPI = false;
  // Called once the control API listens, or at did-finish when it is off or could not start: the
  // next start may ask for this player now.
  std::function<void()> controlStarted;
  // Publishes the player as Now Playing (MPRIS) on the session bus; on in the application.
  bool nowPlaying = false;
  // The launch's own load of the saved skin stops after this long (seconds); a slower skin then
  // loads in the background while the windows show the default skin.
  double launchSkinSeconds = 2;
  // Where the animated window icon's frames go (the application's WindowIcon); null: the icon
  // animates without showing its frames.
  std::shared_ptr<IconSink> windowIcon;
  // The desktop's screen-saver, session and motion notices; null: none.
  std::shared_ptr<DesktopNotices> desktopNotices;
  // The library controller's seams (its panel defaults to `panels`); the real ones by default.
  LibraryController::Seams library;
  // The probes Lumora's stand-in for the screen saver follows; none: the desktop's own.
  std::optional<IdleLumo::System> idleSystem;
};

class AppDelegate final : public CommandHandler {
 public:
  // The record of one side window: its settings-key prefix, its window, its default place and
  // whether the user wants it shown.
  struct SideWindow {
    std::string name;
    SkinWindow* window = nullptr;
    std::function<void()> placeByDefault;
    bool shown = false;
  };

  // Makes the player controller over the environment's player (init); nothing else yet.
  explicit AppDelegate(AppEnvironment environment);
  ~AppDelegate() override;
  AppDelegate(const AppDelegate&) = delete;
  AppDelegate& operator=(const AppDelegate&) = delete;

  // --- Launch phases and termination
  void applicationWillFinishLaunching();
  void applicationDidFinishLaunching();
  void applicationWillTerminate();
  // Skins install and apply; audio files, playlists and folders replace the playlist and play;
  // everything else is ignored. Before did-finish it also suppresses the playlist restore.
  void open(const std::vector<URL>& urls);

  // --- Persistence
  void restorePlaylist();
  void schedulePlaylistSave();
  void savePlaylist();
  void saveSettings();
  void saveSettingsWhileRunning();

  // --- Skin host
  std::vector<std::string> skinNames() const;
  std::string currentSkinName() const;
  // False when no skin has that name (letter case ignored); throws the load's error.
  Task<bool> selectSkin(std::string name);
  Task<void> installSkin(URL url);

  // --- Commands (CommandHandler)
  // One row per menu command (AppDelegateMenuCommands.cpp): the selector its items carry, what it
  // does, and how its item is enabled, marked, hidden or retitled just before a menu shows (none:
  // enabled and left as it is).
  struct MenuCommand {
    std::string_view selector;
    void (*perform)(AppDelegate& app, const Command& command);
    bool (*validate)(AppDelegate& app, const Command& command, QAction& item);
  };
  static std::span<const MenuCommand> menuCommands() noexcept;
  // The selector's row; none for a selector that no row has.
  static const MenuCommand* menuCommand(std::string_view selector) noexcept;
  // Throws std::logic_error naming every item of the menu (through its submenus) whose command is
  // neither a standard editing action nor a row's selector. The tests check every menu with it.
  static void requireKnownCommands(const QMenu& menu);
  // Carries out the row of the command's selector; false when no row has it.
  bool perform(const Command& command) override;
  // The row's look of the item; an item of a row without one, or of no row, is enabled.
  bool validate(const Command& command, QAction& item) override;
  // The tray's menu, built anew each time (the caller owns it).
  QMenu* dockMenu();
  // Fills "Output Device", "Source" and "Skins" menus as they open.
  void menuNeedsUpdate(QMenu& menu);

  // --- What start-up made (tests look at them)
  PlayerController& controller() const noexcept { return *controller_; }
  ActiveSource& activeSource() const noexcept { return *source_; }
  const Settings& settings() const noexcept { return *settings_; }
  SkinLibrary& skins() const noexcept { return *skins_; }
  MainWindow* mainWindow() const noexcept { return mainWindow_.data(); }
  MainWindowView* mainView() const noexcept { return mainView_; }
  PlaylistWindow* playlistWindow() const noexcept { return playlistWindow_.data(); }
  PlaylistView* playlistView() const noexcept { return playlistView_; }
  EqualizerWindow* equalizerWindow() const noexcept { return equalizerWindow_.data(); }
  EqualizerView* equalizerView() const noexcept { return equalizerView_; }
  QMenu* mainMenu() const noexcept { return mainMenu_.get(); }
  SideWindow* playlist() noexcept { return playlist_ ? &*playlist_ : nullptr; }
  SideWindow* equalizer() noexcept { return equalizer_ ? &*equalizer_ : nullptr; }
  SideWindow* art() noexcept { return art_ ? &*art_ : nullptr; }
  GenWindow* artWindow() const noexcept;
  ArtworkView* artView() const noexcept { return artView_; }
  // The current track's picture, made on first use.
  AlbumArt& albumArt();
  SideWindow* lyrics() noexcept { return lyrics_ ? &*lyrics_ : nullptr; }
  GenWindow* lyricsWindow() const noexcept;
  LyricsView* lyricsView() const noexcept { return lyricsView_; }
  SideWindow* lumo() noexcept { return lumo_ ? &*lumo_ : nullptr; }
  SideWindow* librarySide() noexcept { return librarySide_ ? &*librarySide_ : nullptr; }
  GenWindow* libraryWindow() const noexcept;
  LibraryView* libraryView() const noexcept { return libraryView_; }
  LibraryController* libraryController() const noexcept { return libraryController_.get(); }
  // The library window's onPlay: the items of the ids replace the playlist and play (add false),
  // or go to its end (add true), also onto the play queue with next; a failure is flashed in the
  // library window and changes nothing.
  void playFromLibrary(const std::vector<LibraryItemID>& ids, bool add, bool next);
  GenWindow* lumoWindow() const noexcept;

  // --- The visualizer's hosting
  // The view; none until makeLumoView() succeeds, then kept for the process.
  LumoView* lumoView() const noexcept;
  // Makes the view when there is none; without OpenGL logs "Lumora: OpenGL unavailable" and makes
  // none (the next call tries again).
  void makeLumoView();
  bool isLumoShown() const noexcept;
  // Opens (making the view) or closes the visualizer window; nothing when it already is so.
  void setLumoShown(bool shown);
  // True while the visualizer or the lyrics name the track in full screen.
  bool namesTrackFullScreen() const;
  // Puts the visualizer full screen on every screen in place of the screen saver (opening its
  // window when closed) and activates the application; true when it is full screen. The idle
  // visualizer's show.
  bool standInForScreenSaver();
  // Ends the stand-in: leaves full screen, closes the window when it was closed before, and gives
  // the focus back to the application that had it. Nothing when not standing in. Its hide.
  void endStandIn();
  // True while the visualizer stands in for the screen saver.
  bool isStandingIn() const noexcept { return standIn_.has_value(); }
  // Decides when the visualizer stands in for the screen saver.
  IdleLumo* idleLumo() const noexcept { return idleLumo_.get(); }
  // Made on first need and kept.
  TrackLyrics& trackLyrics();
  // The records that exist, in the fixed order: "playlist", "equalizer", "lumo", "art", "lyrics",
  // "library".
  std::vector<SideWindow*> sideWindows();
  const StackPlacement& placement() const;
  void setPlacement(const StackPlacement& placement);
  const std::filesystem::path& playlistFile() const noexcept { return playlistFile_; }
  PlaylistAutosave& autosave() const noexcept { return *autosave_; }
  bool openedFiles() const noexcept { return openedFiles_; }
  // Whether the launch still waits for the first paint of its windows (the side windows left open,
  // the tray item and the device list follow them).
  bool waitsForFirstPaint() const noexcept { return firstPaintWatch_ != nullptr; }
  WindowDocking& docking();
  SkinWindowSet& windowSet() const noexcept { return *windowSet_; }
  // The control server started at launch, when one is (the control API's own work).
  void setControlServer(std::shared_ptr<ControlServer> server);
  // The control API started at launch; none when it is off or could not start.
  ControlAPI* controlAPI() const noexcept { return controlAPI_.get(); }
  // The phone remote, made at launch over a control API that started; none otherwise.
  const std::shared_ptr<PhoneRemote>& phoneRemote() const noexcept { return phoneRemote_; }
  DockIcon* dockIcon() const noexcept { return dockIcon_.get(); }
  DesktopTrackCard* desktopTrackCard() const noexcept { return desktopTrackCard_.get(); }
  MenuBarItem* menuBarItem() const noexcept { return menuBarItem_.get(); }
  // The settings window, made on first use and kept for the process.
  SettingsWindow& settingsWindow();

 private:
  void trace(std::string_view phase, int step) const;
  // --- The start-up phases, in the order the two launch callbacks run them. Each traces its own
  // step numbers ("will 1" .. "will 48", "did 1" .. "did 12").
  // Will-finish:
  void startSettings();  // will 2-3: the settings, their save failures, the resume positions
  void startSources();   // will 4-8: plugin preferences, skin library, playlist file, music library
  void startWindows();   // will 9-38: menu, updater, saved skin, every window, docking, placement
  void startEngine();    // will 39-42: volume, output device, balance, shuffle and repeat
  void startServices();  // will 43-48: Now Playing, track card, dock icon, idle visualizer, observers
  // Did-finish (after the playlist's restore, did 1):
  void startControl();   // did 2-5: the control API and the phone remote over it
  void showWindows();    // did 6-10: side-window contents, periodic saves, main window
  void startUpdates();   // did 11-12: the offer to move into the applications folder, the updater
  // Parts of the windows phase.
  void makeMainMenu();
  void makeMainWindow();
  void makePlaylistWindow();
  void makeEqualizerWindow();
  void dockWindows();
  // The saved skin ("skinPath"), loaded within the launch's time or else in the background; the
  // key goes when it names nothing loadable.
  void restoreSavedSkin();
  // Side windows
  void toggle(SideWindow& side);
  void toggleShade(SkinWindow& window);
  void toggleDoubleSize();
  void restoreSideWindows();
  // The common steps of a side window in a generic skinned frame: the frame titled `title`, its
  // close box running `onClose`, the content (already given its own wiring) inside, the window
  // at `steps` with the menus' keys; the new window is added to the window set at the record's
  // position by the caller.
  struct SideFrame {
    GenWindow* window = nullptr;
    GenWindowView* frame = nullptr;
  };
  SideFrame makeSideWindow(const std::string& title, int widthSteps, int heightSteps, std::function<void()> onClose,
                           QWidget* content);
  // What every side window's content does with keys (the transport keys) and a right click (the
  // main window's context menu).
  std::function<bool(const QKeyEvent&)> transportKeys();
  std::function<QMenu*()> mainContextMenu();
  void makeArtWindow();
  void makeLyricsWindow();
  void makeLumoWindow();
  void makeLibraryWindow();
  void toggleLyrics();
  void toggleLibrary();
  // Hands the library's catalogue to the window's browser and its state to the status line.
  void showLibraryState();
  void bringForward();
  // The main window shown (also from minimised), in front and key.
  void showMainWindow();
  void makeMenuBarItem();
  void gatherOnMainDesktop();
  std::size_t indexOf(const SideWindow& side) const;
  // Skins
  Task<void> applySkin(std::function<Task<std::optional<Skin>>()> load);
  void apply(std::function<Task<std::optional<Skin>>()> load);
  // The saved skin whose launch load ran out of time, loaded and applied in the background; a
  // failure is logged and forgets the saved choice.
  void restoreSkinInBackground(URL url);

  void installSkinFromPanel();
  // The control API's view of the skin host.
  std::shared_ptr<SkinHost> makeControlSkinHost();
  // The control API's view of the visualizer's hosting.
  std::shared_ptr<LumoraHost> makeControlLumoraHost();
  // Dialogs
  void showJumpPanel();
  void showAcknowledgementsWindow();
  // Commands
  void flash(const std::string& text);
  void selectSource(const Command& command);
  void toggleLikeCurrent();
  bool likingPluginHasTrack(bool* liked) const;
  void fillOutputMenu(QMenu& menu);
  // The output routing, made on first use when the launch left it for later (no device was ever
  // chosen, so routing had nothing to do before the window showed).
  OutputRouting& outputRouting();
  // Runs once the main window has painted for the first time: what the first paint need not wait
  // for (the side windows left open), then, once those have painted, the tray item and the sound
  // server's device list.
  void afterFirstPaint();
  void afterSideWindowsPaint();
  // Calls `then` once `widget` has painted for the first time (or after two seconds).
  void watchFirstPaint(QWidget& widget, void (AppDelegate::*then)());
  void fillSourceMenu(QMenu& menu);
  void fillSkinsMenu(QMenu& menu);

  AppEnvironment env_;
  std::shared_ptr<ActiveSource> source_;
  std::shared_ptr<PlayerController> controller_;
  std::optional<Settings> settings_;
  std::shared_ptr<SkinLibrary> skins_;
  std::shared_ptr<Updates> updates_;
  std::shared_ptr<OutputRouting> outputRouting_;
  std::unique_ptr<QObject> firstPaintWatch_;
  std::shared_ptr<EqualizerController> equalizerController_;
  std::shared_ptr<ControlServer> controlServer_;
  std::shared_ptr<SkinHost> controlSkins_;
  std::shared_ptr<LumoraHost> controlLumora_;
  std::shared_ptr<ControlAPI> controlAPI_;
  std::shared_ptr<PhoneRemote> phoneRemote_;
  std::shared_ptr<NowPlaying> nowPlaying_;
  std::shared_ptr<DesktopTrackCard> desktopTrackCard_;
  std::shared_ptr<DockIcon> dockIcon_;
  std::shared_ptr<MenuBarItem> menuBarItem_;
  std::shared_ptr<IdleLumo> idleLumo_;
  // Present exactly while the visualizer stands in for the screen saver: whether its window was
  // open before, and the X window of the other application that was active (0: none).
  struct StandIn {
    bool lumoWasShown = false;
    std::uint32_t previousApp = 0;
  };
  std::optional<StandIn> standIn_;
  ScopedTimer standInCheck_;
  std::unique_ptr<QMenu> mainMenu_;
  std::filesystem::path playlistFile_;
  std::unique_ptr<PlaylistAutosave> autosave_;
  std::shared_ptr<SaveFailures> saveFailures_;
  QPointer<MainWindow> mainWindow_;
  MainWindowView* mainView_ = nullptr;
  QPointer<PlaylistWindow> playlistWindow_;
  PlaylistView* playlistView_ = nullptr;
  std::unique_ptr<JumpToFilePanel> jumpPanel_;
  std::unique_ptr<AcknowledgementsWindow> acknowledgements_;
  std::unique_ptr<SettingsWindow> settingsWindow_;
  QPointer<EqualizerWindow> equalizerWindow_;
  EqualizerView* equalizerView_ = nullptr;
  std::shared_ptr<AlbumArt> albumArt_;
  QPointer<GenWindow> artWindow_;
  ArtworkView* artView_ = nullptr;
  std::shared_ptr<TrackLyrics> trackLyrics_;
  QPointer<GenWindow> lyricsWindow_;
  LyricsView* lyricsView_ = nullptr;
  std::shared_ptr<LibraryController> libraryController_;
  QPointer<GenWindow> libraryWindow_;
  LibraryView* libraryView_ = nullptr;
  QPointer<GenWindow> lumoWindow_;
  GenWindowView* lumoFrame_ = nullptr;
  LumoView* lumoView_ = nullptr;
  // The side-window records; one that is not made yet is empty (see sideWindows()).
  std::optional<SideWindow> playlist_;
  std::optional<SideWindow> equalizer_;
  std::optional<SideWindow> lumo_;
  std::optional<SideWindow> art_;
  std::optional<SideWindow> lyrics_;
  std::optional<SideWindow> librarySide_;
  std::unique_ptr<SkinWindowSet> windowSet_;
  std::shared_ptr<WindowDocking> docking_;
  std::unique_ptr<WindowPlacement> placement_;
  std::unique_ptr<QObject> observers_;  // Qt connections that end with the delegate
  std::shared_ptr<void> desktopObservation_;
  ScopedTimer settingsTimer_;
  bool openedFiles_ = false;
  bool launched_ = false;
  bool terminated_ = false;
  // Observers hold the delegate through this; it empties when the delegate goes.
  std::shared_ptr<AppDelegate*> self_;
};

}  // namespace ondrel
