// One indexed audio file of the music library, as the index store keeps it and the engine, the
// scan and the catalogue build pass it around. Plain value, equal field by field; thread-safe to
// copy and read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "OndrelCore/Tracks/TrackTags.h"

namespace ondrel {

struct LibraryFile {
  // The row id in the index; 0 before the file is stored.
  std::int64_t id = 0;
  // Relative to the library folder: "/" between components, no leading "/".
  std::string path;
  // Bytes.
  std::int64_t size = 0;
  // Content modification time, seconds since 1970-01-01 00:00 UTC.
  double modified = 0;
  // The scan writes 1; a record below 1 is read again by the next scan.
  std::int64_t reader = 0;
  // Absent when the file exists but its tags could not be read. Artwork is never stored.
  std::optional<TrackTags> tags;

  friend bool operator==(const LibraryFile&, const LibraryFile&) = default;
};

}  // namespace ondrel
