// The animated window icon: while music plays, the icon's LCD bars follow the player's most
// recent output samples 15 times a second; when playback stops they fall to rest on silence and
// the standard icon comes back. It stands still while the screens sleep, while the session is not
// active and while the desktop asks for reduced motion, and when the user switches it off
// ("dockIconAnimates").
//
// Its own spectrum analyser (full size, narrow bands, the fastest falloffs) turns 1024 samples into
// 75 columns, which become seven icon bars; a frame of the icon art, at the size the sink asks for,
// is handed to the icon sink only when the bars differ from the last frame. It also rests while
// the sink says that no frame would reach the screen (no window shows, no task bar shows icons).
//
// Threads: main thread only. The timer (1/15 s) runs on the main queue and exists exactly while
// the animation runs; observers and the timer hold the icon weakly. Nothing throws but
// std::bad_alloc.
#pragma once

#include <QImage>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "OndrelApp/DockIcon/DesktopNotices.h"
#include "OndrelApp/Player/Settings.h"
#include "OndrelCore/Icon/AppIconArt.h"
#include "OndrelCore/Visualizer/SpectrumAnalyzer.h"
#include "Platform/Foundation/MainQueue.h"

namespace ondrel {

class PlayerController;

// Where the animated icon's frames go: the application's window icon, or a test's counter.
class IconSink {
 public:
  virtual ~IconSink() = default;
  virtual void setFrame(const QImage& frame) = 0;
  virtual void restoreStandard() = 0;
  // The side of the frames in pixels: the size at which the desktop shows the icon.
  virtual int framePixels() const { return 256; }
  // Whether a frame would reach the screen now (some place shows the icon); the animation rests
  // while it would not.
  virtual bool isSeen() { return true; }
  // `changed` is called on the main thread whenever isSeen() may have changed (one observer).
  virtual void observeSeen(std::function<void()> changed) { (void)changed; }
};

class DockIcon : public std::enable_shared_from_this<DockIcon> {
 public:
  using IconSink = ondrel::IconSink;
  // The latest `count` output samples.
  using Samples = std::function<std::vector<float>(std::int64_t count)>;

  static constexpr double interval = 1.0 / 15;

  // Reads "dockIconAnimates", registers with the controller's source and the desktop notices;
  // starts nothing. `samples` empty: the player's visualizer samples.
  static std::shared_ptr<DockIcon> make(std::shared_ptr<PlayerController> controller, Settings settings,
                                        bool showsIcon, std::shared_ptr<IconSink> sink,
                                        std::shared_ptr<DesktopNotices> notices, Samples samples = {});
  DockIcon(const DockIcon&) = delete;
  DockIcon& operator=(const DockIcon&) = delete;

  bool isEnabled() const noexcept { return isEnabled_; }
  // Only the flag: its observers hear of a change; nothing is stored, started or stopped.
  void setIsEnabled(bool on);
  // The switch: the flag, "dockIconAnimates", then a re-evaluation (starts at once while playing).
  void setEnabled(bool on);
  // Called after each change of isEnabled, with the new value.
  void addEnabledObserver(std::function<void(bool)> observer) { enabledObservers_.push_back(std::move(observer)); }

  // The seven icon bars of the analyser's columns (eight columns a bar; 56 and on are unused).
  static AppIconArt::Bars bars(const std::vector<SpectrumAnalyzer::Column>& columns, std::int64_t maxBar);

  bool isAnimating() const noexcept { return timer_.isActive(); }
  // The bars on the icon; none while the standard icon shows.
  const std::optional<AppIconArt::Bars>& shownBars() const noexcept { return bars_; }

 private:
  DockIcon(std::shared_ptr<PlayerController> controller, Settings settings, bool showsIcon,
           std::shared_ptr<IconSink> sink, std::shared_ptr<DesktopNotices> notices, Samples samples);
  void wire();
  void update();
  void tick();
  void show(const AppIconArt::Bars& bars);
  void stop();
  void workspaceChanged(DesktopNotices::Notice notice);

  std::shared_ptr<PlayerController> controller_;
  Settings settings_;
  bool showsIcon_;
  std::shared_ptr<IconSink> sink_;
  std::shared_ptr<DesktopNotices> notices_;
  Samples samples_;
  bool isEnabled_;
  SpectrumAnalyzer analyzer_{VisualizerSize::full};
  std::optional<AppIconArt::Frames> frames_;
  ScopedTimer timer_;
  std::optional<AppIconArt::Bars> bars_;
  bool displaysAsleep_ = false;
  bool sessionInactive_ = false;
  std::vector<std::function<void(bool)>> enabledObservers_;
};

}  // namespace ondrel
