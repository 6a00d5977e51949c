// The one object through which the application uses the music library: it owns the engine, decides
// when the chosen folder is scanned, keeps the library's state and its current catalogue, and tells
// observers when either changes. It also keeps the index current by itself (upkeep): a folder
// watcher on local folders, a reconcile timer, and the volume and wake hooks that the library
// controller calls.
//
// Threads: everything here lives on the main queue (MainQueue::shared()); every public member is
// called there, and observers are called there, synchronously, in registration order. Opening the
// engine runs on a worker of the main queue's pool; each scan runs on a thread of its own at nice
// 10 and reports by posting; each catalogue build runs on a thread of its own at nice 10 from a
// snapshot of the engine's table. A run counter (`generation`) makes the reports of a scan that a
// stop has overtaken stale. Work in flight counts as the main queue's background work.
//
// The object is made with make() and held by a shared_ptr; tasks, scans, the timer and the watcher
// hold it weakly, so a library that is gone makes them end quietly.
#pragma once

#include <coroutine>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "OndrelCore/Library/LibraryCatalog.h"
#include "OndrelCore/Library/LibraryEngine.h"
#include "OndrelCore/Library/LibraryItemID.h"
#include "OndrelCore/Library/LibraryRoot.h"
#include "OndrelCore/Library/LibraryScanner.h"
#include "OndrelCore/Library/LibraryWatcher.h"
#include "OndrelCore/Playlist/PlaylistItem.h"
#include "Platform/Foundation/MainQueue.h"
#include "Platform/Foundation/Task.h"
#include "Platform/Foundation/URL.h"

namespace ondrel {

// The facade's seams, all with the real thing as default.
struct LibraryOptions {
  int busyTimeout = LibraryStore::defaultBusyTimeout;  // ms, passed to the store
  // Makes a folder watcher; gives the function that stops it, or an empty one when it cannot.
  using WatcherFactory =
      std::function<std::function<void()>(const URL& folder, double latency, LibraryWatcher::OnChange)>;
  WatcherFactory makeWatcher;
  // Builds a catalogue from a snapshot; runs as a task on the main queue.
  std::function<Task<std::shared_ptr<const LibraryCatalog>>(std::vector<LibraryFile>)> build;
};

class Library : public std::enable_shared_from_this<Library> {
 public:
  struct State {
    enum class Kind { scanning, failed, loading, noFolder, ready, offline, needsAccess };
    Kind kind = Kind::loading;
    LibraryScanner::Progress progress;  // with `scanning`
    std::string message;                // with `failed`: the error's description

    static State scanning(LibraryScanner::Progress p) { return {Kind::scanning, p, {}}; }
    static State failed(std::string text) { return {Kind::failed, {}, std::move(text)}; }
    static State of(Kind kind) { return {kind, {}, {}}; }
    friend bool operator==(const State&, const State&) = default;
  };

  enum class Change { state, catalog };

  // One wish to scan: some folders (relative to the library folder) or, without them, everything.
  struct Request {
    std::optional<std::set<std::string>> folders;
    bool force = false;
    // Folds another request in: whole if either is whole, else the union; forced if either is.
    void merge(const Request& other);
    friend bool operator==(const Request&, const Request&) = default;
  };

  // The failure of playlistItems(); what() is the message.
  class Unavailable : public std::runtime_error {
   public:
    explicit Unavailable(const std::string& message) : std::runtime_error(message) {}
    std::string message() const { return what(); }
  };

  struct LastScan {
    LibraryScanner::Summary summary;
    double duration = 0;  // seconds
  };

  using Observer = std::function<void(Change)>;
  using Catalog = std::shared_ptr<const LibraryCatalog>;

  using Options = LibraryOptions;

  static constexpr double watcherLatency = 2.0;
  static constexpr double networkReconcileInterval = 3600;
  static constexpr double localReconcileInterval = 86400;

  // Starts the launch task: opens the database at `database`, shows the stored catalogue, and asks
  // for a scan `reconcileAfter` seconds later. Main thread.
  static std::shared_ptr<Library> make(URL database, LibraryScanner::Reader reader, double reconcileAfter,
                                       Options options = {});
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  const State& state() const noexcept { return state_; }
  const Catalog& catalog() const noexcept { return catalog_; }
  const std::optional<URL>& folder() const noexcept { return folder_; }
  const std::optional<double>& scannedAt() const noexcept { return scannedAt_; }
  const std::optional<LastScan>& lastScan() const noexcept { return lastScan_; }
  bool isNetwork() const noexcept { return isNetwork_; }

  // First called at the next change. Observers are never removed.
  void addObserver(Observer observer);
  // Makes the folder the library folder and scans it, forced.
  void choose(const URL& folder);
  // Asks for a whole-library scan.
  void rescan(bool force);
  // Stops all scanning work: the launch's wait, the waiting request, the running scan, the watcher
  // and the reconcile timer. The state stays.
  void stopScanning();
  // The playlist items of library items; throws Unavailable.
  std::vector<PlaylistItem> playlistItems(const std::vector<LibraryItemID>& ids) const;

  // The controller's hooks for the system's notices.
  void volumeDidMount();
  // `mountPoint`: the path of the volume that went (or is going) away.
  void volumeWillUnmount(const std::string& mountPoint);
  void systemDidWake();

  // The waiting request (for tests of the merging).
  const std::optional<Request>& pendingRequest() const noexcept { return pending_; }
  bool isScanRunning() const noexcept { return scan_ != nullptr; }

  struct ScanRun;

 private:
  Library(LibraryScanner::Reader reader, Options options);
  static Task<void> launch(std::weak_ptr<Library> weak, URL database, double reconcileAfter, int busyTimeout);
  static Task<void> switchFolder(std::shared_ptr<Library> self, std::shared_ptr<ScanRun> previous,
                                 LibraryStore::Source source);
  static Task<void> rebuild(std::shared_ptr<Library> self);
  static Task<void> refreshScannedAt(std::shared_ptr<Library> self);

  void setState(State state);
  void announce(Change change);
  void request(Request request);
  void start(const Request& request);
  void began(const URL& folder, const std::string& realFolder, bool isNetwork, std::int64_t generation);
  void progressed(const LibraryScanner::Progress& progress, std::int64_t generation);
  void finished(std::exception_ptr error, std::optional<LibraryScanner::Summary> summary,
                std::optional<LibraryRoot> root, double duration, std::int64_t generation);
  void rebuildCatalog();
  void endPause();
  void upkeep(const URL& folder, bool isNetwork);
  void stopWatcherAndTimer();

  State state_;
  Catalog catalog_;
  std::optional<URL> folder_;
  std::string realFolder_;  // the folder's real path, as the last scan resolved it
  std::optional<double> scannedAt_;
  std::optional<LastScan> lastScan_;
  std::shared_ptr<LibraryEngine> engine_;
  LibraryScanner::Reader reader_;
  Options options_;
  std::vector<Observer> observers_;
  std::shared_ptr<ScanRun> launchScan_;  // the launch task's cancellation
  std::shared_ptr<ScanRun> scan_;
  std::int64_t generation_ = 0;
  bool switching_ = false;
  std::optional<Request> pending_;
  struct Watching {
    URL folder;
    std::function<void()> stop;
  };
  std::optional<Watching> watcher_;
  std::optional<ScopedTimer> reconcile_;
  bool isNetwork_ = false;
  bool building_ = false;
  bool buildAgain_ = false;
  struct LastBuild {
    double duration = 0;
    double end = 0;  // monotonic seconds
  } lastBuild_;
  // A rebuild pausing between builds during a scan: the timer that ends the pause, and the rebuild,
  // which the scan's end resumes at once.
  struct Pause {
    ScopedTimer timer;
    std::coroutine_handle<> rebuild;
  };
  std::optional<Pause> pause_;
  struct PauseAwaiter;
};

}  // namespace ondrel
