// Introduces each new track on the desktop: when a track starts playing, a track card with its
// cover, title, artist and album fades in at the lower left corner of the screen that holds the
// pointer, floats above ordinary windows on every desktop, lets every click pass through and
// fades out after 4 seconds. It follows whichever source plays (the local player or a plugin).
// The switch is "desktopShowsTrack" (default on).
//
// The window is made on the first introduction and kept: a frameless notification window that
// never takes the focus or input, above normal windows on all desktops, out of the taskbar and the
// pager. Without a compositing manager X shows no translucency, so the window then takes the
// panel's rounded shape as its mask.
//
// Main thread only. Observers and timers hold the card weakly. Nothing throws but std::bad_alloc.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "OndrelApp/Player/Settings.h"
#include "OndrelApp/Sources/AlbumArtInterface.h"
#include "OndrelApp/TrackCard/TrackCard.h"
#include "OndrelCore/Tracks/TrackInfo.h"
#include "Platform/Foundation/MainQueue.h"

namespace ondrel {

class PlayerController;

class DesktopTrackCard : public std::enable_shared_from_this<DesktopTrackCard> {
 public:
  static constexpr double measure = 40;
  static constexpr double shownSeconds = 4;

  // Reads "desktopShowsTrack" and registers with the controller's source and the album art.
  // `showsWindow` false keeps the card without a window (tests). `namesTrack` answers true while
  // another view names the track full screen: then no card is shown.
  static std::shared_ptr<DesktopTrackCard> make(std::shared_ptr<PlayerController> controller,
                                                std::shared_ptr<AlbumArtInterface> albumArt, Settings settings,
                                                bool showsWindow, std::function<bool()> namesTrack);
  ~DesktopTrackCard();
  DesktopTrackCard(const DesktopTrackCard&) = delete;
  DesktopTrackCard& operator=(const DesktopTrackCard&) = delete;

  bool isEnabled() const noexcept { return isEnabled_; }
  // The switch: the flag (observers hear of a change), "desktopShowsTrack", and when off the card
  // fades out at once. Switching on shows nothing until the next new track.
  void setEnabled(bool on);
  void addEnabledObserver(std::function<void(bool)> observer) { enabledObservers_.push_back(std::move(observer)); }

  TrackCard& card() const noexcept { return *card_; }
  // The card's window; null before the first introduction or without windows.
  QWidget* window() const noexcept { return window_.data(); }
  const std::optional<TrackInfo>& track() const noexcept { return track_; }
  bool isHidePending() const noexcept { return hideTimer_.isActive(); }

 private:
  DesktopTrackCard(std::shared_ptr<PlayerController> controller, std::shared_ptr<AlbumArtInterface> albumArt,
                   Settings settings, bool showsWindow, std::function<bool()> namesTrack);
  void wire();
  void introduce();
  void fill();
  void hide();
  void makeWindow();
  void place();
  void lateCover();

  std::shared_ptr<PlayerController> controller_;
  std::shared_ptr<AlbumArtInterface> albumArt_;
  Settings settings_;
  bool showsWindow_;
  std::function<bool()> namesTrack_;
  bool isEnabled_;
  std::unique_ptr<TrackCard> ownCard_;  // the card while no window holds it
  TrackCard* card_ = nullptr;
  QPointer<QWidget> window_;
  ScopedTimer hideTimer_;
  std::optional<TrackInfo> track_;
  bool isNew_ = false;
  std::vector<std::function<void(bool)>> enabledObservers_;
};

// The card's subtitle: artist and album, those present, joined by " — "; empty without both.
std::string trackSubtitle(const TrackInfo& track);

}  // namespace ondrel
