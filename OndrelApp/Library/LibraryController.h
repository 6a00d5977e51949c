// The application's owner of the music library: it makes the one Library of the process over the
// index database, forwards the system's mount, unmount and wake notices to it, lets the user choose
// the library folder in a folder panel, turns library item ids into file URLs, keeps the panel of
// left-out files, and posts "Music library ready" when a long scan has finished while the player
// was in the background.
//
// Main thread only: the library's observers, the watchers' notices and the panel's answer all
// arrive there. Nothing here throws but std::bad_alloc.
#pragma once

#include <QtDBus/QDBusConnection>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OndrelApp/Control/ControlHosts.h"
#include "OndrelCore/Library/Library.h"
#include "Platform/Foundation/URL.h"

namespace ondrel {

class DesktopNotifications;
class LeftOutPanel;
class MountWatcher;
class PanelChooser;
class SleepWatcher;

// When a finished scan is announced: a scan that ended `ready` arms the announcement, the
// catalogue that follows it uses it up, and it is posted then only for a scan of 30 seconds or
// more while the player is not the active application. A plain value fed with the changes.
struct LibraryAnnounceRule {
  static constexpr double minimumScan = 30;

  bool scanSeen = false;
  bool pending = false;

  // Feeds one change; true when the notification is to be posted now.
  bool changed(Library::Change change, Library::State::Kind state, std::optional<double> lastScanDuration,
               bool isActive);
};

class LibraryController final : public LibraryHost, public std::enable_shared_from_this<LibraryController> {
 public:
  struct Seams {
    // The library's scan reader and options; defaults: the real ones.
    LibraryScanner::Reader reader;
    Library::Options libraryOptions;
    double reconcileAfter = 10;
    // The folder panel; none: nothing opens.
    std::shared_ptr<PanelChooser> panels;
    // Whether one of the player's windows has the focus; default: Qt's application state.
    std::function<bool()> isActive;
    // Where "Music library ready" goes; none: the session bus's notification server.
    std::shared_ptr<DesktopNotifications> notifications;
    // The volume and wake notices (the mount table and logind on the system bus); off in tests.
    bool watchSystem = true;
  };

  static std::shared_ptr<LibraryController> make(URL database, Seams seams);
  ~LibraryController() override;
  LibraryController(const LibraryController&) = delete;
  LibraryController& operator=(const LibraryController&) = delete;

  std::shared_ptr<Library> library() const override { return library_; }
  void addChangeObserver(std::function<void(Library::Change)> observer) override;

  // Opens the folder panel ("Choose"), in the library folder when there is one; the chosen folder
  // becomes the library folder and is indexed. Returns at once.
  void chooseFolder();
  // The files of the ids, in order (an album or artist gives its tracks in catalogue order); empty
  // when there is no folder or one id is unknown.
  std::vector<URL> files(const std::vector<LibraryItemID>& ids) const;
  // Made on first use and kept.
  LeftOutPanel& leftOutPanel();
  bool hasLeftOutPanel() const noexcept { return leftOutPanel_ != nullptr; }

  // Termination: stops a running scan and the volume and wake watchers.
  void stop();

  // The notification's body: "1 track", "1,234 tracks · 3 files left out".
  static std::string announcementBody(const LibraryCatalog& catalog);

 private:
  explicit LibraryController(Seams seams);
  void changed(Library::Change change);

  Seams seams_;
  std::shared_ptr<Library> library_;
  std::vector<std::function<void(Library::Change)>> changeObservers_;
  LibraryAnnounceRule announce_;
  std::unique_ptr<LeftOutPanel> leftOutPanel_;
  std::unique_ptr<MountWatcher> mounts_;
  std::unique_ptr<SleepWatcher> sleep_;
};

}  // namespace ondrel
