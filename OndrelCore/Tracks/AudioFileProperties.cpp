#include "OndrelCore/Tracks/AudioFileProperties.h"

#include "Platform/Audio/AudioFile.h"
#include "Platform/Foundation/Text.h"

#include <limits>

namespace ondrel {

std::optional<AudioFileProperties> AudioFileProperties::read(const URL& url) noexcept {
  try {
    return of(audio::ContainerProperties::read(url.path()));
  } catch (...) {
    return std::nullopt;  // not audio (or unreadable): the caller's fallback has nothing to add
  }
}

AudioFileProperties AudioFileProperties::of(const audio::ContainerProperties& container) {
  AudioFileProperties properties;
  if (container.bitRate > 0 && container.bitRate <= std::numeric_limits<std::uint32_t>::max())
    properties.bitRate = static_cast<std::uint32_t>(container.bitRate);
  if (!container.metadata.empty()) {
    std::map<std::string, std::string> info;
    for (const auto& [rawKey, rawValue] : container.metadata) {
      // The demuxer looks keys up without regard to case and keeps some as the file spells them
      // (FLAC's "TITLE"); the dictionary holds them in lower case, the first of equal keys wins.
      auto key = decodeUserText(rawKey);
      auto value = decodeUserText(rawValue);
      if (key && value) info.emplace(asciiLowercased(*key), std::move(*value));
    }
    properties.info = std::move(info);
  }
  return properties;
}

}  // namespace ondrel
