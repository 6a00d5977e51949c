/*
 * Saves the playlist in two stages that meet at queued_. On the main thread a timer or a direct
 * call starts a copy, which grows in copy_ over one or more main-queue jobs and then moves into
 * queued_ under mutex_. A single background writer takes copies from queued_ until none is left.
 * The flags writing_ and closed_, under the same mutex, keep a second writer from starting and
 * keep new copies out after shutdown.
 */
#include "OndrelApp/Shell/PlaylistAutosave.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>

#include "OndrelCore/Playlist/PlaylistFile.h"
#include "Platform/Foundation/AtomicFile.h"
#include "Platform/Foundation/Log.h"

namespace ondrel {

PlaylistAutosave::PlaylistAutosave(std::filesystem::path file,
                                   std::function<const std::vector<PlaylistItem>&()> items, double stepSeconds)
    : file_(std::move(file)), items_(std::move(items)), stepSeconds_(stepSeconds) {}

// The writer job holds a bare pointer to this object, so destruction blocks until writing_ is
// false. A copy still in queued_ is discarded, not written.
PlaylistAutosave::~PlaylistAutosave() {
  pending_.cancel();
  std::unique_lock lock(mutex_);
  closed_ = true;
  queued_.reset();
  idle_.wait(lock, [&] { return !writing_; });
}

void PlaylistAutosave::schedule() {
  dropCopy();
  pending_ = MainQueue::shared().after(delay, [this] { writeNow(); });
}

void PlaylistAutosave::writeNow() {
  dropCopy();
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
  }
  copyTotal_ = items_().size();
  copy_.reserve(copyTotal_);
  copyStep();
}

void PlaylistAutosave::dropCopy() {
  pending_.cancel();
  copyTotal_ = 0;
  if (copy_.empty()) {
    copy_.clear();
    return;
  }
  // Freeing a large copy's strings takes as long as making them: a worker does it.
  auto dropped = std::make_shared<std::vector<PlaylistItem>>(std::move(copy_));
  copy_ = {};
  MainQueue::shared().background([dropped]() mutable { dropped.reset(); });
}

void PlaylistAutosave::copyStep() {
  const std::vector<PlaylistItem>& rows = items_();
  // A change that was not announced: the copy starts again from this moment's rows.
  if (rows.size() != copyTotal_ || (!copy_.empty() && !(copy_.back().id() == rows[copy_.size() - 1].id()))) {
    dropCopy();
    copyTotal_ = rows.size();
    copy_.reserve(copyTotal_);
  }
  // The budget is the main thread's real time, so the real clock measures it.
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(stepSeconds_);
  // With 300 rows the chunks end at 128, 256 and 300. The clock is read only after a chunk, so
  // even a spent budget lets the copy move forward. An empty playlist skips the loop and is still
  // queued.
  while (copy_.size() < copyTotal_) {
    const std::size_t end = std::min(copyTotal_, copy_.size() + minimumStepRows);
    copy_.insert(copy_.end(), rows.begin() + static_cast<std::ptrdiff_t>(copy_.size()),
                 rows.begin() + static_cast<std::ptrdiff_t>(end));
    if (copy_.size() < copyTotal_ && std::chrono::steady_clock::now() >= until) {
      pending_ = MainQueue::shared().after(0, [this] { copyStep(); });
      return;
    }
  }
  bool start = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    // A copy the writer has not taken yet is replaced, so only the newest one waits.
    queued_ = std::move(copy_);
    start = !writing_;
    if (start) writing_ = true;
  }
  copy_ = {};
  copyTotal_ = 0;
  if (start) MainQueue::shared().background([this] { runWriter(); });
}

void PlaylistAutosave::runWriter() {
  for (;;) {
    std::vector<PlaylistItem> items;
    {
      std::lock_guard lock(mutex_);
      if (!queued_) {
        // Finding queued_ empty and clearing writing_ happen under one lock, so a copy queued just
        // afterwards starts a new writer instead of being stranded.
        writing_ = false;
        idle_.notify_all();
        return;
      }
      items = std::move(*queued_);
      queued_.reset();
    }
    std::optional<std::string> error = writeLogged(items);
    if (onWrite) {
      // The callback is copied: the post may run after the autosave is gone.
      MainQueue::shared().post([report = onWrite, error = std::move(error)] { report(error); });
    }
    std::lock_guard lock(mutex_);
    ++writes_;
  }
}

std::optional<std::string> PlaylistAutosave::writeLogged(const std::vector<PlaylistItem>& items) {
  try {
    write(file_, items);
    return std::nullopt;
  } catch (const std::exception& error) {
    logError("Playlist not saved: {}", error.what());
    return std::string(error.what());
  }
}

void PlaylistAutosave::finish() {
  dropCopy();
  {
    std::unique_lock lock(mutex_);
    closed_ = true;
    // The queued copy is dropped because the current rows are written below, once the writer is
    // idle and can no longer overwrite them.
    queued_.reset();
    idle_.wait(lock, [&] { return !writing_; });
  }
  // The rows themselves: the playlist does not change while this runs.
  const std::optional<std::string> error = writeLogged(items_());
  if (onWrite) onWrite(error);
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
