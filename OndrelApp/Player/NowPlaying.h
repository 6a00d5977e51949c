// The bridge between the player and the desktop's media controls (MPRIS, see
// Platform/Desktop/DBus/MprisPlayer.h). It publishes what the active source plays (title, artist,
// album, length, cover, state) after every event of the source except volume changes and after
// every picture of the album-art component, and it turns the media keys' commands into the player
// controller's transport calls, which go to the active plugin or to the local playlist as the
// source stands when the command runs.
//
// The cover is written as a file for the desktop to read: its bytes (the album-art component's
// when it holds this track's picture, else the track's embedded picture) are checked as a picture
// and written atomically, off the main thread, to <cache>/NowPlaying/<hash>.<ext>; the previous
// file is removed. This happens only when the pair (track location, picture from the album-art
// component) changes. Bytes that are not a picture give no cover.
//
// Threads: main thread only (the thread of the Qt event loop and the main queue). The observers
// it installs hold it weakly. Never throws except std::bad_alloc; file errors are logged.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <QtDBus/QDBusConnection>

#include "OndrelApp/Sources/AlbumArtInterface.h"
#include "Platform/Desktop/DBus/MprisPlayer.h"
#include "Platform/Foundation/URL.h"

namespace ondrel {

class PlayerController;
class TrackInfo;

class NowPlaying : public std::enable_shared_from_this<NowPlaying> {
 public:
  // Registers the MPRIS object on `bus` (the application: QDBusConnection::sessionBus()) and
  // subscribes to the controller's source and the album art. Publishes nothing until the first
  // event. `coverFolder` empty: $XDG_CACHE_HOME/Ondrel/NowPlaying.
  static std::shared_ptr<NowPlaying> make(std::shared_ptr<PlayerController> controller,
                                          std::shared_ptr<AlbumArtInterface> albumArt, QDBusConnection bus,
                                          std::filesystem::path coverFolder = {});
  NowPlaying(const NowPlaying&) = delete;
  NowPlaying& operator=(const NowPlaying&) = delete;

  const MprisPlayer& mpris() const noexcept { return *mpris_; }
  // The cover file last published; none without one.
  const std::optional<std::filesystem::path>& coverFile() const noexcept { return coverFile_; }

  // A track length for MPRIS: whole microseconds, none unless the seconds are above 0 and fit.
  static std::optional<std::int64_t> lengthMicroseconds(double seconds) noexcept;

 private:
  NowPlaying(std::shared_ptr<PlayerController> controller, std::shared_ptr<AlbumArtInterface> albumArt,
             std::filesystem::path coverFolder);
  void wire(QDBusConnection bus);
  void update();
  void updateCover(const TrackInfo& track);
  void coverWritten(std::uint64_t request, std::optional<std::filesystem::path> file);
  void removeOtherCovers();
  double position() const;

  std::shared_ptr<PlayerController> controller_;
  std::shared_ptr<AlbumArtInterface> albumArt_;
  std::filesystem::path coverFolder_;
  std::unique_ptr<MprisPlayer> mpris_;
  std::uint64_t serial_ = 1;  // the MPRIS track id's number; a new one at every track change
  std::optional<std::pair<URL, bool>> coverSource_;  // (track location, from the album art)
  std::uint64_t coverRequest_ = 0;                   // the latest cover write asked for
  std::uint64_t settledRequest_ = 0;                 // the latest one whose cover is settled
  std::optional<std::filesystem::path> coverFile_;
};

}  // namespace ondrel
