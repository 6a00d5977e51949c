/*
 * Connects one Library to the rest of the application. Library changes enter through changed(),
 * which tells the observers and then lets LibraryAnnounceRule decide on a desktop notification;
 * mount, unmount and wake-up events go the other way, into the library. make() does the wiring
 * with callbacks that hold the controller weakly, so they don't keep it alive, and stop() ends
 * scanning and watching.
 */
#include "OndrelApp/Library/LibraryController.h"

#include <QGuiApplication>

#include "OndrelApp/Library/LeftOutPanel.h"
#include "OndrelApp/Player/Presenters.h"
#include "Platform/Desktop/DBus/Notifications.h"
#include "Platform/Desktop/DBus/SleepWatcher.h"
#include "Platform/Foundation/GroupedNumber.h"
#include "Platform/Volumes/MountWatcher.h"

namespace ondrel {

// Follows a scan in three steps: scanning sets scanSeen, ready after it sets pending, and the next
// catalogue change uses pending up. So scanning, ready, catalog can give true, while a second
// catalog gives false. A scan that ends in another state, took less than minimumScan, or has its
// catalogue arrive while the application is active stays unannounced.
bool LibraryAnnounceRule::changed(Library::Change change, Library::State::Kind state,
                                  std::optional<double> lastScanDuration, bool isActive) {
  if (change == Library::Change::catalog) {
    if (!pending) return false;
    pending = false;
    return lastScanDuration && *lastScanDuration >= minimumScan && !isActive;
  }
  if (state == Library::State::Kind::scanning) {
    scanSeen = true;
  } else {
    pending = scanSeen && state == Library::State::Kind::ready;
    scanSeen = false;
  }
  return false;
}

std::shared_ptr<LibraryController> LibraryController::make(URL database, Seams seams) {
  std::shared_ptr<LibraryController> controller(new LibraryController(std::move(seams)));
  Seams& s = controller->seams_;
  controller->library_ = Library::make(std::move(database), s.reader ? s.reader : LibraryScanner::defaultReader,
                                       s.reconcileAfter, s.libraryOptions);
  // A weak pointer exists only once a shared pointer owns the controller, so the wiring is done
  // here and not in the constructor.
  std::weak_ptr<LibraryController> weak = controller;
  controller->library_->addObserver([weak](Library::Change change) {
    if (auto self = weak.lock()) self->changed(change);
  });
  if (s.watchSystem) {
    controller->mounts_ = MountWatcher::start(
        MainQueue::shared(),
        [weak] {
          if (auto self = weak.lock()) self->library_->volumeDidMount();
        },
        [weak](const std::string& mountPoint) {
          // Linux tells of an unmount only afterwards; the library hears it as going away.
          if (auto self = weak.lock()) self->library_->volumeWillUnmount(mountPoint);
        });
    controller->sleep_ = std::make_unique<SleepWatcher>(QDBusConnection::systemBus(), [weak] {
      if (auto self = weak.lock()) self->library_->systemDidWake();
    });
  }
  return controller;
}

LibraryController::LibraryController(Seams seams) : seams_(std::move(seams)) {
  if (!seams_.isActive)
    seams_.isActive = [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; };
}

LibraryController::~LibraryController() { stop(); }

void LibraryController::addChangeObserver(std::function<void(Library::Change)> observer) {
  changeObservers_.push_back(std::move(observer));
}

void LibraryController::changed(Library::Change change) {
  // A copy: an observer may add another.
  const auto observers = changeObservers_;
  for (const auto& observer : observers) observer(change);
  const std::optional<double> duration =
      library_->lastScan() ? std::optional<double>(library_->lastScan()->duration) : std::nullopt;
  // The rule must hear each change, not just the catalogue's, as it follows the scan through the
  // state changes.
  if (!announce_.changed(change, library_->state().kind, duration, seams_.isActive())) return;
  // Made for the first announcement and kept for later ones.
  if (!seams_.notifications)
    seams_.notifications = std::make_shared<DesktopNotifications>(QDBusConnection::sessionBus());
  seams_.notifications->post("library", "Music library ready", announcementBody(*library_->catalog()));
}

std::string LibraryController::announcementBody(const LibraryCatalog& catalog) {
  const std::size_t count = catalog.tracks().size();
  std::string body = groupedCount(std::int64_t(count)) + (count == 1 ? " track" : " tracks");
  if (!catalog.leftOut().empty())
    body += " \u00b7 " + groupedCount(std::int64_t(catalog.leftOut().size())) + " files left out";
  return body;
}

void LibraryController::chooseFolder() {
  if (!seams_.panels) return;
  OpenPanelRequest request;
  request.files = false;
  request.folders = true;
  request.multiple = false;
  request.acceptLabel = "Choose";
  request.message = "Ondrel indexes the music in this folder and the folders inside it.";
  if (library_->folder()) request.startFolder = library_->folder()->path();
  // The answer may come after the library is gone, and the callback must not keep it alive. An
  // empty list leaves the folder as it was.
  std::weak_ptr<Library> library = library_;
  seams_.panels->chooseToOpen(request, [library](std::vector<URL> urls) {
    auto held = library.lock();
    if (!held || urls.empty()) return;
    held->choose(urls.front());
  });
}

// Without a folder, or when the catalogue has no answer for the ids, the result is empty. Track
// paths are relative to the folder, so each is joined to it.
std::vector<URL> LibraryController::files(const std::vector<LibraryItemID>& ids) const {
  const std::optional<URL>& folder = library_->folder();
  if (!folder) return {};
  const auto tracks = library_->catalog()->tracks(ids);
  if (!tracks) return {};
  std::vector<URL> urls;
  urls.reserve(tracks->size());
  for (const LibraryCatalog::Track& track : *tracks) urls.push_back(folder->appendingPathComponent(track.path));
  return urls;
}

LeftOutPanel& LibraryController::leftOutPanel() {
  if (!leftOutPanel_) leftOutPanel_ = std::make_unique<LeftOutPanel>();
  return *leftOutPanel_;
}

// The destructor calls this too, so it may run twice. The null checks also cover a controller
// without watchers, as when watchSystem is off.
void LibraryController::stop() {
  if (library_) library_->stopScanning();
  if (mounts_) mounts_->stop();
  sleep_.reset();
}

}  // namespace ondrel
