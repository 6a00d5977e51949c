// The facade's launch, requests, scans and their handlers, folder switches and catalogue rebuilds.
// The upkeep (watcher, reconcile timer, volume and wake hooks) is in LibraryUpkeep.cpp.
#include "OndrelCore/Library/Library.h"

#include <sys/resource.h>

#include <algorithm>
#include <condition_variable>
#include <coroutine>
#include <cstdlib>
#include <mutex>
#include <stop_token>
#include <thread>

#include "Platform/Foundation/Cancellation.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/ErrorText.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Volumes/Volumes.h"

namespace ondrel {

// A scan (or the launch's wait) that can be cancelled and awaited. `stop` is read on the scan's
// thread; the rest lives on the main thread.
struct Library::ScanRun {
  std::stop_source stop;
  bool ended = false;
  std::vector<std::coroutine_handle<>> waiters;

  // Takes the waiters out of the list first and resumes them through the main queue, not from
  // inside this call. The scan's last job can thus go on to finished() before a waiting folder
  // switch continues.
  void end() {
    ended = true;
    for (std::coroutine_handle<> waiter : std::exchange(waiters, {})) {
      MainQueue::shared().post([waiter] { waiter.resume(); });
    }
  }
};

namespace {

// co_await ScanEnd{run}: resumes once the run has ended (at once when there is none).
struct ScanEnd {
  std::shared_ptr<Library::ScanRun> run;
  // Without a run, or with one that has already ended, the waiter must not suspend: end() has
  // emptied its list by then and nothing would resume it.
  bool await_ready() const noexcept { return !run || run->ended; }
  void await_suspend(std::coroutine_handle<> awaiting) { run->waiters.push_back(awaiting); }
  void await_resume() const noexcept {}
};

// Tests an exception's type by throwing it again. `error` must not be null, since rethrowing a
// null pointer is undefined; finished() asks only after its success case, and a scan without an
// error has set its summary.
template <typename E>
bool holds(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const E&) {
    return true;
  } catch (...) {
    return false;
  }
}

// Utility work runs on threads of its own that lower their priority once: an unprivileged thread
// cannot raise it again, so no shared pool thread is ever reniced.
void lowerPriority() { static_cast<void>(setpriority(PRIO_PROCESS, 0, 10)); }

// Runs `job` on the main queue and waits for it, unless the scan is cancelled first; the job may
// then still run later, on its own.
void waitOnMain(MainQueue& queue, std::function<void()> job, std::stop_token stop) {
  struct Wait {
    std::mutex mutex;
    std::condition_variable_any done;
    bool finished = false;
  };
  // Shared with the posted job, because a cancelled scan returns from here while the job is still
  // queued; the mutex and the flag must outlive this call.
  auto wait = std::make_shared<Wait>();
  queue.post([wait, job = std::move(job)] {
    job();
    std::lock_guard lock(wait->mutex);
    wait->finished = true;
    wait->done.notify_all();
  });
  std::unique_lock lock(wait->mutex);
  // Wakes when the job is done or when a stop is requested. The predicate also covers a job that
  // finished before the wait began.
  wait->done.wait(lock, stop, [&] { return wait->finished; });
}

// Awaiters are always named below: GCC 12 destroys temporaries inside a co_await expression twice.

std::optional<LibraryStore::Source> readSource(LibraryEngine::State& state) { return state.store().source(); }

// The engine's table ordered by path bytes, so that the build's stable sorts never keep hash order.
std::vector<LibraryFile> snapshotOrdered(LibraryEngine::State& state) {
  std::vector<LibraryFile> files;
  files.reserve(state.files().size());
  for (const auto& [path, file] : state.files()) files.push_back(file);
  std::sort(files.begin(), files.end(), [](const LibraryFile& a, const LibraryFile& b) { return a.path < b.path; });
  return files;
}

Task<Library::Catalog> defaultBuild(std::vector<LibraryFile> files) {
  // The build gets a thread of its own because lowerPriority() lasts for the rest of the thread's
  // life.
  auto awaiter = onOwnThread([files = std::move(files)] {
    lowerPriority();
    return LibraryCatalog::build(files);
  });
  Library::Catalog catalog = co_await awaiter;
  co_return catalog;
}

}  // namespace

// Missing folders mean the whole library, so a whole-library request on either side absorbs the
// other's list: {A} with {B} gives {A, B}, but {A} with none gives none. Force holds for the
// merged request if either side asked for it.
void Library::Request::merge(const Request& other) {
  if (!folders || !other.folders) {
    folders.reset();
  } else {
    folders->insert(other.folders->begin(), other.folders->end());
  }
  force = force || other.force;
}

Library::Library(LibraryScanner::Reader reader, Options options)
    : catalog_(LibraryCatalog::empty()), reader_(std::move(reader)), options_(std::move(options)) {
  if (!options_.build) options_.build = defaultBuild;
  if (!options_.makeWatcher) {
    options_.makeWatcher = [](const URL& folder, double latency, LibraryWatcher::OnChange onChange) {
      std::shared_ptr<LibraryWatcher> watcher = LibraryWatcher::make(folder.path(), latency, std::move(onChange));
      if (!watcher) return std::function<void()>();
      return std::function<void()>([watcher] { watcher->stop(); });
    };
  }
  lastBuild_.end = Clock::monotonicSeconds();
}

Library::~Library() {
  // The scan's thread is not joined. It holds the engine, the reader and its run itself and
  // reaches the library only through a weak pointer, so it can wind down after the library is
  // gone.
  if (scan_) scan_->stop.request_stop();
  if (watcher_) watcher_->stop();
}

std::shared_ptr<Library> Library::make(URL database, LibraryScanner::Reader reader, double reconcileAfter,
                                       Options options) {
  // Read before `options` is moved into the constructor.
  int busyTimeout = options.busyTimeout;
  std::shared_ptr<Library> library(new Library(std::move(reader), std::move(options)));
  // Has to exist before launch() runs, which takes a missing launch run as a cancelled launch.
  library->launchScan_ = std::make_shared<ScanRun>();
  startDetached(launch(library, std::move(database), reconcileAfter, busyTimeout));
  return library;
}

// Holds the library only weakly and locks it in short blocks between the waits, so neither opening
// the database nor the delay before the first scan keeps it alive. After each wait the library may
// be gone, and the launch then ends quietly.
Task<void> Library::launch(std::weak_ptr<Library> weak, URL database, double reconcileAfter, int busyTimeout) {
  std::shared_ptr<LibraryEngine> engine;
  std::exception_ptr failure;
  try {
    Task<std::shared_ptr<LibraryEngine>> opening = LibraryEngine::open(database, busyTimeout);
    engine = co_await std::move(opening);
  } catch (...) {
    failure = std::current_exception();
  }
  std::shared_ptr<ScanRun> run;
  {
    std::shared_ptr<Library> self = weak.lock();
    if (!self) co_return;
    if (failure) {
      self->setState(State::failed(errorText(failure)));
      co_return;
    }
    run = self->launchScan_;
    if (!run || run->stop.stop_requested()) co_return;
    self->engine_ = engine;
  }
  std::optional<LibraryStore::Source> source;
  try {
    auto reading = engine->request(readSource);
    source = co_await reading;
  } catch (...) {
    failure = std::current_exception();
  }
  {
    std::shared_ptr<Library> self = weak.lock();
    if (!self) co_return;
    if (failure) {
      self->setState(State::failed(errorText(failure)));
      co_return;
    }
    if (!source) {
      self->setState(State::of(State::Kind::noFolder));
      co_return;
    }
    // The stored folder and the ready state come before the first scan, so the catalogue built
    // from the saved table can be shown at once.
    self->folder_ = LibraryRoot::folderURL(source->path);
    self->scannedAt_ = source->scannedAt;
    self->setState(State::of(State::Kind::ready));
    self->rebuildCatalog();
  }
  co_await sleepFor(reconcileAfter);
  // stopScanning() requests this stop, so choosing a folder during the delay cancels the launch's
  // scan; the folder switch asks for its own.
  if (run->stop.stop_requested()) co_return;
  if (std::shared_ptr<Library> self = weak.lock()) self->request({std::nullopt, false});
}

void Library::setState(State state) {
  // Setting an equal state tells the observers nothing, so callers may set the state without
  // checking it first.
  if (state == state_) return;
  state_ = std::move(state);
  announce(Change::state);
}

void Library::announce(Change change) {
  // Observers may add observers; call the ones present now.
  std::vector<Observer> observers = observers_;
  for (const Observer& observer : observers) observer(change);
}

void Library::addObserver(Observer observer) { observers_.push_back(std::move(observer)); }

void Library::rescan(bool force) { request({std::nullopt, force}); }

// Starts a scan if none is running and no folder switch is under way; otherwise folds the wish
// into a single pending request. Three requests during one scan therefore lead to one further scan
// that covers them all. Before the engine is open or a folder is known, the wish is dropped.
void Library::request(Request wish) {
  if (!engine_ || !folder_) return;
  if (!scan_ && !switching_) {
    start(wish);
    return;
  }
  if (pending_) {
    pending_->merge(wish);
  } else {
    pending_ = std::move(wish);
  }
}

void Library::start(const Request& wish) {
  if (!engine_) return;
  setState(State::scanning({LibraryScanner::Progress::Phase::walking, 0, 0}));
  // The scan carries the generation it was started in. stopScanning() raises the member, and from
  // then on this scan's reports no longer match and are ignored.
  const std::int64_t generation = generation_;
  const double startedAt = Clock::monotonicSeconds();
  auto run = std::make_shared<ScanRun>();
  scan_ = run;
  std::weak_ptr<Library> weak = weak_from_this();
  MainQueue* queue = &MainQueue::shared();
  std::shared_ptr<LibraryEngine> engine = engine_;
  LibraryScanner::Reader reader = reader_;
  std::optional<std::vector<std::string>> folders;
  if (wish.folders) folders.emplace(wish.folders->begin(), wish.folders->end());
  const bool force = wish.force;
  auto token = std::make_shared<MainQueue::BackgroundToken>(queue->beginBackground());

  // Everything is captured by value, and the library only through `weak`: no member may be touched
  // on this thread. Changes to the library go through jobs on the main queue, which lock the weak
  // pointer and pass the generation along.
  std::thread([=] {
    lowerPriority();
    std::stop_token stop = run->stop.get_token();
    std::optional<LibraryRoot> root;
    std::optional<LibraryScanner::Summary> summary;
    std::exception_ptr error;
    try {
      std::optional<LibraryStore::Source> source = engine->source();
      // With no stored source there is nothing to scan; as a cancellation this puts the state back
      // to ready instead of showing a failure.
      if (!source) throw CancellationError();
      auto [resolved, renewed] = LibraryRoot::resolve(*source);
      // Kept outside the try block so that finished() can read its kind after the throw below. A
      // folder that is offline or needs access ends as a cancellation here, and the kind then
      // picks the state to show.
      root = resolved;
      if (renewed) engine->updateSource(*renewed);
      if (resolved.kind() != LibraryRoot::Kind::online) throw CancellationError();
      std::optional<Volume> volume = Volumes::volumeOf(resolved.url().path());
      const bool isNetwork = volume && !volume->isLocal;
      std::string realFolder;
      // With a null buffer realpath allocates the result, which is freed here. If it fails,
      // realFolder stays empty and the scan goes on.
      if (char* real = realpath(resolved.url().path().c_str(), nullptr)) {
        realFolder = real;
        std::free(real);
      }
      const URL url = resolved.url();
      // The scan waits until began() has run, so folder, network flag and upkeep are set on the
      // main thread before the first file is looked at.
      waitOnMain(*queue, [weak, url, realFolder, isNetwork, generation] {
        if (auto self = weak.lock()) self->began(url, realFolder, isNetwork, generation);
      }, stop);
      // Each report blocks the scan until the main thread has handled it, so reports cannot pile
      // up in the queue. Once a stop is requested the wait returns at once.
      auto progress = [&](const LibraryScanner::Progress& p) {
        waitOnMain(*queue, [weak, p, generation] {
          if (auto self = weak.lock()) self->progressed(p, generation);
        }, stop);
      };
      summary = LibraryScanner::scan(url, folders, force, *engine, reader, 8, progress, stop);
      // Only a scan of the whole library renews the scan time; one of single folders says nothing
      // about the rest. The source is read again because the copy from the start may predate the
      // renewed one stored above.
      if (!folders) {
        if (std::optional<LibraryStore::Source> stored = engine->source()) {
          stored->scannedAt = Clock::wallSeconds();
          engine->updateSource(*stored);
        }
      }
    } catch (...) {
      error = std::current_exception();
      // An error can also come after the scan itself, while the scan time is stored; the summary
      // is dropped so that such a run does not count as finished.
      summary.reset();
    }
    const double duration = Clock::monotonicSeconds() - startedAt;
    // Runs on success, failure and cancellation alike, and even if the library is gone: whoever
    // awaits the run must always be released.
    queue->post([weak, run, error, summary, root, duration, generation, token] {
      token->end();
      run->end();
      if (auto self = weak.lock()) self->finished(error, summary, root, duration, generation);
    });
  }).detach();
}

void Library::began(const URL& folder, const std::string& realFolder, bool isNetwork, std::int64_t generation) {
  if (generation != generation_) return;
  folder_ = LibraryRoot::folderURL(folder.path());
  realFolder_ = realFolder;
  isNetwork_ = isNetwork;
  upkeep(*folder_, isNetwork);
}

void Library::progressed(const LibraryScanner::Progress& progress, std::int64_t generation) {
  // A report may already be queued when the folder is switched; without this check it would put
  // the old folder's scan state back.
  if (generation != generation_) return;
  setState(State::scanning(progress));
  // Rebuilding while files are being read lets the catalogue grow during the scan; rebuild()
  // spaces these builds out.
  if (progress.phase == LibraryScanner::Progress::Phase::reading) rebuildCatalog();
}

void Library::finished(std::exception_ptr error, std::optional<LibraryScanner::Summary> summary,
                       std::optional<LibraryRoot> root, double duration, std::int64_t generation) {
  // Cleared even for a scan of an older generation. request() starts nothing while scan_ is set,
  // so no newer run can be lost here.
  scan_.reset();
  if (generation == generation_) {
    if (!error && summary) {
      lastScan_ = LastScan{*summary, duration};
      setState(State::of(State::Kind::ready));
      startDetached(refreshScannedAt(shared_from_this()));
    } else if (holds<LibraryScanner::Offline>(error)) {
      setState(State::of(State::Kind::offline));
    } else if (root && root->kind() == LibraryRoot::Kind::offline) {
      setState(State::of(State::Kind::offline));
    } else if (root && root->kind() == LibraryRoot::Kind::needsAccess) {
      setState(State::of(State::Kind::needsAccess));
    } else if (holds<CancellationError>(error)) {
      if (state_.kind == State::Kind::scanning) setState(State::of(State::Kind::ready));
    } else {
      setState(State::failed(errorText(error)));
    }
  }
  // Comes after the state change, because rebuildCatalog() cuts a running pause short only when
  // the state is no longer scanning.
  rebuildCatalog();
  // During a folder switch nothing is started here: switchFolder() drops the pending request and
  // asks for a full scan of the new folder.
  if (pending_ && !switching_) {
    Request next = std::move(*pending_);
    pending_.reset();
    start(next);
  }
}

// Reads the time back from the store, where the scan's thread wrote it. If reading fails, the time
// is cleared and the failure logged; the scan still counts as done.
Task<void> Library::refreshScannedAt(std::shared_ptr<Library> self) {
  std::optional<double> scannedAt;
  if (std::shared_ptr<LibraryEngine> engine = self->engine_) {
    try {
      auto reading = engine->request(readSource);
      std::optional<LibraryStore::Source> source = co_await reading;
      if (source) scannedAt = source->scannedAt;
    } catch (const std::exception& e) {
      logWarning("Library: reading the scan time: {}", e.what());
    }
  }
  self->scannedAt_ = scannedAt;
}

void Library::choose(const URL& folder) {
  if (!engine_) return;
  LibraryStore::Source source = LibraryRoot::source(folder);
  std::shared_ptr<ScanRun> previous = scan_;
  stopScanning();
  // Holds back new scans from here until the new source is stored; requests made in between only
  // become pending.
  switching_ = true;
  startDetached(switchFolder(shared_from_this(), std::move(previous), std::move(source)));
}

Task<void> Library::switchFolder(std::shared_ptr<Library> self, std::shared_ptr<ScanRun> previous,
                                 LibraryStore::Source source) {
  ScanEnd previousEnded{std::move(previous)};
  // The old scan must have ended before the source changes, since its thread still uses the engine
  // and may store its own copy of the source, which would overwrite the new one.
  co_await previousEnded;
  std::exception_ptr failure;
  try {
    auto storing = self->engine_->request([source](LibraryEngine::State& state) { state.setSource(source); });
    co_await storing;
  } catch (...) {
    failure = std::current_exception();
  }
  // Cleared before the request at the end, which would otherwise only be put aside as pending.
  self->switching_ = false;
  if (failure) {
    self->setState(State::failed(errorText(failure)));
    co_return;
  }
  self->folder_ = LibraryRoot::folderURL(source.path);
  self->scannedAt_.reset();
  // Wishes gathered during the switch may name folders of the old library; the forced full scan
  // below replaces them.
  self->pending_.reset();
  self->rebuildCatalog();
  self->request({std::nullopt, true});
}

// Does not wait for the scan. scan_ stays set until that run's finished() arrives, which keeps a
// second scan from starting beside it. With the generation raised from 3 to 4, say, jobs still
// carrying 3 leave the state alone.
void Library::stopScanning() {
  if (launchScan_) {
    launchScan_->stop.request_stop();
    launchScan_.reset();
  }
  pending_.reset();
  if (scan_) scan_->stop.request_stop();
  ++generation_;
  stopWatcherAndTimer();
}

// At most one rebuild runs at a time. An idle library starts one, a paused one will read the
// newest table by itself, and a working one is told to go round once more.
void Library::rebuildCatalog() {
  if (!engine_) return;
  if (building_) {
    if (pause_) {
      // The paused rebuild reads the table after this wish anyway; once the scan is over it
      // pauses no longer, so the finished scan's catalogue is not held back by a pause that a
      // slow build made long.
      if (state_.kind != State::Kind::scanning) endPause();
      return;
    }
    // The running build may have copied the table before the latest change, so one more round is
    // needed; any number of calls meanwhile still add only one.
    buildAgain_ = true;
    return;
  }
  building_ = true;
  startDetached(rebuild(shared_from_this()));
}

// Suspends the rebuild until its pause ends: at its time, or earlier through endPause().
struct Library::PauseAwaiter {
  Library* library;
  double seconds;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> rebuild) {
    Library* owner = library;
    library->pause_ = Pause{MainQueue::shared().after(seconds, [owner] { owner->endPause(); }), rebuild};
  }
  void await_resume() const noexcept {}
};

// The paused rebuild's frame holds the library, so the timer's pointer to it stays valid while
// the timer can fire.
void Library::endPause() {
  // Both the timer and rebuildCatalog() can end the pause; whichever comes second finds none and
  // returns.
  if (!pause_) return;
  std::coroutine_handle<> rebuild = pause_->rebuild;
  // The pause is emptied before the resume, because the rebuild runs on inside that call and a
  // rebuildCatalog() from there must not find a pause that is over.
  pause_.reset();
  rebuild.resume();
}

// Each round pauses if a scan is running, copies the table, builds the catalogue and announces it.
// It goes round again only if a wish arrived during the build.
Task<void> Library::rebuild(std::shared_ptr<Library> self) {
  for (;;) {
    if (self->state_.kind == State::Kind::scanning) {
      // During a scan, builds are kept at least four times the last build's duration apart. If
      // that build took 2 s and ended 3 s ago, the wait is 4 * 2 - 3 = 5 s. A library that is slow
      // to build thus rebuilds less often, and building takes roughly a fifth of the time at most.
      double wait = 4 * self->lastBuild_.duration - (Clock::monotonicSeconds() - self->lastBuild_.end);
      if (wait > 0) {
        PauseAwaiter pausing{self.get(), wait};
        co_await pausing;
      }
    }
    const double startedAt = Clock::monotonicSeconds();
    Catalog catalog;
    try {
      auto snapshot = self->engine_->request(snapshotOrdered);
      std::vector<LibraryFile> files = co_await snapshot;
      Task<Catalog> building = self->options_.build(std::move(files));
      catalog = co_await std::move(building);
    } catch (const std::exception& e) {
      // After a failed build `catalog` stays empty, so the previous catalogue remains in use and
      // nothing is announced.
      logError("Library: building the catalogue: {}", e.what());
    }
    const double now = Clock::monotonicSeconds();
    self->lastBuild_ = {now - startedAt, now};
    // Cleared before the announcement, so that an observer calling rebuildCatalog() gets a rebuild
    // of its own instead of a mark on this one.
    self->building_ = false;
    if (catalog) {
      self->catalog_ = std::move(catalog);
      self->announce(Change::catalog);
    }
    if (!self->buildAgain_) co_return;
    self->buildAgain_ = false;
    // If an observer has started another rebuild during the announcement, that one reads the table
    // later than this one did and takes over the repeat.
    if (!self->engine_ || self->building_) co_return;
    self->building_ = true;
  }
}

std::vector<PlaylistItem> Library::playlistItems(const std::vector<LibraryItemID>& ids) const {
  // Tested before the folder, which is not set yet while the library loads; the other way round,
  // the message would ask for a folder that may already be chosen.
  if (state_.kind == State::Kind::loading) throw Unavailable("The library is still loading.");
  if (!folder_) throw Unavailable("Choose a library folder in Ondrel first.");
  std::string path = folder_->path();
  // Drops a closing slash because one is added when joining: "/Music/" becomes "/Music", and a
  // track "a.flac" becomes "/Music/a.flac".
  if (path.size() > 1 && path.ends_with('/')) path.pop_back();
  if (state_.kind == State::Kind::offline) throw Unavailable("The library's disk isn't connected: " + path);
  if (state_.kind == State::Kind::needsAccess) {
    throw Unavailable("Ondrel isn't allowed to read " + path + ". Check the folder's permissions.");
  }
  std::optional<std::vector<LibraryCatalog::Track>> tracks = catalog_->tracks(ids);
  // When the catalogue returns no list, the whole call fails; the caller never gets a partial one
  // from here.
  if (!tracks) throw Unavailable("Not in the library.");
  std::vector<PlaylistItem> items;
  items.reserve(tracks->size());
  for (const LibraryCatalog::Track& track : *tracks) {
    items.emplace_back(URL::fileURL(path + "/" + track.path), track.row(), track.duration);
  }
  return items;
}

}  // namespace ondrel
