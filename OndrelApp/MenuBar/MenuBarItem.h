// The player in the desktop's tray: an icon whose picture is the MenuBarLabel (the playback glyph,
// optionally the track and the sleep timer), a tooltip naming the track, and a menu holding the
// current track's card, a row of transport buttons, "Stop After Current Track", the sleep timer,
// "Show Ondrel", "Show Track in Menu Bar" and, after a separator, "Controls" (the application's
// controls menu, built anew each time it opens).
//
// The tray is QSystemTrayIcon. Where Qt draws the menu itself (an XEmbed tray), the first two rows
// are widgets (MenuTrackCard, MenuTransport). A menu exported over D-Bus to a StatusNotifier host
// cannot carry widgets, so there the card is one disabled item (the cover as its icon, the title
// and subtitle as its text) and the transport row is four items; this is decided when the icon is
// made, by asking the session bus whether a StatusNotifierWatcher with a host runs.
//
// The item's visibility is kept in "menuBarItemVisible" (true when absent). The sleep tick wakes
// the label once per shown minute, on the main queue.
//
// Main thread only. Observers hold the item weakly. Nothing throws but std::bad_alloc.
#pragma once

#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

#include "OndrelApp/MenuBar/MenuBarLabel.h"
#include "OndrelApp/Player/Settings.h"
#include "OndrelApp/Sources/AlbumArtInterface.h"
#include "Platform/Foundation/MainQueue.h"

class QAction;
class QMenu;
class QSystemTrayIcon;
class QWidgetAction;

namespace ondrel {

class MenuTrackCard;
class MenuTransport;
class PlayerController;
class TrackInfo;

class MenuBarItem : public std::enable_shared_from_this<MenuBarItem> {
 public:
  struct Options {
    // The "Controls" submenu's items, made anew each time it opens (the caller's menu is taken).
    std::function<QMenu*()> controlsMenu;
    // Whether the menu goes over D-Bus; none: ask the session bus.
    std::optional<bool> exportsMenu;
  };

  static std::shared_ptr<MenuBarItem> make(std::shared_ptr<PlayerController> controller,
                                           std::shared_ptr<AlbumArtInterface> albumArt, Settings settings,
                                           Options options);
  ~MenuBarItem();
  MenuBarItem(const MenuBarItem&) = delete;
  MenuBarItem& operator=(const MenuBarItem&) = delete;

  // Run by "Show Ondrel"; set by the application.
  std::function<void()> onShowOndrel;

  // Re-arms the minute tick of the sleep timer's label.
  void scheduleSleepTick();
  // The item's visibility; setting it stores "menuBarItemVisible".
  bool isVisible() const;
  void setVisible(bool visible);

  // Draws the label when it changed, sets the tooltip, refreshes an open menu.
  void update();
  // Fills the card and the transport row from what plays now.
  void refreshMenu();
  // "Show Track in Menu Bar".
  void toggleShowsTrack();

  // --- What tests look at
  QSystemTrayIcon& item() const noexcept { return *item_; }
  QMenu& menu() const noexcept { return *menu_; }
  bool exportsMenu() const noexcept { return exportsMenu_; }
  const std::optional<MenuBarLabel>& label() const noexcept { return label_; }
  int iconSets() const noexcept { return iconSets_; }
  bool hasSleepTick() const noexcept { return sleepTick_.isActive(); }
  // The card's widget row (null when the menu is exported).
  MenuTrackCard* card() const noexcept { return card_; }
  MenuTransport* transport() const noexcept { return transport_; }
  // The card row's item, hidden without a track.
  QAction* cardItem() const noexcept { return cardItem_; }
  QAction* showsTrackItem() const noexcept { return showsTrackItem_; }
  bool isMenuOpen() const noexcept { return isMenuOpen_; }

 private:
  MenuBarItem(std::shared_ptr<PlayerController> controller, std::shared_ptr<AlbumArtInterface> albumArt,
              Settings settings, Options options);
  void build();
  void wire();
  QImage coverFor(const TrackInfo& track) const;

  std::shared_ptr<PlayerController> controller_;
  std::shared_ptr<AlbumArtInterface> albumArt_;
  Settings settings_;
  Options options_;
  bool exportsMenu_ = false;
  std::unique_ptr<QSystemTrayIcon> item_;
  std::unique_ptr<QMenu> menu_;
  std::optional<MenuBarLabel> label_;
  ScopedTimer sleepTick_;
  MenuTrackCard* card_ = nullptr;            // owned by its QWidgetAction
  MenuTransport* transport_ = nullptr;  // the row's logic: in the menu when Qt draws it, else ownTransport_
  std::unique_ptr<MenuTransport> ownTransport_;
  QAction* cardItem_ = nullptr;
  QAction* playPauseItem_ = nullptr;  // exported menu only
  QAction* showsTrackItem_ = nullptr;
  bool isMenuOpen_ = false;
  int iconSets_ = 0;
};

}  // namespace ondrel
