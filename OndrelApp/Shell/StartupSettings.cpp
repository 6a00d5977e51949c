// Start-up, settings phase: the settings over the preferences store, the report of a preferences
// file that cannot be written, and playback's resume positions, which live in the same store.
#include "OndrelApp/Player/PlayerController.h"
#include "OndrelApp/Shell/AppDelegate.h"
#include "OndrelApp/Windows/SkinWindow.h"
#include "OndrelApp/Shell/SaveFailures.h"
#include "OndrelCore/Playback/ResumePositions.h"
#include "Platform/Foundation/Preferences.h"

namespace ondrel {

void AppDelegate::startSettings() {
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
}

}  // namespace ondrel
