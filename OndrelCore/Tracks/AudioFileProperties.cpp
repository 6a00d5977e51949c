#include "OndrelCore/Tracks/AudioFileProperties.h"

#include "Platform/Audio/FFmpegInput.h"
#include "Platform/Foundation/Text.h"

#include <limits>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

namespace ondrel {

std::optional<AudioFileProperties> AudioFileProperties::read(const URL& url) noexcept {
  try {
    const audio::FFmpegInput input = audio::FFmpegInput::open(url.path());
    return of(input.context(), input.audioStreamIndex());
  } catch (...) {
    return std::nullopt;
  }
}

AudioFileProperties AudioFileProperties::of(const AVFormatContext* format, int audioStream) {
  AudioFileProperties properties;
  std::int64_t rate = 0;
  if (audioStream >= 0 && static_cast<unsigned>(audioStream) < format->nb_streams)
    rate = format->streams[audioStream]->codecpar->bit_rate;
  if (rate <= 0) rate = format->bit_rate;
  if (rate > 0 && rate <= std::numeric_limits<std::uint32_t>::max())
    properties.bitRate = static_cast<std::uint32_t>(rate);

  if (format->metadata && av_dict_count(format->metadata) > 0) {
    std::map<std::string, std::string> info;
    const AVDictionaryEntry* entry = nullptr;
    while ((entry = av_dict_get(format->metadata, "", entry, AV_DICT_IGNORE_SUFFIX))) {
      // FFmpeg looks keys up without regard to case and keeps some as the file spells them
      // (FLAC's "TITLE"); the dictionary holds them in lower case, the first of equal keys wins.
      auto key = decodeUserText(entry->key);
      auto value = decodeUserText(entry->value);
      if (key && value) info.emplace(asciiLowercased(*key), std::move(*value));
    }
    properties.info = std::move(info);
  }
  return properties;
}

}  // namespace ondrel
