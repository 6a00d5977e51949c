// The autosaved playlist: "playlist.m3u8" in the support folder, written 2 s after the last of a
// burst of playlist changes and once more at termination. The items are copied on the main thread;
// one serial writer off the main thread turns each copy into extended M3U text (PlaylistFile::m3u)
// and writes it atomically, in the order the copies were taken. A failed write keeps the old file
// and logs a line.
//
// Threads: schedule(), writeNow() and finish() on the main thread; the writer runs as background
// work of the main queue, one job at a time. finish() waits for a write in flight, then writes the
// final items on the calling thread, so the file always ends up holding the last playlist.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "OndrelCore/Playlist/PlaylistItem.h"
#include "Platform/Foundation/MainQueue.h"

namespace ondrel {

class PlaylistAutosave {
 public:
  static constexpr double delay = 2.0;

  // `items` gives the playlist's items when a save is due (main thread).
  PlaylistAutosave(std::filesystem::path file, std::function<std::vector<PlaylistItem>()> items);
  // Waits for a write in flight (none is started afterwards).
  ~PlaylistAutosave();
  PlaylistAutosave(const PlaylistAutosave&) = delete;
  PlaylistAutosave& operator=(const PlaylistAutosave&) = delete;

  const std::filesystem::path& file() const noexcept { return file_; }

  // Cancels the pending save and schedules one `delay` seconds from now.
  void schedule();
  // Copies the items now and hands them to the writer.
  void writeNow();
  // Cancels the pending save, waits for the writer and writes the items on this thread.
  void finish();

  // Completed writes (successful or not), for tests and benchmarks.
  std::uint64_t writes() const;

  // Extended M3U text written atomically; throws std::system_error. Any thread.
  static void write(const std::filesystem::path& file, const std::vector<PlaylistItem>& items);

 private:
  void runWriter();

  std::filesystem::path file_;
  std::function<std::vector<PlaylistItem>()> items_;
  ScopedTimer pending_;

  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::optional<std::vector<PlaylistItem>> queued_;  // guarded by mutex_; the latest copy not yet taken
  bool writing_ = false;                             // guarded by mutex_; a writer job runs
  bool closed_ = false;                              // guarded by mutex_; finish() ran
  std::uint64_t writes_ = 0;                         // guarded by mutex_
};

}  // namespace ondrel
