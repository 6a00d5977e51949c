// The folder watcher: tells the library which of its folders changed on disk, so that only those
// are scanned again.
//
// One inotify instance and one thread of its own ("library watcher", nice 10). Every non-hidden
// folder of the tree is watched (links to folders are not followed); folders created or moved in
// get watches for their whole subtree, folders moved within the tree keep theirs under the new
// path, folders moved out lose theirs. Each ancestor of the watched folder is watched for the one
// name that leads to it, so a rename or removal of the folder or of any parent reads as
// `everything`. Lost events (queue overflow) read as `everything` and make the thread walk the
// tree again for the watches it missed; a watch refused after the start reads as `everything`.
// Events are batched and filtered by LibraryWatchBatch on the monotonic clock.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "OndrelCore/Library/LibraryWatchBatch.h"

namespace ondrel {

class LibraryWatcher {
 public:
  using Change = LibraryWatchChange;
  // Called on the watcher's thread, never on the main thread, once per batch.
  using OnChange = std::function<void(const Change&)>;

  // Starts watching the folder at `root` (a path; links and ".." are resolved). None when inotify
  // or a watch of the starting tree cannot be had (for example at the user's watch limit); the
  // reason is logged. Blocks while it walks the tree's folders. Any thread; throws only
  // std::bad_alloc.
  static std::unique_ptr<LibraryWatcher> make(const std::string& root, double latency, OnChange onChange);

  // Stops the thread and closes the watches: nothing is reported after it returns. Idempotent;
  // blocks until the thread has ended (a batch being handed over completes first). Any thread
  // but the watcher's own (from there it only asks the thread to end).
  void stop() noexcept;
  ~LibraryWatcher();
  LibraryWatcher(const LibraryWatcher&) = delete;
  LibraryWatcher& operator=(const LibraryWatcher&) = delete;

  struct State;

 private:
  explicit LibraryWatcher(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace ondrel
