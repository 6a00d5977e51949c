// One playlist row: an identity, the audio file and the listing data known so far.
// Plain value; thread-safe to copy and read.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "Platform/Foundation/URL.h"
#include "Platform/Foundation/UUID.h"

namespace ondrel {

class PlaylistItem {
 public:
  // A row with a new random (version 4) identity; two rows made this way never share one.
  // Throws std::system_error only when the system's random source fails.
  explicit PlaylistItem(URL url, std::optional<std::string> itemTitle = std::nullopt,
                        std::optional<double> itemDuration = std::nullopt);

  // The row's identity: unique within a playlist, also its id for the control protocol.
  const UUID& id() const noexcept { return id_; }
  const URL& url() const noexcept { return url_; }

  // From a playlist file or the file's tags; absent until known.
  std::optional<std::string> title;
  // Seconds; absent until known.
  std::optional<double> duration;

  // The title when present (even an empty one), else the file name without its extension.
  std::string displayTitle() const;

  // All four fields; durations compare numerically (two absent ones are equal, NaN equals nothing).
  friend bool operator==(const PlaylistItem& a, const PlaylistItem& b) {
    return a.id_ == b.id_ && a.url_ == b.url_ && a.title == b.title && a.duration == b.duration;
  }

 private:
  UUID id_;
  URL url_;
};

}  // namespace ondrel

template <>
struct std::hash<ondrel::PlaylistItem> {
  std::size_t operator()(const ondrel::PlaylistItem& item) const noexcept;
};
