// Start-up, services phase: what follows the playing track outside the player's windows (Now
// Playing on the session bus, the desktop track card, the dock icon, the visualizer standing in for
// the screen saver) and the observers that end a stand-in and save the playlist after each change.
// At did-finish: the offer to move the program into the applications folder, then the updater.
#include <QDBusConnection>
#include <QGuiApplication>

#include "OndrelApp/AlbumArt/AlbumArt.h"
#include "OndrelApp/Dialogs/MoveToApplications.h"
#include "OndrelApp/DockIcon/DockIcon.h"
#include "OndrelApp/Player/NowPlaying.h"
#include "OndrelApp/Player/PlayerController.h"
#include "OndrelApp/Shell/AppDelegate.h"
#include "OndrelApp/Windows/SkinWindow.h"
#include "OndrelApp/Updates/Updates.h"
#include "OndrelApp/TrackCard/DesktopTrackCard.h"

namespace ondrel {

void AppDelegate::startServices() {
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

void AppDelegate::startUpdates() {
  MoveToApplications::offer(*settings_);
  trace("did", 11);

  if (updates_) updates_->updater().start();
  trace("did", 12);
}

}  // namespace ondrel
