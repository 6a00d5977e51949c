// What the player remembers between runs: the autosaved playlist (restored at launch, written 2 s
// after the last change and at termination) and the player's settings (written every 30 s, when
// another application takes the focus, and at termination), and the termination steps.
#include <QGuiApplication>
#include <QObject>

#include "OndrelApp/MainWindow/MainWindowView.h"
#include "OndrelApp/Player/PlayerController.h"
#include "OndrelApp/SettingsWindow/SettingsWindow.h"
#include "OndrelApp/Shell/AppDelegate.h"
#include "OndrelApp/Shell/PlaylistAutosave.h"
#include "OndrelApp/Windows/PointText.h"
#include "OndrelApp/Windows/SkinWindow.h"
#include "OndrelApp/Windows/WindowDocking.h"
#include "OndrelApp/Windows/WindowPlacement.h"
#include "OndrelControl/ControlServer.h"
#include "OndrelCore/Playlist/PlaylistFile.h"
#include "Platform/Foundation/ErrorText.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/Preferences.h"
#include "Platform/Foundation/SavedFiles.h"

namespace ondrel {

namespace {

// The restore of the saved rows, on the main queue; a failure is logged.
Task<void> restoring(std::shared_ptr<PlayerController> controller, std::vector<PlaylistItem> items,
                     std::optional<std::ptrdiff_t> current, double position) {
  co_await controller->playback().restore(std::move(items), current, position);
}

}  // namespace

void AppDelegate::restorePlaylist() {
  std::vector<PlaylistEntry> entries;
  std::string damage;
  try {
    bool notText = false;
    entries = PlaylistFile::read(URL::fileURL(playlistFile_.string()), &notText);
    if (notText) damage = "not text";
  } catch (const std::system_error& error) {
    if (error.code() == std::errc::no_such_file_or_directory) return;  // no file yet: an empty playlist
    damage = error.what();
  }
  if (!damage.empty()) {
    // The next autosave would replace it: the user's rows are kept under a new name instead.
    entries.clear();
    try {
      const std::filesystem::path aside = moveDamagedFileAside(playlistFile_);
      logError("Playlist file {} was damaged ({}); moved it to {} and started with an empty playlist",
               playlistFile_.string(), damage, aside.string());
    } catch (const std::system_error& error) {
      logError("Playlist file {} is damaged ({}) and could not be moved aside ({})", playlistFile_.string(),
               damage, error.what());
    }
    return;
  }
  if (entries.empty()) return;
  std::vector<PlaylistItem> items;
  items.reserve(entries.size());
  for (PlaylistEntry& entry : entries) {
    // An entry without a duration gets no title either: both are read from the file later.
    std::optional<std::string> title = entry.duration ? std::move(entry.title) : std::nullopt;
    items.emplace_back(std::move(entry.url), std::move(title), entry.duration);
  }
  std::optional<std::ptrdiff_t> current;
  if (const auto index = settings_->lastIndex()) current = static_cast<std::ptrdiff_t>(*index);
  const double position = env_.defaults->doubleValue("lastPosition");
  startDetached(restoring(controller_, std::move(items), current, position), [](std::exception_ptr error) {
    logError("Playlist not restored: {}", errorText(error));
  });
}

void AppDelegate::schedulePlaylistSave() {
  if (autosave_) autosave_->schedule();
}

void AppDelegate::savePlaylist() {
  if (autosave_) autosave_->writeNow();
}

void AppDelegate::saveSettings() {
  if (!settings_ || !mainWindow_) return;
  Playback& playback = controller_->playback();
  AudioPlayer& player = playback.player();
  PreferencesStore& defaults = *env_.defaults;
  settings_->batch([&] {
    settings_->setVolume(player.volume());
    settings_->setBalance(player.balance());
    if (const auto reference = skins_->reference(skins_->currentURL()))
      defaults.set("skinPath", *reference);
    else
      defaults.remove("skinPath");
    defaults.set("windowTopLeft", pointText(topLeft(windowSet_->frame(0))));
    defaults.set("doubleSize", mainWindow_->isDoubleSize());
    defaults.set("mainShaded", mainWindow_->isShaded());
    for (SideWindow* side : sideWindows()) {
      Settings::WindowState state;
      state.visible = side->shown;
      state.topLeft = topLeft(windowSet_->frame(indexOf(*side)));
      if (auto* stepped = dynamic_cast<SteppedWindow*>(side->window)) {
        const SteppedWindow::Steps steps = stepped->steps();
        state.steps = std::make_pair(steps.width, steps.height);
      }
      state.shaded = side->window->isShaded();
      settings_->setWindow(side->name, state);
    }
    settings_->setEqualizer(player.equalizer());
    settings_->setPlacement(placement());
    defaults.set("shuffle", playback.shuffle());
    defaults.set("repeatMode", static_cast<int>(playback.repeatMode()));
    defaults.set("showsRemainingTime", mainView_->showsRemainingTime);
    if (const auto current = playback.playlist().currentIndex())
      defaults.set("lastIndex", static_cast<std::int64_t>(*current));
    else
      defaults.remove("lastIndex");
    defaults.set("lastPosition", player.currentTime());
  });
  playback.rememberPosition();
}

void AppDelegate::saveSettingsWhileRunning() {
  std::weak_ptr<AppDelegate*> weak = self_;
  settingsTimer_ = MainQueue::shared().repeat(30, [weak] {
    if (auto self = weak.lock(); self && *self) (*self)->saveSettings();
  });
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    QObject::connect(app, &QGuiApplication::applicationStateChanged, observers_.get(),
                     [this](Qt::ApplicationState state) {
                       if (state == Qt::ApplicationInactive) saveSettings();
                     });
  }
}

void AppDelegate::applicationWillTerminate() {
  if (terminated_) return;
  terminated_ = true;
  if (controlServer_) controlServer_->stop();
  // A skin archive still being read would hold the quit: its reading stops.
  if (skins_) skins_->stopLoads();
  // The remote's server thread ends here, while the main queue still runs; the settings window
  // holds the remote too, so it goes first.
  settingsWindow_.reset();
  phoneRemote_.reset();
  trace("end", 1);
  // A running scan stops, and with it the library's volume and wake watchers.
  if (libraryController_) libraryController_->stop();
  trace("end", 2);
  // A stand-in for the screen saver ends: full screen is left, the other application comes back.
  if (idleLumo_) idleLumo_->dismiss();
  trace("end", 3);
  saveSettings();
  trace("end", 4);
  if (autosave_) autosave_->finish();
  trace("end", 5);
}

}  // namespace ondrel
