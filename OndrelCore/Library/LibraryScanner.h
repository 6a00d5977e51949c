// A scan brings the index up to date with the library folder, or with some of its folders: it
// walks the folder, lets the engine plan, commits moves and removals at once, reads the tags of
// every new or changed file with several reads in flight, and commits the results in batches (200
// records, or whatever arrived when a result comes more than 0.25 s after the last batch), so the
// library fills up while it runs. A folder that vanishes ends it with Offline; a stop request ends
// it with CancellationError after what was read has been committed.
//
// Threads: scan() runs on the calling thread (a background thread of its own, never the main
// thread) and blocks until the scan ends. Tag reads run on a pool of `concurrency` threads that the
// scan starts and joins; only the scan's own thread handles their results, calls `progress` (and
// waits for it) and enters the engine. The reader must be safe to call from several threads. The
// scan counts as the main queue's background work while it runs. run() starts it from the main
// thread on a thread of its own and resumes the awaiting task with its result.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "OndrelCore/Library/LibraryEngine.h"
#include "OndrelCore/Tracks/TrackTags.h"
#include "Platform/Foundation/Task.h"
#include "Platform/Foundation/URL.h"

namespace ondrel {

class LibraryScanner {
 public:
  LibraryScanner() = delete;

  struct Progress {
    enum class Phase { walking, reading };
    Phase phase = Phase::walking;
    std::int64_t done = 0;   // files read and committed so far
    std::int64_t total = 0;  // files the reading phase has to read
    friend bool operator==(const Progress&, const Progress&) = default;
  };

  struct Summary {
    std::int64_t read = 0;     // files committed by the reading phase (with or without tags)
    std::int64_t moved = 0;    // files recognised as moved
    std::int64_t removed = 0;  // records removed because their files are gone
    friend bool operator==(const Summary&, const Summary&) = default;
  };

  // The library folder is out of reach.
  class Offline : public std::exception {
   public:
    const char* what() const noexcept override { return "the library folder is offline"; }
  };

  // Reads one file's tags; none when they cannot be read. Called from several threads at once.
  using Reader = std::function<std::optional<TrackTags>(const URL&)>;
  // Called on the scan's thread; the scan waits for it to return.
  using ProgressHandler = std::function<void(const Progress&)>;

  // The application's reader: TrackTags::read without artwork, with the duration.
  static std::optional<TrackTags> defaultReader(const URL& url);

  // Scans `root` (the folder of an online LibraryRoot): all of it, or the given relative folders.
  // `force` also re-reads unchanged files whose tags could not be read. Throws CancellationError
  // (stop requested), Offline, or the engine's commit failure (earlier commits stay).
  static Summary scan(const URL& root, const std::optional<std::vector<std::string>>& folders, bool force,
                      LibraryEngine& engine, const Reader& reader, int concurrency, const ProgressHandler& progress,
                      std::stop_token stop = {});

  // scan() on a thread of its own, awaited from a task on the main queue. Main thread; never blocks.
  static Task<Summary> run(URL root, std::optional<std::vector<std::string>> folders, bool force,
                           std::shared_ptr<LibraryEngine> engine, Reader reader, int concurrency,
                           ProgressHandler progress, std::stop_token stop);
};

}  // namespace ondrel
