// The autosaved playlist: "playlist.m3u8" in the support folder, written 2 s after the last of a
// burst of playlist changes and once more at termination. The rows are copied on the main thread,
// in steps of a few milliseconds each (a playlist of 100,000 rows would otherwise hold the main
// thread for a noticeable time); one serial writer off the main thread turns each finished copy
// into extended M3U text (PlaylistFile::m3u) and writes it atomically, in the order the copies
// were finished. A failed write keeps the old file and logs a line; onWrite hears of every write.
//
// A copy is one moment's playlist: every change of the rows is followed by schedule() or
// writeNow() in the same main-queue job (the delegate's playback observer does this), which drops
// a copy in progress. A change the copy sees without that (the row count or the last copied row
// differs) starts the copy again.
//
// Threads: schedule(), writeNow() and finish() on the main thread; the copy's steps run as
// main-queue jobs; the writer runs as background work of the main queue, one job at a time.
// finish() waits for a write in flight, then writes the final rows on the calling thread, so the
// file always ends up holding the last playlist.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "OndrelCore/Playlist/PlaylistItem.h"
#include "Platform/Foundation/MainQueue.h"

namespace ondrel {

class PlaylistAutosave {
 public:
  static constexpr double delay = 2.0;
  // The main thread's time for one step of the copy; each step copies at least minimumStepRows.
  static constexpr double defaultStepSeconds = 0.002;
  static constexpr std::size_t minimumStepRows = 128;

  // `items` gives the playlist's rows, read on the main thread while a copy is taken.
  PlaylistAutosave(std::filesystem::path file, std::function<const std::vector<PlaylistItem>&()> items,
                   double stepSeconds = defaultStepSeconds);
  // Waits for a write in flight (none is started afterwards).
  ~PlaylistAutosave();
  PlaylistAutosave(const PlaylistAutosave&) = delete;
  PlaylistAutosave& operator=(const PlaylistAutosave&) = delete;

  const std::filesystem::path& file() const noexcept { return file_; }

  // Called on the main thread after each write with none, or the failed write's error text. Set
  // before the first save.
  std::function<void(const std::optional<std::string>& error)> onWrite;

  // Drops a pending save or copy in progress and schedules a save `delay` seconds from now.
  void schedule();
  // Drops a pending save or copy in progress and starts copying the rows now; the writer gets
  // them when the copy is complete.
  void writeNow();
  // Drops a pending save or copy, waits for the writer and writes the rows on this thread.
  void finish();

  // Completed writes (successful or not), for tests and benchmarks.
  std::uint64_t writes() const;

  // Extended M3U text written atomically; throws std::system_error. Any thread.
  static void write(const std::filesystem::path& file, const std::vector<PlaylistItem>& items);

 private:
  // One step of the copy (a main-queue job); hands the copy to the writer when it is complete.
  void copyStep();
  // Drops the copy in progress; its rows are freed off the main thread.
  void dropCopy();
  void runWriter();
  // Writes the rows and reports the outcome (logged when it failed). Any thread.
  std::optional<std::string> writeLogged(const std::vector<PlaylistItem>& items);

  std::filesystem::path file_;
  std::function<const std::vector<PlaylistItem>&()> items_;
  double stepSeconds_;
  ScopedTimer pending_;  // the debounced save, or the copy's next step

  // Main thread only: the copy in progress and the row count it was started for.
  std::vector<PlaylistItem> copy_;
  std::size_t copyTotal_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::optional<std::vector<PlaylistItem>> queued_;  // guarded by mutex_; the latest copy not yet taken
  bool writing_ = false;                             // guarded by mutex_; a writer job runs
  bool closed_ = false;                              // guarded by mutex_; finish() ran
  std::uint64_t writes_ = 0;                         // guarded by mutex_
};

}  // namespace ondrel
