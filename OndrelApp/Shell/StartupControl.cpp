// Start-up, control phase (did-finish): the control API over the player, the equalizer, the skins,
// the visualizer, the library and the cover file in the cache's "Artwork" folder, on the socket of
// ONDREL_CONTROL_SOCKET when set (even empty), else the default; then the phone remote on its port,
// only over a control API that started. One that cannot start is logged and the player runs on.
#include "OndrelApp/AlbumArt/AlbumArt.h"
#include "OndrelApp/AlbumArt/ArtworkFile.h"
#include "OndrelApp/Control/ControlStartup.h"
#include "OndrelApp/PhoneRemote/PhoneRemote.h"
#include "OndrelApp/Shell/AppDelegate.h"
#include "OndrelApp/Windows/SkinWindow.h"
#include "OndrelControl/ControlServer.h"
#include "Platform/Foundation/Folders.h"

namespace ondrel {

void AppDelegate::startControl() {
  // The control API makes and starts its server on the socket's path itself.
  trace("did", 2);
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
  // The next start may hand its files to this player from now on.
  if (env_.controlStarted) env_.controlStarted();
  trace("did", 4);

  if (controlAPI_) phoneRemote_ = PhoneRemote::make(settings_->defaults(), controlAPI_, PhoneRemote::kPort);
  trace("did", 5);
}

void AppDelegate::setControlServer(std::shared_ptr<ControlServer> server) { controlServer_ = std::move(server); }

}  // namespace ondrel
