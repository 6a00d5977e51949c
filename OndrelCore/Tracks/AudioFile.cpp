#include "OndrelCore/Tracks/AudioFile.h"

#include "Platform/Audio/FFmpegError.h"

#include <cstring>
#include <fmt/format.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/intreadwrite.h>
}

namespace ondrel {

namespace {

// The container's own count of frames is exact for these demuxers (FLAC's stream information,
// the sizes of WAV, AIFF and CAF data, the edit list of an MP4); MP3 and raw AAC only estimate
// it, so their packets are counted.
bool lengthNeedsScan(const AVFormatContext* format, const AVStream* stream) {
  if (stream->duration == AV_NOPTS_VALUE || stream->duration <= 0) return true;
  const std::string_view name = format->iformat->name;
  return name == "mp3" || name == "aac";
}

// Sums the packet durations of the stream and removes the samples that the demuxer marks for
// skipping (an MP3's encoder delay and padding from its LAME header), which a decoder drops.
std::int64_t scannedLength(AVFormatContext* format, const AVStream* stream, int sampleRate) {
  AVPacket* packet = av_packet_alloc();
  if (!packet) throw audio::FFmpegError("av_packet_alloc", AVERROR(ENOMEM));
  std::int64_t duration = 0;  // in the stream's time base
  std::int64_t skipped = 0;   // in samples
  while (av_read_frame(format, packet) >= 0) {
    if (packet->stream_index == stream->index) {
      if (packet->duration > 0) duration += packet->duration;
      std::size_t size = 0;
      if (const std::uint8_t* skip = av_packet_get_side_data(packet, AV_PKT_DATA_SKIP_SAMPLES, &size);
          skip && size >= 8)
        skipped += static_cast<std::int64_t>(AV_RL32(skip)) + static_cast<std::int64_t>(AV_RL32(skip + 4));
    }
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  const std::int64_t frames = av_rescale_q(duration, stream->time_base, AVRational{1, sampleRate});
  return frames > skipped ? frames - skipped : 0;
}

}  // namespace

AudioFileError::AudioFileError(const URL& url, std::string reason)
    : std::runtime_error(fmt::format("Cannot open audio file “{}”: {}", url.displayText(), reason)),
      url_(url),
      reason_(std::move(reason)) {}

AudioFile AudioFile::open(const URL& url) {
  if (!url.isFileURL()) throw AudioFileError(url, "Not a local file");
  try {
    AudioFile file(url, audio::FFmpegInput::open(url.path()));
    AVFormatContext* format = file.input_.context();
    file.stream_ = file.input_.audioStreamIndex();
    const AVStream* stream = format->streams[file.stream_];
    const AVCodecParameters* codec = stream->codecpar;
    if (!avcodec_find_decoder(codec->codec_id))
      throw audio::FFmpegError("avcodec_find_decoder", AVERROR_DECODER_NOT_FOUND);
    if (codec->sample_rate <= 0 || codec->ch_layout.nb_channels <= 0)
      throw audio::FFmpegError("avformat_find_stream_info", "No sample rate or channel count");
    file.sampleRate_ = codec->sample_rate;
    file.channels_ = codec->ch_layout.nb_channels;
    file.length_ = lengthNeedsScan(format, stream)
                       ? scannedLength(format, stream, codec->sample_rate)
                       : av_rescale_q(stream->duration, stream->time_base, AVRational{1, codec->sample_rate});
    if (file.length_ < 0) file.length_ = 0;
    return file;
  } catch (const audio::FFmpegError& error) {
    throw AudioFileError(url, error.reason());
  }
}

AudioFileProperties AudioFile::properties() const {
  return AudioFileProperties::of(input_.context(), stream_);
}

}  // namespace ondrel
