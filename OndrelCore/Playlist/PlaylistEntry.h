// The neutral record that playlist files and added folders yield before the playback controller
// turns them into playlist rows. Plain value; thread-safe to copy and read.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "OndrelCore/Playlist/PlaylistItem.h"
#include "Platform/Foundation/URL.h"

namespace ondrel {

struct PlaylistEntry {
  // Where the track lies; the readers only produce file locations.
  URL url;
  // The title that the playlist file gave, if any.
  std::optional<std::string> title;
  // Length in seconds that the playlist file gave; never negative when set by a reader.
  std::optional<double> duration;

  PlaylistEntry() = default;
  PlaylistEntry(URL url_, std::optional<std::string> title_ = std::nullopt,
                std::optional<double> duration_ = std::nullopt)
      : url(std::move(url_)), title(std::move(title_)), duration(duration_) {}

  // A new playlist row with a fresh random identity and this entry's fields; every call gives
  // another identity. Throws std::system_error only when the system's random source fails.
  PlaylistItem item() const;

  friend bool operator==(const PlaylistEntry&, const PlaylistEntry&) = default;
};

}  // namespace ondrel
