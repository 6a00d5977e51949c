// Helpers of the library root, walk, engine and scan tests: files made in a temporary folder with
// chosen sizes and times, and a fake tag reader that counts its calls and reads in flight.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "OndrelCore/Library/LibraryWalk.h"
#include "OndrelCore/Tracks/TrackTags.h"
#include "Platform/Foundation/URL.h"

namespace ondrel::testing {

namespace fs = std::filesystem;

// Writes `bytes` to the file (making its folders) and, when given, sets its modification time.
inline void writeFile(const fs::path& path, const std::string& bytes, std::optional<double> modified = std::nullopt) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
  if (modified) {
    timespec times[2];
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(*modified);
    times[1].tv_nsec = static_cast<long>((*modified - static_cast<double>(times[1].tv_sec)) * 1e9 + 0.5);
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
  }
}

inline struct stat statOf(const fs::path& path) {
  struct stat info{};
  ::stat(path.c_str(), &info);
  return info;
}

inline URL folderURL(const fs::path& path) { return URL::fileURL(path.string() + "/"); }

// The walk's paths, sorted, after checking that none is empty.
inline std::set<std::string> pathsOf(const LibraryWalk& walk) {
  std::set<std::string> paths;
  for (const LibraryWalk::Entry& entry : walk.entries) {
    if (entry.path.empty()) throw std::logic_error("the walk listed an empty path");
    if (!paths.insert(entry.path).second) throw std::logic_error("the walk listed a path twice: " + entry.path);
  }
  return paths;
}

// A reader that counts calls and reads in flight; `hold` (when set) makes every read wait until
// release() is called; `tags` decides what a path gives (default: a title of the file name).
class FakeReader {
 public:
  std::function<std::optional<TrackTags>(const URL&)> tags = [](const URL& url) {
    TrackTags t;
    t.title = url.lastPathComponent();
    return std::optional<TrackTags>(t);
  };
  // Runs inside each read, after it counted itself in flight (before the tags are made).
  std::function<void(const URL&)> during;

  std::optional<TrackTags> operator()(const URL& url) {
    {
      std::lock_guard lock(mutex_);
      order_.push_back(url.path());
      ++calls_;
      ++inFlight_;
      maxInFlight_ = std::max(maxInFlight_, inFlight_);
      changed_.notify_all();
    }
    if (during) during(url);
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return !held_; });
    }
    std::optional<TrackTags> result = tags(url);
    std::lock_guard lock(mutex_);
    --inFlight_;
    changed_.notify_all();
    return result;
  }
  // A reader function sharing this fake (the scan copies its reader).
  std::function<std::optional<TrackTags>(const URL&)> function() {
    return [this](const URL& url) { return (*this)(url); };
  }

  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  // Waits (with a deadline) until at least `count` reads have started.
  bool waitForCalls(int count, double seconds = 20) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return calls_ >= count; });
  }
  int calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  int maxInFlight() {
    std::lock_guard lock(mutex_);
    return maxInFlight_;
  }
  std::vector<std::string> order() {
    std::lock_guard lock(mutex_);
    return order_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  int calls_ = 0, inFlight_ = 0, maxInFlight_ = 0;
  std::vector<std::string> order_;
};

}  // namespace ondrel::testing
