#include "Platform/Audio/AudioFile.h"

#include <algorithm>
#include <string_view>

#include "Platform/Audio/AudioError.h"
#include "Platform/Audio/FFmpegError.h"
#include "Platform/Audio/FFmpegInput.h"
#include "Platform/Audio/FFmpegLibrary.h"

extern "C" {
#include <libavutil/intreadwrite.h>
}

namespace ondrel::audio {

namespace {

// The container's own count of frames is exact for the other demuxers (FLAC's stream information,
// the sizes of WAV, AIFF and CAF data, the edit list of an MP4); MP3 and raw AAC only estimate it
// from the bit rate, so their packets are counted.
bool lengthNeedsWalk(const AVFormatContext* format, const AVStream* stream) {
  if (stream->duration == AV_NOPTS_VALUE || stream->duration <= 0) return true;
  const std::string_view name = format->iformat->name;
  return name == "mp3" || name == "aac";
}

ContainerProperties propertiesOf(const AVFormatContext* format, int audioStream) {
  ContainerProperties properties;
  if (audioStream >= 0 && static_cast<unsigned>(audioStream) < format->nb_streams)
    properties.bitRate = format->streams[audioStream]->codecpar->bit_rate;
  if (properties.bitRate <= 0) properties.bitRate = format->bit_rate;
  if (properties.bitRate < 0) properties.bitRate = 0;
  const AVDictionaryEntry* entry = nullptr;
  while ((entry = av().av_dict_get(format->metadata, "", entry, AV_DICT_IGNORE_SUFFIX)))
    properties.metadata.emplace_back(entry->key, entry->value);
  return properties;
}

}  // namespace

ContainerProperties ContainerProperties::read(const std::string& path) {
  try {
    const FFmpegInput input = FFmpegInput::open(path);
    return propertiesOf(input.context(), input.audioStreamIndex());
  } catch (const FFmpegError& error) {
    throw AudioFileError(path, error.reason());
  }
}

std::uint64_t AudioFile::opensOnThisThread() noexcept { return FFmpegInput::opensOnThisThread(); }

std::shared_ptr<AudioFile> AudioFile::open(const std::string& path) {
  std::shared_ptr<AudioFile> file(new AudioFile());
  file->path_ = path;
  try {
    FFmpegInput input = FFmpegInput::open(path);
    const int si = input.audioStreamIndex();
    const AVCodecParameters* par = input.context()->streams[si]->codecpar;
    if (!av().avcodec_find_decoder(par->codec_id)) throw FFmpegError("avcodec_find_decoder", AVERROR_DECODER_NOT_FOUND);
    if (par->sample_rate <= 0 || par->ch_layout.nb_channels <= 0)
      throw FFmpegError("avformat_find_stream_info", "No sample rate or channel count");
    // The graph carries at most this many channels; such a file cannot play.
    if (par->ch_layout.nb_channels > AudioFormat::kMaxChannels)
      throw FFmpegError("avformat_find_stream_info", "Too many channels");
    file->format_ = {static_cast<double>(par->sample_rate), par->ch_layout.nb_channels};
    file->properties_ = propertiesOf(input.context(), si);
    file->measure(input, si);
  } catch (const FFmpegError& error) {
    throw AudioFileError(path, error.reason());
  }
  return file;
}

void AudioFile::measure(FFmpegInput& input, int audioStream) {
  AVFormatContext* ctx = input.context();
  const AVStream* stream = ctx->streams[audioStream];
  if (lengthNeedsWalk(ctx, stream)) {
    walkPackets(input, audioStream);
    // MP3 has no exact timestamps: the reader seeks through the packet index by byte position.
    byteSeek_ = std::string_view(ctx->iformat->name) == "mp3";
  } else {
    const std::int64_t dur = av().av_rescale_q(stream->duration, stream->time_base, AVRational{1, int(format_.sampleRate)});
    length_ = std::max<std::int64_t>(0, dur);
  }
}

// Reads the packets once (no decoding): sums their durations, notes where each starts, and removes
// the samples that the demuxer marks for skipping (an MP3's encoder delay and padding from its LAME
// header), which a decoder drops.
void AudioFile::walkPackets(FFmpegInput& input, int audioStream) {
  AVFormatContext* ctx = input.context();
  const AVStream* stream = ctx->streams[audioStream];
  const AVRational perSample{1, int(format_.sampleRate)};
  AVPacket* pkt = av().av_packet_alloc();
  if (!pkt) throw FFmpegError("av_packet_alloc", AVERROR(ENOMEM));
  std::int64_t duration = 0;  // in the stream's time base
  std::int64_t skipped = 0;   // in samples
  bool first = true;
  while (av().av_read_frame(ctx, pkt) >= 0) {
    if (pkt->stream_index == audioStream) {
      index_.bytePos.push_back(pkt->pos);
      index_.firstSample.push_back(av().av_rescale_q(duration, stream->time_base, perSample));
      if (pkt->duration > 0) duration += pkt->duration;
      std::size_t size = 0;
      if (const std::uint8_t* skip = av().av_packet_get_side_data(pkt, AV_PKT_DATA_SKIP_SAMPLES, &size);
          skip && size >= 8) {
        const std::int64_t start = AV_RL32(skip), end = AV_RL32(skip + 4);
        if (first) index_.startSkip = start;
        skipped += start + end;
      }
      first = false;
    }
    av().av_packet_unref(pkt);
  }
  av().av_packet_free(&pkt);
  length_ = std::max<std::int64_t>(0, av().av_rescale_q(duration, stream->time_base, perSample) - skipped);
}

std::unique_ptr<AudioFileReader> AudioFile::reader(std::int64_t startFrame) const {
  std::unique_ptr<AudioFileReader> r(new AudioFileReader(shared_from_this()));
  r->seekTo(std::clamp<std::int64_t>(startFrame, 0, length_));
  return r;
}

}  // namespace ondrel::audio
