// One metadata item of a file, the unit that the tag reader files into TrackTags: an optional common
// key (title, artist, album, artwork), an optional identifier ("id3/TPE2", "itsk/aART",
// "vorb/ALBUM%20ARTIST": a key space, a slash and the key, percent-encoded), and the item's text,
// number and bytes as the tag library gives them. Plain value; thread-safe to copy.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ondrel {

struct MetadataItem {
  enum class CommonKey { title, artist, albumName, artwork };

  std::optional<CommonKey> commonKey;
  std::optional<std::string> identifier;
  std::optional<std::string> stringValue;   // UTF-8
  std::optional<std::int64_t> numberValue;
  std::optional<std::string> dataValue;     // raw bytes
};

// The items of a local file, in the order in which the tag reader takes them (see
// MetadataItems.cpp for the order of several tag blocks), and the duration when asked.
struct FileMetadata {
  std::vector<MetadataItem> items;
  std::optional<double> duration;  // seconds, as the tag library measures it
};

// Reads the items of the file with TagLib; none when TagLib cannot read the file (an unknown
// type, a damaged or unreadable file). Artwork items carry their bytes only when `artwork` is set.
// Blocking; any thread; never throws.
std::optional<FileMetadata> readFileMetadata(const std::string& path, bool artwork, bool duration) noexcept;

// The lyrics text embedded in the file's tags (ID3 USLT, the MP4 "©lyr" atom, the Vorbis comment
// LYRICS), or none. Blocking; any thread; never throws.
std::optional<std::string> readEmbeddedLyrics(const std::string& path) noexcept;

}  // namespace ondrel
