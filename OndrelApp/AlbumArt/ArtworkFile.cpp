/*
 * Keeps a cover file on disk in step with the album art. Each change calls update() on the main
 * thread, which hands copies to the worker; the worker keeps or writes the file and posts to
 * finish(), the one place that changes current_ and trackURL_. Until then path() goes on answering
 * for the track applied before.
 */
#include "OndrelApp/AlbumArt/ArtworkFile.h"

#include <system_error>

#include "OndrelApp/AlbumArt/AlbumArt.h"
#include "OndrelCore/Pictures/PictureExtension.h"
#include "Platform/Foundation/AtomicFile.h"
#include "Platform/Foundation/Folders.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/MainQueue.h"
#include "Platform/Foundation/SerialWorker.h"
#include "Platform/Foundation/UUID.h"

namespace ondrel {

std::shared_ptr<ArtworkFile> ArtworkFile::make(std::shared_ptr<AlbumArt> albumArt, std::filesystem::path folder,
                                               std::shared_ptr<SerialWorker> io) {
  if (!io) io = std::make_shared<SerialWorker>("Ondrel.artwork");
  std::shared_ptr<ArtworkFile> file(new ArtworkFile(std::move(albumArt), std::move(folder), std::move(io)));
  file->wire();
  return file;
}

ArtworkFile::ArtworkFile(std::shared_ptr<AlbumArt> albumArt, std::filesystem::path folder,
                         std::shared_ptr<SerialWorker> io)
    : albumArt_(std::move(albumArt)), folder_(std::move(folder)), io_(std::move(io)) {}

void ArtworkFile::wire() {
  // What an earlier run left goes before anything is written: the same worker, in order.
  io_->post([folder = folder_] {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  });
  std::weak_ptr<ArtworkFile> weak = weak_from_this();
  // A plain pointer, because the album art stores this observer and a shared_ptr would make it own
  // itself. The locked self holds albumArt_ while the pointer is used.
  AlbumArt* art = albumArt_.get();
  albumArt_->addObserver([weak, art] {
    auto self = weak.lock();
    if (!self) return;
    // Bytes that do not decode count as no cover.
    self->update(art->image().isNull() ? std::nullopt : art->data(), art->trackURL());
  });
}

std::optional<std::string> ArtworkFile::path(const std::optional<URL>& track) const {
  if (!track || track != trackURL_ || !current_) return std::nullopt;
  return current_->path;
}

void ArtworkFile::update(std::optional<std::string> data, std::optional<URL> track) {
  const std::int64_t token = ++token_;
  std::weak_ptr<ArtworkFile> weak = weak_from_this();
  // The copy of current_ still matches when finish() accepts this token, since an overtaken
  // finish() leaves current_ alone.
  io_->post([weak, token, track = std::move(track), data = std::move(data), current = current_, folder = folder_] {
    bool kept = false;
    std::optional<std::string> written;
    if (data) {
      std::error_code error;
      // Two tracks with the same cover bytes share one path this way. A failed exists() counts as
      // a missing file, and the bytes are written again.
      kept = current && current->data == *data && std::filesystem::exists(current->path, error) && !error;
      if (!kept) written = write(*data, folder);
    }
    MainQueue::shared().post([weak, token, track, data, kept, written] {
      if (auto self = weak.lock()) self->finish(token, track, data, kept, written);
    });
  });
}

void ArtworkFile::finish(std::int64_t token, std::optional<URL> track, std::optional<std::string> data, bool kept,
                         std::optional<std::string> written) {
  if (token != token_) {
    // A newer update started: what this one wrote is nobody's.
    if (written) remove(*written);
    return;
  }
  // Reached without data too: the former file goes and nothing replaces it. After a failed write
  // current_ stays empty, so the same bytes are tried again at the next update.
  if (!kept) {
    if (current_) remove(current_->path);
    current_.reset();
    if (written && data) current_ = Current{*written, std::move(*data)};
  }
  trackURL_ = std::move(track);
  if (onChange) onChange();
}

void ArtworkFile::remove(std::string path) {
  io_->post([path = std::move(path)] {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  });
}

std::optional<std::string> ArtworkFile::write(const std::string& data, const std::filesystem::path& folder) {
  const std::optional<std::string> extension = pictureExtension(data);
  if (!extension) return std::nullopt;
  const std::filesystem::path file = folder / ("cover-" + UUID::random().uuidString() + "." + *extension);
  try {
    // Needed before writing because the worker's first task removes the folder itself, not just
    // its contents.
    Folders::ensureDirectory(folder);
    writeFileAtomically(file, data);
  } catch (const std::exception& error) {
    logNotice("Artwork file {}: {}", file.string(), error.what());
    return std::nullopt;
  }
  return file.string();
}

}  // namespace ondrel
