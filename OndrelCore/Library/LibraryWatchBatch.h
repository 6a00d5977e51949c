// The batching and filtering half of the folder watcher, free of any system call: events go in
// with the time they were seen, and a batch comes out `latency` seconds after its first relevant
// event. Tests drive it on virtual time with events of their own.
//
// Filtering: a path with a piece that begins with "." is hidden and left out; a folder event
// names its parent folder whatever happened to it; a file event names its parent folder only when
// its extension, lower-cased, is an audio extension. Lost events, a change of the watched folder
// itself and a watch refused after the start make the whole batch `everything`, dropping the
// folders gathered before.
//
// Not thread-safe: one thread owns it (the watcher's own thread). Never throws except
// std::bad_alloc.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace ondrel {

// What one batch of file-system events tells the library.
struct LibraryWatchChange {
  enum class Kind { folders, everything };
  Kind kind = Kind::folders;
  // With `folders`: paths of the folders where something relevant changed, relative to the
  // watched folder, without a leading or trailing "/"; "" is the watched folder itself.
  std::set<std::string> paths;

  static LibraryWatchChange folders(std::set<std::string> paths) {
    return {Kind::folders, std::move(paths)};
  }
  static LibraryWatchChange everything() { return {Kind::everything, {}}; }
  friend bool operator==(const LibraryWatchChange&, const LibraryWatchChange&) = default;
};

class LibraryWatchBatch {
 public:
  enum class Kind {
    item,         // something happened to `path`
    lost,         // the kernel dropped events
    rootChanged,  // the watched folder was deleted, moved or unmounted, or a parent of it changed
    refused,      // a watch could not be added after the start
  };
  struct Event {
    Kind kind = Kind::item;
    std::string path;       // relative to the watched folder (with `item`)
    bool isFolder = false;  // the item is a folder
  };

  explicit LibraryWatchBatch(double latency) noexcept : latency_(latency) {}

  // Adds one event seen at `now` (seconds on any one clock).
  void add(const Event& event, double now);
  // When the gathering batch is due; none while nothing relevant waits.
  std::optional<double> due() const noexcept { return due_; }
  // The batch, when it is due at `now`; it is then emptied. None when nothing is due.
  std::optional<LibraryWatchChange> takeDue(double now);

  // The folder an item event names, or none when the event does not matter to the library.
  static std::optional<std::string> folderOf(std::string_view path, bool isFolder);

 private:
  double latency_;
  std::optional<double> due_;
  bool everything_ = false;
  std::set<std::string> folders_;
};

}  // namespace ondrel
