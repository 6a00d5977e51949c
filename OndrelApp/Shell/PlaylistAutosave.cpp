#include "OndrelApp/Shell/PlaylistAutosave.h"

#include <exception>

#include "OndrelCore/Playlist/PlaylistFile.h"
#include "Platform/Foundation/AtomicFile.h"
#include "Platform/Foundation/Log.h"

namespace ondrel {

PlaylistAutosave::PlaylistAutosave(std::filesystem::path file, std::function<std::vector<PlaylistItem>()> items)
    : file_(std::move(file)), items_(std::move(items)) {}

PlaylistAutosave::~PlaylistAutosave() {
  std::unique_lock lock(mutex_);
  closed_ = true;
  queued_.reset();
  idle_.wait(lock, [&] { return !writing_; });
}

void PlaylistAutosave::schedule() {
  pending_ = MainQueue::shared().after(delay, [this] { writeNow(); });
}

void PlaylistAutosave::writeNow() {
  pending_.cancel();
  std::vector<PlaylistItem> copy = items_();
  bool start = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    queued_ = std::move(copy);
    start = !writing_;
    if (start) writing_ = true;
  }
  if (start) MainQueue::shared().background([this] { runWriter(); });
}

void PlaylistAutosave::runWriter() {
  for (;;) {
    std::vector<PlaylistItem> items;
    {
      std::lock_guard lock(mutex_);
      if (!queued_) {
        writing_ = false;
        idle_.notify_all();
        return;
      }
      items = std::move(*queued_);
      queued_.reset();
    }
    try {
      write(file_, items);
    } catch (const std::exception& error) {
      logError("Playlist not saved: {}", error.what());
    }
    std::lock_guard lock(mutex_);
    ++writes_;
  }
}

void PlaylistAutosave::finish() {
  pending_.cancel();
  {
    std::unique_lock lock(mutex_);
    closed_ = true;
    queued_.reset();
    idle_.wait(lock, [&] { return !writing_; });
  }
  try {
    write(file_, items_());
  } catch (const std::exception& error) {
    logError("Playlist not saved: {}", error.what());
  }
  std::lock_guard lock(mutex_);
  ++writes_;
}

std::uint64_t PlaylistAutosave::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

void PlaylistAutosave::write(const std::filesystem::path& file, const std::vector<PlaylistItem>& items) {
  writeFileAtomically(file, PlaylistFile::m3u(items));
}

}  // namespace ondrel
