// The library window: its making and wiring (the browser, the status line that follows the
// library, the status links, playing from it), showing and hiding it, and playing library items.
#include <QLineEdit>

#include "OndrelApp/Library/LeftOutPanel.h"
#include "OndrelApp/Library/LibraryController.h"
#include "OndrelApp/Library/LibraryView.h"
#include "OndrelApp/Player/PlayerController.h"
#include "OndrelApp/Shell/AppDelegate.h"
#include "OndrelApp/Sources/ActiveSource.h"
#include "OndrelApp/Windows/GenWindow.h"
#include "OndrelApp/Windows/WindowPlacement.h"
#include "OndrelCore/Playback/Playback.h"

namespace ondrel {

GenWindow* AppDelegate::libraryWindow() const noexcept { return libraryWindow_.data(); }

// Makes the view and its callbacks first, then the window around it, then the observer, and
// librarySide_ last. Until librarySide_ is set, the observer and toggleLibrary return without
// doing anything.
void AppDelegate::makeLibraryWindow() {
  // The browser starts with an empty catalogue; showLibraryState puts in the real one when the
  // window is opened.
  libraryView_ = new LibraryView(skins_->current(), std::make_shared<LibraryBrowser>(LibraryCatalog::empty()));
  libraryView_->onKey = transportKeys();
  libraryView_->menuProvider = mainContextMenu();
  // The view's callbacks may outlive the delegate, so they hold a weak reference to a shared
  // pointer slot. Both tests are needed in each: the slot may be gone, or it may still exist and
  // hold null.
  std::weak_ptr<AppDelegate*> weak = self_;
  libraryView_->files = [weak](std::vector<LibraryItemID> ids) {
    auto self = weak.lock();
    return self && *self ? (*self)->libraryController_->files(ids) : std::vector<URL>{};
  };
  libraryView_->onPlay = [weak](std::vector<LibraryItemID> ids, bool add, bool next) {
    if (auto self = weak.lock(); self && *self) (*self)->playFromLibrary(ids, add, next);
  };
  libraryView_->setSources(source_->enabled());
  libraryView_->onPluginPlay = [weak](const std::shared_ptr<PluginSource>& plugin) {
    auto self = weak.lock();
    if (!self || !*self) return;
    // Local playback pauses; the plugin becomes the source that plays.
    (*self)->controller_->playback().pause();
    (*self)->source_->select(plugin);
  };
  libraryView_->onStatusLink = [weak](LibraryView::Status::Link link) {
    auto self = weak.lock();
    if (!self || !*self) return;
    LibraryController& controller = *(*self)->libraryController_;
    switch (link) {
      case LibraryView::Status::Link::none:
        break;
      case LibraryView::Status::Link::chooseFolder:
        controller.chooseFolder();
        break;
      case LibraryView::Status::Link::leftOut: {
        // Held in a local so that the library stays alive while its catalogue and folder are read.
        // Without a chosen folder the panel is not opened.
        const std::shared_ptr<Library> library = controller.library();
        if (library->folder()) controller.leftOutPanel().show(library->catalog()->leftOut(), *library->folder());
        break;
      }
    }
  };
  libraryWindow_ = makeSideWindow("Library", 8, 10, [this] { toggleLibrary(); }, libraryView_).window;
  libraryController_->addChangeObserver([weak](Library::Change change) {
    auto self = weak.lock();
    if (!self || !*self) return;
    AppDelegate& delegate = **self;
    // Changes are skipped while the window is hidden. Nothing is lost, because toggleLibrary calls
    // showLibraryState before it opens the window again.
    if (!delegate.librarySide_ || !delegate.librarySide_->shown || !delegate.libraryView_) return;
    const std::shared_ptr<Library> library = delegate.libraryController_->library();
    // The catalogue is replaced only when it has changed itself, while the status line is renewed
    // on any kind of change.
    if (change == Library::Change::catalog) delegate.libraryView_->browser().setCatalog(library->catalog());
    delegate.libraryView_->setStatus(LibraryView::status(*library));
  });
  librarySide_ =
      SideWindow{"library", libraryWindow_.data(), [this] { placement_->placeByDefault("library"); }, false};
}

// Brings the view fully up to date in one step, making up for whatever the change observer skipped
// while the window was hidden.
void AppDelegate::showLibraryState() {
  if (!libraryView_ || !libraryController_) return;
  const std::shared_ptr<Library> library = libraryController_->library();
  libraryView_->browser().setCatalog(library->catalog());
  libraryView_->setStatus(LibraryView::status(*library));
}

void AppDelegate::toggleLibrary() {
  if (!librarySide_) return;
  // Must come before toggle, which flips the flag, so that the window already has its catalogue
  // when it appears. From hidden: the state is loaded, toggle sets shown to true, and the branch
  // below moves the focus to the search field.
  if (!librarySide_->shown) showLibraryState();
  toggle(*librarySide_);
  if (!librarySide_->shown) {
    // A closed window keeps no catalogue alive.
    libraryView_->browser().setCatalog(LibraryCatalog::empty());
  } else {
    libraryWindow_->raise();
    libraryWindow_->activateWindow();
    libraryView_->search().setFocus(Qt::OtherFocusReason);
  }
}

// Builds the whole list before touching playback, so a library that is unavailable leaves the
// current playlist as it was and only flashes its message. Without add the playlist is replaced
// and next has no effect; with add the items are inserted and next is passed along.
void AppDelegate::playFromLibrary(const std::vector<LibraryItemID>& ids, bool add, bool next) {
  std::vector<PlaylistItem> items;
  try {
    items = libraryController_->library()->playlistItems(ids);
  } catch (const Library::Unavailable& failure) {
    if (libraryView_) libraryView_->flash(failure.message());
    return;
  }
  Playback& playback = controller_->playback();
  if (!add) {
    // The playback and the list are parameters taken by value, so they live in the coroutine's own
    // frame and stay valid after this method has returned. The lambda captures nothing for the
    // same reason: captures would belong to the lambda object, which is gone when the method ends.
    auto replacing = [](std::shared_ptr<Playback> held, std::vector<PlaylistItem> list) -> Task<void> {
      co_await held->replace(std::move(list), true);
    };
    startDetached(replacing(playback.shared_from_this(), std::move(items)));
    return;
  }
  playback.insert(std::move(items), std::nullopt, next);
}

}  // namespace ondrel
