/*
 * Turns three desktop probes, for the screen saver, the session and the motion setting, into one
 * stream of notices. Nothing runs until reducesMotion() or addObserver() is first called, and that
 * call starts all three. Their callbacks reach the shared observer list through a weak pointer and
 * call the observers in the order they were added.
 */
#include "OndrelApp/DockIcon/DesktopNotices.h"

#include <QDBusConnection>

#include <vector>

#include "Platform/Desktop/DBus/MotionSettings.h"
#include "Platform/Desktop/DBus/SessionWatcher.h"
#include "Platform/Desktop/ScreenSaver.h"

namespace ondrel {

namespace {

class LiveDesktopNotices final : public DesktopNotices, public std::enable_shared_from_this<LiveDesktopNotices> {
 public:
  void start() {
    // A strong pointer captured here would let the probes this object owns keep it alive.
    std::weak_ptr<LiveDesktopNotices> weak = weak_from_this();
    auto tell = [weak](Notice notice) {
      if (auto self = weak.lock())
        for (const auto& observer : self->observers_) observer(notice);
    };
    screenSaver_ = desktop::observeScreenSaver(
        [tell](bool on) { tell(on ? Notice::screensDidSleep : Notice::screensDidWake); });
    session_ = std::make_unique<SessionWatcher>(
        QDBusConnection::systemBus(),
        [tell](bool active) { tell(active ? Notice::sessionDidBecomeActive : Notice::sessionDidResignActive); });
    motion_ = std::make_unique<MotionSettings>(QDBusConnection::sessionBus(),
                                               [tell](bool) { tell(Notice::reduceMotionChanged); });
  }

  bool reducesMotion() const override {
    startOnce();
    return motion_ && motion_->reducesMotion();
  }
  void addObserver(std::function<void(Notice)> observer) override {
    startOnce();
    observers_.push_back(std::move(observer));
  }

 private:
  // The probes start at the first question or observer rather than when the notices are made: the
  // launch makes them before the buses that they ask have connected, and would wait for both.
  void startOnce() const {
    if (started_) return;
    // Set before start(), so that a call arriving while the probes are being made does not make
    // them twice.
    started_ = true;
    const_cast<LiveDesktopNotices*>(this)->start();
  }

  mutable bool started_ = false;
  std::vector<std::function<void(Notice)>> observers_;
  desktop::Observation screenSaver_;
  std::unique_ptr<SessionWatcher> session_;
  std::unique_ptr<MotionSettings> motion_;
};

}  // namespace

// Must be owned by a shared_ptr: start() relies on weak_from_this().
std::shared_ptr<DesktopNotices> DesktopNotices::live() {
  return std::make_shared<LiveDesktopNotices>();
}

}  // namespace ondrel
