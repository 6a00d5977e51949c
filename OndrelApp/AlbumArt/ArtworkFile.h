// The cover of the track that plays now as a file, for the control API's clients and the phone
// remote. It follows the album art: after each change it writes the picture's bytes, unchanged,
// under a new name "cover-<UUID>.<extension>" in its folder, removes the file it wrote before and
// calls onChange. A path once handed out never holds other bytes later: the file under it is
// removed instead. The same bytes again keep their file (while it exists). At most one file
// exists at a time; the folder is emptied when the object is made.
//
// Threads: the fields live on the main thread; every file operation runs in order on the worker
// "Ondrel.artwork", which receives copies and touches no field. Results come back by posting and
// apply only when no newer update started meanwhile. Failures are silent: no file, and the update
// still applies. Never throws but std::bad_alloc.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "OndrelApp/Control/ControlHosts.h"
#include "Platform/Foundation/URL.h"

namespace ondrel {

class AlbumArt;
class SerialWorker;

class ArtworkFile final : public CoverFile, public std::enable_shared_from_this<ArtworkFile> {
 public:
  // Queues the folder's removal and follows the album art from its next change on. `io` none:
  // a worker "Ondrel.artwork" of its own (tests pass one they can hold).
  static std::shared_ptr<ArtworkFile> make(std::shared_ptr<AlbumArt> albumArt, std::filesystem::path folder,
                                           std::shared_ptr<SerialWorker> io = nullptr);
  ArtworkFile(const ArtworkFile&) = delete;
  ArtworkFile& operator=(const ArtworkFile&) = delete;

  // The cover file's path when `track` is the track of the update applied last and a file exists.
  std::optional<std::string> path(const std::optional<URL>& track) const override;

 private:
  struct Current {
    std::string path;
    std::string data;
  };

  ArtworkFile(std::shared_ptr<AlbumArt> albumArt, std::filesystem::path folder, std::shared_ptr<SerialWorker> io);
  void wire();
  void update(std::optional<std::string> data, std::optional<URL> track);
  void finish(std::int64_t token, std::optional<URL> track, std::optional<std::string> data, bool kept,
              std::optional<std::string> written);
  void remove(std::string path);
  // Writes the bytes under a new name; the path, or none when the type is unknown or the write
  // failed. On the worker.
  static std::optional<std::string> write(const std::string& data, const std::filesystem::path& folder);

  std::shared_ptr<AlbumArt> albumArt_;
  std::filesystem::path folder_;
  std::shared_ptr<SerialWorker> io_;
  std::optional<Current> current_;
  std::optional<URL> trackURL_;
  std::int64_t token_ = 0;
};

}  // namespace ondrel
