// The scan: walk, plan, commit moves and removals, then the reading phase. The reading phase keeps
// at most `concurrency` reads in flight: the scan's thread hands one entry at a time to the read
// pool (a new one each time a result comes back), collects the results in the order they finish,
// and commits them in batches. Nothing but the scan's thread touches the batch, the summary and the
// progress record.
#include "OndrelCore/Library/LibraryScanner.h"

#include <sys/stat.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "Platform/Foundation/Cancellation.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/MainQueue.h"

namespace ondrel {

namespace {

constexpr std::size_t batchSize = 200;
constexpr Nanoseconds flushInterval = std::chrono::milliseconds(250);

// The outcome of reading one file.
struct Read {
  enum class Kind { file, skipped, rootGone };
  Kind kind = Kind::skipped;
  LibraryFile file;
};

struct FolderIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FolderIdentity&) const = default;
};

std::optional<FolderIdentity> identityOf(const std::string& path) {
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  return FolderIdentity{info.st_dev, info.st_ino};
}

// The read pool: `size` threads that each take one handed-out entry at a time.
class ReadPool {
 public:
  ReadPool(std::size_t size, std::function<Read(std::size_t)> read) : read_(std::move(read)) {
    threads_.reserve(size);
    for (std::size_t i = 0; i < size; ++i) threads_.emplace_back([this] { work(); });
  }
  ~ReadPool() {
    cancel();
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    jobsReady_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

  void start(std::size_t index) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(index);
      ++inFlight_;
    }
    jobsReady_.notify_one();
  }
  bool busy() {
    std::lock_guard lock(mutex_);
    return inFlight_ > 0;
  }
  // The next finished read. Only while busy().
  Read next() {
    std::unique_lock lock(mutex_);
    resultsReady_.wait(lock, [this] { return !results_.empty(); });
    Read read = std::move(results_.front());
    results_.pop_front();
    --inFlight_;
    return read;
  }
  // Reads not yet begun are skipped; reads under way report skipped when they end.
  void cancel() noexcept { cancelled_.store(true); }
  bool cancelled() const noexcept { return cancelled_.load(); }
  // Cancels and waits for every read in flight, discarding the results.
  void drain() {
    cancel();
    while (busy()) (void)next();
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      jobsReady_.wait(lock, [this] { return closing_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      const std::size_t index = jobs_.front();
      jobs_.pop_front();
      lock.unlock();
      Read read;
      if (!cancelled()) read = read_(index);
      lock.lock();
      results_.push_back(std::move(read));
      resultsReady_.notify_one();
    }
  }

  std::function<Read(std::size_t)> read_;
  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  std::condition_variable jobsReady_, resultsReady_;
  std::deque<std::size_t> jobs_;  // guarded by mutex_
  std::deque<Read> results_;      // guarded by mutex_
  std::size_t inFlight_ = 0;      // guarded by mutex_: handed out and not yet taken by next()
  bool closing_ = false;          // guarded by mutex_
  std::vector<std::thread> threads_;
};

}  // namespace

LibraryScanner::Summary LibraryScanner::scan(const URL& root, const std::optional<std::vector<std::string>>& folders,
                                             bool force, LibraryEngine& engine, const Reader& reader, int concurrency,
                                             const ProgressHandler& progress, std::stop_token stop) {
  MainQueue::BackgroundToken token = MainQueue::beginSharedBackground();
  const auto report = [&](const Progress& record) {
    if (progress) progress(record);
  };
  report(Progress{Progress::Phase::walking, 0, 0});

  // The folder the walk starts in: a read that finds neither its file nor this folder any more
  // means the library folder itself went away (an unmounted disk leaves an empty mount point behind,
  // which is not this folder).
  const std::string rootPath = root.path();
  const std::optional<FolderIdentity> rootIdentity = identityOf(rootPath);
  const LibraryWalk walk = LibraryWalk::walk(root, folders, stop);
  const std::size_t indexed = engine.fileCount();
  if (std::find(walk.failed.begin(), walk.failed.end(), std::string()) != walk.failed.end()) throw Offline();
  // An empty or missing folder never wipes the index.
  if (!folders && walk.entries.empty() && indexed > 0) throw Offline();

  LibraryScanPlan plan = engine.plan(walk, force);
  Summary summary;
  summary.moved = static_cast<std::int64_t>(plan.moved.size());
  summary.removed = static_cast<std::int64_t>(plan.gone.size());
  engine.commit({}, std::move(plan.moved), std::move(plan.gone));
  Progress current{Progress::Phase::reading, 0, static_cast<std::int64_t>(plan.read.size())};
  report(current);
  if (plan.read.empty()) {
    if (stop.stop_requested()) throw CancellationError();
    return summary;
  }

  const std::vector<LibraryWalk::Entry>& entries = plan.read;
  ReadPool pool(std::min<std::size_t>(static_cast<std::size_t>(std::max(concurrency, 1)), entries.size()),
                [&](std::size_t index) {
                  const LibraryWalk::Entry& entry = entries[index];
                  const URL url = root.appendingPathComponent(entry.path);
                  std::optional<TrackTags> tags;
                  try {
                    tags = reader(url);
                  } catch (const std::exception& e) {
                    // A reader that fails counts as one that could not read the tags.
                    logWarning("Library scan: reading {} failed: {}", url.displayText(), e.what());
                  }
                  Read read;
                  if (stop.stop_requested()) return read;  // skipped
                  struct stat info{};
                  if (tags || ::stat(url.path().c_str(), &info) == 0) {
                    read.kind = Read::Kind::file;
                    read.file = LibraryFile{0, entry.path, entry.size, entry.modified, 1, std::move(tags)};
                  } else if (!rootIdentity || identityOf(rootPath) != rootIdentity) {
                    read.kind = Read::Kind::rootGone;
                  }
                  return read;
                });

  // A batch goes to the engine while the reads go on; at most one batch is being committed. Its
  // count enters the summary, and its progress is reported, once the engine has written it.
  std::vector<LibraryFile> pending;
  std::future<void> committing;
  std::int64_t committingCount = 0;
  Nanoseconds lastFlush = Clock::monotonicNow();
  const auto finishCommit = [&] {
    if (!committing.valid()) return;
    std::future<void> done = std::move(committing);
    done.get();  // a store failure ends the scan here
    summary.read += committingCount;
    current.done += committingCount;
    report(current);
  };
  const auto flush = [&] {
    finishCommit();
    committingCount = static_cast<std::int64_t>(pending.size());
    committing = engine.submitRequest([batch = std::move(pending)](LibraryEngine::State& state) mutable {
      state.commit(std::move(batch), {}, {});
    });
    pending.clear();
    lastFlush = Clock::monotonicNow();
  };

  std::size_t next = 0;
  for (; next < entries.size() && next < static_cast<std::size_t>(std::max(concurrency, 1)); ++next) pool.start(next);
  try {
    while (pool.busy()) {
      Read read = pool.next();
      if (read.kind == Read::Kind::file) {
        pending.push_back(std::move(read.file));
      } else if (read.kind == Read::Kind::rootGone) {
        pool.drain();
        if (!pending.empty()) flush();
        finishCommit();
        throw Offline();
      }
      if (stop.stop_requested()) {
        pool.drain();
        break;
      }
      // The flush is decided before the next read starts, so the batch holds exactly the results
      // received by now (the next read's time does not count towards it).
      const bool due = pending.size() >= batchSize ||
                       (!pending.empty() && Clock::monotonicNow() - lastFlush > flushInterval);
      if (next < entries.size()) pool.start(next++);
      if (due) flush();
    }
  } catch (...) {
    pool.drain();
    // A batch still being written is waited for (it must not outlive the scan); its failure, if
    // any, gives way to the one already under way.
    if (committing.valid()) committing.wait();
    throw;
  }
  if (!pending.empty()) flush();
  finishCommit();
  if (stop.stop_requested()) throw CancellationError();
  return summary;
}

namespace {

struct ScanAwaiter {
  std::function<LibraryScanner::Summary()> body;
  std::optional<LibraryScanner::Summary> result;
  std::exception_ptr error;

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> awaiting) {
    MainQueue* queue = &MainQueue::shared();
    // The thread holds a background token of its own from before it starts until it has posted
    // the resumption, so a test's main loop waits for it.
    auto token = std::make_shared<MainQueue::BackgroundToken>(queue->beginBackground());
    std::thread([this, queue, awaiting, token] {
      try {
        result = body();
      } catch (...) {
        error = std::current_exception();
      }
      // The work ends on the main queue, before the resumption: once posted, this thread touches
      // the queue no more, so a queue released right after the resumption is never reached.
      queue->post([awaiting, token] {
        token->end();
        awaiting.resume();
      });
    }).detach();
  }
  LibraryScanner::Summary await_resume() {
    if (error) std::rethrow_exception(error);
    return *result;
  }
};

}  // namespace

Task<LibraryScanner::Summary> LibraryScanner::run(URL root, std::optional<std::vector<std::string>> folders, bool force,
                                                  std::shared_ptr<LibraryEngine> engine, Reader reader, int concurrency,
                                                  ProgressHandler progress, std::stop_token stop) {
  // A named awaiter: GCC 12 destroys temporaries inside a co_await expression twice.
  ScanAwaiter awaiter{[=]() { return scan(root, folders, force, *engine, reader, concurrency, progress, stop); }, {}, {}};
  Summary summary = co_await awaiter;
  co_return summary;
}

}  // namespace ondrel
