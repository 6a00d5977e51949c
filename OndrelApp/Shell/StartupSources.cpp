// Start-up, sources phase: what the player reads from besides the sound engine: the plugins'
// preferences (which are disabled, their accounts), the skin library, the autosaved playlist file
// and the music library over "Library.sqlite".
#include <filesystem>

#include "OndrelApp/Library/LibraryView.h"
#include "OndrelApp/Player/PlayerController.h"
#include "OndrelApp/Shell/AppDelegate.h"
#include "OndrelApp/Windows/SkinWindow.h"
#include "OndrelApp/Shell/PlaylistAutosave.h"
#include "OndrelApp/Shell/SaveFailures.h"
#include "OndrelApp/Sources/ActiveSource.h"
#include "Platform/Foundation/AtomicFile.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/Preferences.h"

namespace ondrel {

void AppDelegate::startSources() {
  const std::filesystem::path& support = env_.supportFolder;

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
}

}  // namespace ondrel
