// The library's index: the store on disk and, in memory, a table of every indexed file keyed by its
// relative path. Opens the store (rebuilding a damaged database), switches it to a new folder,
// turns a walk into a plan of what to read, what moved and what is gone, and commits changes to the
// store first and then to the table.
//
// Threads: the engine is one worker thread of its own. Requests run there one at a time, in the
// order they were submitted, so the store (which has no locks) and the table are touched by one
// request at a time. Two ways in:
//   - call(fn) and the named operations: the calling thread waits (the scan's thread, tests);
//     never from the engine's own thread;
//   - request(fn): a task on the main queue awaits it (co_await) and never blocks.
// Work on the engine's thread counts as the main queue's background work (MainQueue::
// BackgroundToken), so TestMainQueue::runUntilIdle waits for it. Requests throw what the store
// throws (SQLiteDatabase::Failure); the failure travels to the waiting caller.
#pragma once

#include <condition_variable>
#include <coroutine>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "OndrelCore/Library/LibraryFile.h"
#include "OndrelCore/Library/LibraryStore.h"
#include "OndrelCore/Library/LibraryWalk.h"
#include "Platform/Foundation/MainQueue.h"
#include "Platform/Foundation/Task.h"
#include "Platform/Foundation/URL.h"

namespace ondrel {

// The result of planning a walk.
struct LibraryScanPlan {
  std::vector<LibraryWalk::Entry> read;                      // files to read, in walk order
  std::vector<std::pair<LibraryFile, std::string>> moved;    // (record as indexed, new path)
  std::vector<LibraryFile> gone;                             // indexed files no longer there
};

class LibraryEngine {
 public:
  using FileTable = std::unordered_map<std::string, LibraryFile>;
  using Moves = std::vector<std::pair<LibraryFile, std::string>>;

  // What makes two files one across a move: the name (last non-empty path component), the size
  // and the modification time (compared exactly; 0.0 and -0.0 hash alike).
  struct MoveKey {
    std::string name;
    std::int64_t size = 0;
    double modified = 0;
    bool operator==(const MoveKey&) const = default;
    static MoveKey of(const std::string& path, std::int64_t size, double modified);
    struct Hash {
      std::size_t operator()(const MoveKey& key) const noexcept;
    };
  };

  // The store and the table as a request sees them, on the engine's thread. Not thread-safe: only
  // requests touch it.
  class State {
   public:
    LibraryStore& store() noexcept { return *store_; }
    const FileTable& files() const noexcept { return files_; }
    // Stores the new folder; the table is emptied unless the stored source had the same path.
    void setSource(const LibraryStore::Source& source);
    // The plan of a walk; changes nothing, cannot fail.
    LibraryScanPlan plan(const LibraryWalk& walk, bool force) const;
    // Writes saved files, moves and removals in one store transaction, then updates the table. With
    // no current source and something to write, throws SQLiteDatabase::Failure(-1, "no source").
    // On any failure the table is unchanged.
    void commit(std::vector<LibraryFile> saved, const Moves& moved, const std::vector<LibraryFile>& gone);

   private:
    friend class LibraryEngine;
    std::unique_ptr<LibraryStore> store_;
    FileTable files_;
  };

  // Opens the store at the URL and fills the table; blocks until done. A damaged database (found
  // while opening or reading its rows) is deleted and made anew, empty. Throws the store's failure
  // or the file system's. `busyTimeout` (ms) is passed to the store.
  explicit LibraryEngine(const URL& url, int busyTimeout = LibraryStore::defaultBusyTimeout);
  // Runs the requests already submitted, then stops the worker. Not from the engine's thread.
  ~LibraryEngine();
  LibraryEngine(const LibraryEngine&) = delete;
  LibraryEngine& operator=(const LibraryEngine&) = delete;

  // Opens an engine without blocking the main thread (the opening runs on a worker of the main
  // queue's pool). Main thread.
  static Task<std::shared_ptr<LibraryEngine>> open(URL url, int busyTimeout = LibraryStore::defaultBusyTimeout);

  // Runs fn(State&) as one request and waits for its result (or rethrows what it threw). Any
  // thread but the engine's own (std::logic_error there) and, by convention, the main thread.
  template <typename F>
  std::invoke_result_t<F&, State&> call(F fn);

  // Queues fn(State&) as one request and returns at once; the future gives its result or failure
  // (waiting on it from the engine's own thread never ends). Any thread.
  template <typename F>
  std::future<std::invoke_result_t<F&, State&>> submitRequest(F fn);

  // Runs fn(State&) as one request; the awaiting task resumes on the main queue with its result.
  // Main thread; never blocks.
  template <typename F>
  auto request(F fn);

  // The requests a scan and the facade make, waiting for them.
  void setSource(const LibraryStore::Source& source);
  LibraryScanPlan plan(const LibraryWalk& walk, bool force);
  void commit(std::vector<LibraryFile> saved, Moves moved = {}, std::vector<LibraryFile> gone = {});
  std::size_t fileCount();
  std::optional<LibraryStore::Source> source();
  void updateSource(const LibraryStore::Source& source);
  // A copy of the table's records, in no particular order.
  std::vector<LibraryFile> snapshot();

 private:
  template <typename F>
  class RequestAwaiter;

  // A background token of the shared main queue that counts one queued job.
  using Token = std::shared_ptr<MainQueue::BackgroundToken>;
  // Queues a job for the worker with the token that counts it. The job ends the token as its last
  // touch of the queue: before a waiter can see its result, or inside the closure it posts; a
  // waiter may release the queue as soon as it has the result. A token the job leaves open ends
  // when the job is dropped.
  void submit(std::function<void(const Token&)> job);
  void work();
  void openStore(const URL& url, int busyTimeout);

  State state_;  // touched only on the worker thread
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;  // guarded by mutex_
  bool stopping_ = false;                   // guarded by mutex_
  std::thread worker_;
};

template <typename F>
std::future<std::invoke_result_t<F&, LibraryEngine::State&>> LibraryEngine::submitRequest(F fn) {
  using R = std::invoke_result_t<F&, State&>;
  // The job owns the task, so nothing of the caller's frame is touched once the result is ready.
  auto promise = std::make_shared<std::promise<R>>();
  std::future<R> result = promise->get_future();
  // The job owns the promise, so nothing of the caller's frame is touched once the result is ready.
  submit([this, promise, fn = std::move(fn)](const Token& token) mutable {
    try {
      if constexpr (std::is_void_v<R>) {
        fn(state_);
        token->end();
        promise->set_value();
      } else {
        R value = fn(state_);
        token->end();
        promise->set_value(std::move(value));
      }
    } catch (...) {
      token->end();
      promise->set_exception(std::current_exception());
    }
  });
  return result;
}

template <typename F>
std::invoke_result_t<F&, LibraryEngine::State&> LibraryEngine::call(F fn) {
  if (std::this_thread::get_id() == worker_.get_id())
    throw std::logic_error("LibraryEngine::call from the engine's own thread");
  return submitRequest(std::move(fn)).get();
}

template <typename F>
class LibraryEngine::RequestAwaiter {
 public:
  using Result = std::invoke_result_t<F&, State&>;
  RequestAwaiter(LibraryEngine& engine, F fn) : engine_(engine), fn_(std::move(fn)) {}

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> awaiting) {
    MainQueue* queue = &MainQueue::shared();
    // The awaiter lives in the suspended coroutine's frame until it resumes.
    engine_.submit([this, queue, awaiting](const Token& token) {
      try {
        if constexpr (std::is_void_v<Result>) fn_(engine_.state_);
        else value_.emplace(fn_(engine_.state_));
      } catch (...) {
        error_ = std::current_exception();
      }
      // The work ends on the main queue, before the resumption: once posted, this thread touches
      // the queue no more.
      queue->post([awaiting, token] {
        token->end();
        awaiting.resume();
      });
    });
  }
  Result await_resume() {
    if (error_) std::rethrow_exception(error_);
    if constexpr (!std::is_void_v<Result>) return std::move(*value_);
  }

 private:
  struct Empty {};
  LibraryEngine& engine_;
  F fn_;
  std::conditional_t<std::is_void_v<Result>, std::optional<Empty>, std::optional<Result>> value_;
  std::exception_ptr error_;
};

template <typename F>
auto LibraryEngine::request(F fn) {
  return RequestAwaiter<F>(*this, std::move(fn));
}

}  // namespace ondrel
