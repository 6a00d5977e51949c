// The tag reader: the tags of one local audio file, read from its metadata items (ID3 frames,
// iTunes atoms, Vorbis comments; see MetadataItem.h) with a fallback to the information dictionary
// of AudioFileProperties; and what to show from them (artist, title, the playlist row).
// Plain value; thread-safe to copy. read() blocks on file I/O and may run on any thread.
#pragma once

#include "OndrelCore/Tracks/AudioFileProperties.h"
#include "OndrelCore/Tracks/MetadataItem.h"
#include "Platform/Foundation/URL.h"

#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ondrel {

struct TrackTags {
  std::optional<std::string> title;
  std::optional<std::string> artist;
  std::optional<std::string> album;
  std::optional<std::string> albumArtist;
  bool compilation = false;
  std::optional<int> trackNumber;   // at least 1
  std::optional<int> discNumber;    // at least 1
  std::optional<int> year;          // 0 ... 9999
  std::optional<double> duration;   // seconds, finite and > 0
  std::optional<std::string> artwork;  // encoded image bytes as stored

  // The version of these reading rules.
  static constexpr int version = 1;
  // Lower-case album-artist names that mean "various artists".
  static const std::set<std::string>& variousArtistsTags();

  // Which field a metadata item fills.
  enum class Field { title, artist, album, artwork, albumArtist, compilation, trackNumber, discNumber, year };
  static std::optional<Field> fieldOf(const MetadataItem& item);

  // Reads the file's tags. Artwork bytes are loaded only when `artwork` is set, a duration only
  // when `duration` is set. `properties` (already read by the caller) supply the dictionary
  // fallback; without them the file is opened with FFmpeg only when the metadata gave none of title,
  // artist and album. None only when TagLib cannot read the file, no properties were given and
  // FFmpeg cannot open it either. Blocking; any thread; never throws.
  static std::optional<TrackTags> read(const URL& url, bool artwork, bool duration,
                                       const std::optional<AudioFileProperties>& properties = std::nullopt);

  // As read() without properties (the dictionary is consulted only when the metadata gave none of
  // title, artist and album, or could not be read), but the properties come from `loadProperties`,
  // called at most once, instead of a new open of the file.
  template <typename LoadProperties>
  static std::optional<TrackTags> readOnDemand(const URL& url, bool artwork, bool duration,
                                               LoadProperties&& loadProperties) {
    return fromMetadata(readFileMetadata(url.path(), artwork, duration), artwork, std::nullopt, loadProperties);
  }

  // The reading rules over metadata that is already listed (read() after TagLib); `loadProperties`
  // is called at most once, when the dictionary fallback needs the file's own properties.
  template <typename LoadProperties>
  static std::optional<TrackTags> fromMetadata(const std::optional<FileMetadata>& metadata, bool artwork,
                                               const std::optional<AudioFileProperties>& properties,
                                               LoadProperties&& loadProperties);

  // Files one item into the tags (first value wins; compilation only turns true).
  void take(const MetadataItem& item, bool artwork);

  std::optional<std::string> shownArtist() const;
  std::string shownTitle(const URL& url) const;
  std::string row(const URL& url) const;
  // A title out of a file name without its extension: drops a leading "07 - ", "1-05 " and the like.
  static std::string titleFromFileName(std::string_view name);

  // Helpers of the reading rules, public for their tests.
  static std::optional<std::string> clean(const std::optional<std::string>& value);
  static std::optional<int> position(const MetadataItem& item);
  static std::optional<int> yearOf(const std::optional<std::string>& text);

  friend bool operator==(const TrackTags&, const TrackTags&) = default;

 private:
  void fillFromDictionary(const AudioFileProperties& properties);
};

template <typename LoadProperties>
std::optional<TrackTags> TrackTags::fromMetadata(const std::optional<FileMetadata>& metadata, bool artwork,
                                                 const std::optional<AudioFileProperties>& properties,
                                                 LoadProperties&& loadProperties) {
  TrackTags tags;
  if (!metadata) {
    // The metadata could not be read: at most title, artist and album from the dictionary.
    std::optional<AudioFileProperties> used = properties ? properties : loadProperties();
    if (!used) return std::nullopt;
    tags.fillFromDictionary(*used);
    return tags;
  }
  if (metadata->duration && std::isfinite(*metadata->duration) && *metadata->duration > 0)
    tags.duration = metadata->duration;
  for (const MetadataItem& item : metadata->items) tags.take(item, artwork);
  if (tags.title && tags.artist && tags.album) return tags;
  if (properties) {
    tags.fillFromDictionary(*properties);
  } else if (!tags.title && !tags.artist && !tags.album) {
    if (std::optional<AudioFileProperties> loaded = loadProperties()) tags.fillFromDictionary(*loaded);
  }
  return tags;
}

}  // namespace ondrel
