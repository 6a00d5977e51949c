// The composition root. Construction makes the active source over the plugins (the environment's,
// else those installed in the plugin folders) and hands it to the player controller; the two launch
// callbacks then run the named start-up phases in a fixed order, each in its own file:
//
//   will-finish  startSettings   StartupSettings.cpp   the settings, save failures, resume positions
//                startSources    StartupSources.cpp    plugin preferences, skins, playlist file, library
//                startWindows    StartupWindows.cpp    menu, updater, saved skin, every window, docking
//                startEngine     StartupEngine.cpp     volume, output device, balance, shuffle, repeat
//                startServices   StartupServices.cpp   Now Playing, track card, dock icon, idle visualizer
//   did-finish   (playlist restore, unless files were opened in between)
//                startControl    StartupControl.cpp    the control API and the phone remote
//                showWindows     StartupWindows.cpp    periodic saves, main window shown
//                startUpdates    StartupServices.cpp   the offer to move the program, the updater
//   first paints afterFirstPaint StartupEngine.cpp     side windows left open; after theirs the tray
//                                                      item and the device list
//
// Each step reports its number to the environment's trace ("will 1" .. "will 48", "did 1" ..
// "did 12"); the order is the launch's contract, which the launch-order test holds.
#include <QMenu>
#include <QObject>

#include <utility>

#include "OndrelApp/Dialogs/AcknowledgementsWindow.h"
#include "OndrelApp/Dialogs/JumpToFilePanel.h"
#include "OndrelApp/Lumora/LumoView.h"
#include "OndrelApp/Lyrics/LyricsView.h"
#include "OndrelApp/Player/PlayerController.h"
#include "OndrelApp/SettingsWindow/SettingsWindow.h"
#include "OndrelApp/Shell/AppDelegate.h"
#include "OndrelApp/Shell/PlaylistAutosave.h"
#include "OndrelApp/Sources/ActiveSource.h"
#include "OndrelApp/Sources/PluginSource.h"
#include "OndrelApp/Windows/GenWindow.h"
#include "OndrelApp/Windows/SkinWindow.h"
#include "OndrelApp/Windows/WindowDocking.h"
#include "OndrelApp/Windows/WindowPlacement.h"
#include "Platform/Foundation/Preferences.h"

namespace ondrel {

AppDelegate::AppDelegate(AppEnvironment environment)
    : env_(std::move(environment)), self_(std::make_shared<AppDelegate*>(this)) {
  source_ = ActiveSource::make(env_.player, env_.plugins ? *env_.plugins : PluginSource::installed());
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

void AppDelegate::applicationWillFinishLaunching() {
  // The delegate carries out the menu commands; its Qt connections end with it. The support
  // folder is the environment's (the skin library makes it).
  CommandRouter::shared().setHandler(this);
  observers_ = std::make_unique<QObject>();
  trace("will", 1);

  startSettings();
  startSources();
  startWindows();
  startEngine();
  startServices();
}

void AppDelegate::applicationDidFinishLaunching() {
  if (!openedFiles_) restorePlaylist();
  trace("did", 1);

  startControl();
  showWindows();
  startUpdates();
  launched_ = true;
}

}  // namespace ondrel
