// What the audio file API reports about a file: its bit rate and its information dictionary.
// Plain value; thread-safe to copy.
#pragma once

#include "Platform/Foundation/URL.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace ondrel {

namespace audio {
struct ContainerProperties;
}

struct AudioFileProperties {
  // The bit rate in bit/s ("brat"): the audio stream's own bit rate when the demuxer knows it, else
  // the container's overall bit rate (the file's size over its duration, as estimated).
  // Absent when neither is known or it does not fit 32 bits.
  std::optional<std::uint32_t> bitRate;
  // The information dictionary ("info"): the container's metadata as the demuxer reports it, under
  // its keys in lower case ("title", "artist", "album", ...). Values are texts; a value that is no
  // UTF-8 is read as Windows-1252 and left out when that fails too. Absent when the container
  // carries no metadata.
  std::optional<std::map<std::string, std::string>> info;

  // Opens the file through audio::ContainerProperties; absent when it cannot be opened as audio.
  // Blocks on file I/O; any thread; never throws.
  static std::optional<AudioFileProperties> read(const URL& url) noexcept;
  // The properties of a file that is already open.
  static AudioFileProperties of(const audio::ContainerProperties& container);

  friend bool operator==(const AudioFileProperties&, const AudioFileProperties&) = default;
};

}  // namespace ondrel
