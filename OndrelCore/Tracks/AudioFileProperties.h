// What the audio file API reports about a file: its bit rate and its information dictionary.
// Plain value; thread-safe to copy.
#pragma once

#include "Platform/Foundation/URL.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

struct AVFormatContext;

namespace ondrel {

struct AudioFileProperties {
  // The bit rate in bit/s ("brat"): the audio stream's own bit rate when FFmpeg knows it, else the
  // container's overall bit rate (the file's size over its duration, as FFmpeg estimates it).
  // Absent when neither is known or it does not fit 32 bits.
  std::optional<std::uint32_t> bitRate;
  // The information dictionary ("info"): the container's metadata as FFmpeg reports it, under
  // FFmpeg's keys in lower case ("title", "artist", "album", ...). Values are texts; a value that is no
  // UTF-8 is read as Windows-1252 and left out when that fails too. Absent when the container
  // carries no metadata.
  std::optional<std::map<std::string, std::string>> info;

  // Opens the file through audio::FFmpegInput; absent when it cannot be opened as audio.
  // Blocks on file I/O; any thread; never throws.
  static std::optional<AudioFileProperties> read(const URL& url) noexcept;
  // The properties of an input that is already open.
  static AudioFileProperties of(const AVFormatContext* format, int audioStream);

  friend bool operator==(const AudioFileProperties&, const AudioFileProperties&) = default;
};

}  // namespace ondrel
