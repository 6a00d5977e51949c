// The side windows: their records in the fixed order, the common making of a side window in a
// generic skinned frame, the album-art window, and the restore of the saved state of every record.
#include <QKeyEvent>
#include <QMenu>

#include "OndrelApp/AlbumArt/AlbumArt.h"
#include "OndrelApp/AlbumArt/ArtworkView.h"
#include "OndrelApp/Lyrics/LyricsView.h"
#include "OndrelApp/Lyrics/TrackLyrics.h"
#include "OndrelApp/MainWindow/MainMenu.h"
#include "OndrelApp/MainWindow/MainWindowView.h"
#include "OndrelApp/Shell/AppDelegate.h"
#include "OndrelApp/Player/PlayerController.h"
#include "OndrelApp/Player/TransportKeys.h"
#include "OndrelApp/Sources/ActiveSource.h"
#include "OndrelApp/Windows/GenWindow.h"
#include "OndrelApp/Windows/WindowDocking.h"
#include "OndrelApp/Windows/WindowPlacement.h"
#include "Platform/Foundation/Preferences.h"

namespace ondrel {

// Windows not made yet are left out, so a place in this list is no fixed index: without lumo_,
// art_ moves from 3 to 2. The pointers lead into the delegate's own records and hold until a
// record is reset.
std::vector<AppDelegate::SideWindow*> AppDelegate::sideWindows() {
  std::vector<SideWindow*> list;
  for (std::optional<SideWindow>* record : {&playlist_, &equalizer_, &lumo_, &art_, &lyrics_, &librarySide_})
    if (*record) list.push_back(&**record);
  return list;
}

GenWindow* AppDelegate::artWindow() const noexcept { return artWindow_.data(); }

// Made on first use and shared: the art window and the lyrics window observe the same object.
AlbumArt& AppDelegate::albumArt() {
  if (!albumArt_) albumArt_ = AlbumArt::make(*source_);
  return *albumArt_;
}

// The function holds a bare this, so it must not be called once the delegate is gone.
std::function<bool(const QKeyEvent&)> AppDelegate::transportKeys() {
  return [this](const QKeyEvent& event) { return TransportKeys::handle(event, *controller_); };
}

// The main view's provider is looked up at each call, so one set after the side window was made
// still counts. Without a view or provider the result is null.
std::function<QMenu*()> AppDelegate::mainContextMenu() {
  return [this]() -> QMenu* { return mainView_ && mainView_->menuProvider ? mainView_->menuProvider() : nullptr; };
}

// The frame gets the skin worn now; applySkin() hands it later ones. The main menu must exist
// already, as its shortcuts are added here.
AppDelegate::SideFrame AppDelegate::makeSideWindow(const std::string& title, int widthSteps, int heightSteps,
                                                    std::function<void()> onClose, QWidget* content) {
  auto* frame = new GenWindowView(skins_->current(), title);
  frame->resize(375, 290);
  frame->onClose = std::move(onClose);
  frame->setContent(content);
  auto* window = new GenWindow(frame, QString::fromStdString(title));
  window->setSteps({widthSteps, heightSteps});
  MainMenu::addShortcuts(*mainMenu_, *window);
  return {window, frame};
}

void AppDelegate::makeArtWindow() {
  artView_ = new ArtworkView;
  artView_->onKey = transportKeys();
  artView_->menuProvider = mainContextMenu();
  // The close handler reads art_ when it runs, so the record may be filled in afterwards, at the
  // end of this method.
  artWindow_ = makeSideWindow("Album Art", 0, 6, [this] { toggle(*art_); }, artView_).window;
  // Every publication, also one without a picture, replaces what the view shows.
  std::weak_ptr<AppDelegate*> weak = self_;
  // Two tests are needed, since the shared pointer can be gone or the delegate pointer in it null.
  // The call to albumArt() makes albumArt_, which the observer then uses directly.
  albumArt().addObserver([weak] {
    auto self = weak.lock();
    if (self && *self && (*self)->artView_) (*self)->artView_->setImage((*self)->albumArt_->image());
  });
  art_ = SideWindow{"art", artWindow_.data(), [this] { placement_->placeByDefault("art"); }, false};
}

GenWindow* AppDelegate::lyricsWindow() const noexcept { return lyricsWindow_.data(); }

TrackLyrics& AppDelegate::trackLyrics() {
  if (!trackLyrics_) trackLyrics_ = TrackLyrics::make(*source_);
  return *trackLyrics_;
}

void AppDelegate::makeLyricsWindow() {
  lyricsView_ = new LyricsView(*source_, skins_->current());
  lyricsView_->onKey = transportKeys();
  lyricsView_->menuProvider = mainContextMenu();
  std::weak_ptr<AppDelegate*> weak = self_;
  // The view reports a shift and the delegate passes it to the track's lyrics.
  lyricsView_->onShift = [weak](double seconds) {
    auto self = weak.lock();
    if (!self || !*self) return;
    (*self)->trackLyrics().shift(seconds, [weak] {
      // The answer may come later, so the delegate and the view are tested afresh.
      auto again = weak.lock();
      if (again && *again && (*again)->lyricsView_) (*again)->lyricsView_->setNotice("Timing not saved", 2);
    });
  };
  // The full-screen host answers the menu's shortcuts, as every skinned window does.
  lyricsView_->fullScreenHost().onMake = [this](QWidget& host) { MainMenu::addShortcuts(*mainMenu_, host); };
  // Closing goes through toggleLyrics() and not plain toggle(), so full screen is left as well.
  lyricsWindow_ = makeSideWindow("Lyrics", 2, 12, [this] { toggleLyrics(); }, lyricsView_).window;
  trackLyrics().addObserver([weak] {
    auto self = weak.lock();
    if (self && *self && (*self)->lyricsView_) (*self)->lyricsView_->setState((*self)->trackLyrics_->state());
  });
  albumArt().addObserver([weak] {
    auto self = weak.lock();
    if (self && *self && (*self)->lyricsView_) (*self)->lyricsView_->setArtwork((*self)->albumArt_->image());
  });
  // Covers a picture published before the observer above was added.
  lyricsView_->setArtwork(albumArt().image());
  lyrics_ = SideWindow{"lyrics", lyricsWindow_.data(), [this] { placement_->placeByDefault("lyrics"); }, false};
}

// Full screen is left before the window is hidden, and the lyrics are reloaded before it is shown.
void AppDelegate::toggleLyrics() {
  if (!lyrics_) return;
  if (lyrics_->shown)
    lyricsView_->setFullScreen(false);
  else
    trackLyrics().reload();
  toggle(*lyrics_);
}

void AppDelegate::restoreSideWindows() {
  for (SideWindow* side : sideWindows()) {
    const Settings::WindowState state = settings_->window(side->name);
    // Only the flag is restored; nothing in this loop shows the window.
    side->shown = state.visible;
    if (state.steps) {
      // Steps are applied just to windows that have them, matching saveSettings(), which stores
      // them for those alone.
      if (auto* stepped = dynamic_cast<SteppedWindow*>(side->window))
        stepped->setSteps({state.steps->first, state.steps->second});
    }
    // One saved value serves every side window; saveSettings() takes it from the main window.
    side->window->setDoubleSize(env_.defaults->boolValue("doubleSize"));
    side->window->applySize();
    side->window->setShaded(state.shaded);
    side->window->applySize();
    // Placing comes last, when the window has its final size. A saved corner that is no longer on
    // a screen gives way to the default place.
    if (state.topLeft && placement_->isOnScreen(*state.topLeft))
      windowSet_->setTopLeft(indexOf(*side), *state.topLeft);
    else
      side->placeByDefault();
  }
}

}  // namespace ondrel
