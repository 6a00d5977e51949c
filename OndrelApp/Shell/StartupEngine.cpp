// Start-up, engine phase: the sound engine and playback take their saved state once the windows
// exist (a lost output is flashed on the main window): volume, output device, balance, shuffle and
// repeat. The output routing is made here when a device was chosen, else after the first paint:
// the main window's brings the side windows left open, theirs the tray item and the device list.
#include "OndrelApp/Player/PlayerController.h"
#include "OndrelApp/Shell/AppDelegate.h"
#include "OndrelApp/Windows/SkinWindow.h"
#include "OndrelApp/Sources/OutputRouting.h"
#include "Platform/Foundation/Preferences.h"
#include "Platform/Foundation/Text.h"

namespace ondrel {

void AppDelegate::startEngine() {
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
    if (auto self = weak.lock(); self && *self) (*self)->flash(asciiUppercased(reason));
  };
  trace("will", 41);

  controller_->playback().setShuffle(env_.defaults->boolValue("shuffle"));
  controller_->playback().setRepeatMode(settings_->repeatMode());
  trace("will", 42);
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
  bringForward();
  // The tray item and the device list wait in turn for the side windows' first paint (the last
  // one shown), so that those come as soon as the main window's.
  QWidget* last = nullptr;
  for (SideWindow* side : sideWindows())
    if (side->shown) last = side->window->contentView();
  if (last)
    watchFirstPaint(*last, &AppDelegate::afterSideWindowsPaint);
  else
    afterSideWindowsPaint();
}

void AppDelegate::afterSideWindowsPaint() {
  firstPaintWatch_.reset();
  makeMenuBarItem();
  outputRouting();
}

}  // namespace ondrel
