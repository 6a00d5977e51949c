// Opening the files the application is asked to open (at launch, from a second start, from the
// file manager): skins install and apply, audio files, playlists and folders go to the player.
#include "OndrelApp/Player/PlayerController.h"
#include "OndrelApp/Shell/AppDelegate.h"
#include "OndrelApp/Shell/SkinLibrary.h"
#include "OndrelApp/Windows/DroppedFiles.h"
#include "OndrelApp/Windows/SkinWindow.h"
#include "OndrelCore/Playlist/MediaScanner.h"

namespace ondrel {

void AppDelegate::open(const std::vector<URL>& urls) {
  openedFiles_ = true;
  for (const URL& url : urls) {
    if (isSkinArchive(url)) {
      std::shared_ptr<SkinLibrary> skins = skins_;
      apply([skins, url] { return skins->install(url); });
    }
  }
  std::vector<URL> playable;
  for (const URL& url : urls)
    if (MediaScanner::openable(url).opens) playable.push_back(url);
  if (!playable.empty()) controller_->open(std::move(playable));
}

}  // namespace ondrel
