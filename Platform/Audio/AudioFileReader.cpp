// Decoding of an opened AudioFile: planar float from any frame. MP3 seeks go through the packet
// index that AudioFile::open built, by byte position, and count samples from there.
#include "Platform/Audio/AudioFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Platform/Audio/AudioError.h"
#include "Platform/Audio/FFmpegError.h"
#include "Platform/Audio/FFmpegInput.h"
#include "Platform/Audio/FFmpegLibrary.h"

namespace ondrel::audio {

namespace {

[[noreturn]] void failDecoding(const std::string& path, const std::string& reason) {
  throw AudioFileError(path, reason, AudioFileError::Stage::decode);
}

// A floating-point file may hold any number: a sample that is not finite is silence, one beyond
// full scale is clipped to it (as the output would clip it), so that the equalizer's filters, the
// mixer and the visualizers only ever meet finite samples of a sane size.
void keepInFullScale(std::vector<float>& samples) noexcept {
  for (float& v : samples) {
    if (!(v >= -1.0f && v <= 1.0f)) v = !std::isfinite(v) ? 0.0f : (v > 0 ? 1.0f : -1.0f);
  }
}

}  // namespace

struct AudioFileReader::Impl {
  explicit Impl(FFmpegInput opened) : input(std::move(opened)) {}
  FFmpegInput input;
  int stream = -1;
  AVCodecContext* codec = nullptr;
  SwrContext* swr = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  bool inputEnded = false;
  bool decoderDrained = false;
  // Decoded frames not yet handed out, planar, starting at sample `pendingFirst` of the file.
  std::vector<std::vector<float>> pending;
  std::size_t pendingOffset = 0;
  std::int64_t pendingFirst = 0;
  // Sample position of the next decoded frame when timestamps cannot be trusted (MP3 byte seeks).
  std::int64_t countedPosition = 0;
  bool counting = false;

  ~Impl() {
    av().av_frame_free(&frame);
    av().av_packet_free(&packet);
    av().swr_free(&swr);
    av().avcodec_free_context(&codec);
  }
  std::size_t pendingFrames() const { return pending.empty() ? 0 : pending[0].size() - pendingOffset; }
};

AudioFileReader::AudioFileReader(std::shared_ptr<const AudioFile> file) : file_(std::move(file)) {
  const std::string& path = file_->path();
  try {
    impl_ = std::make_unique<Impl>(FFmpegInput::open(path));
    AVFormatContext* ctx = impl_->input.context();
    impl_->stream = impl_->input.audioStreamIndex();
    for (unsigned i = 0; i < ctx->nb_streams; ++i)
      if (int(i) != impl_->stream) ctx->streams[i]->discard = AVDISCARD_ALL;
    AVCodecParameters* par = ctx->streams[impl_->stream]->codecpar;
    const AVCodec* decoder = av().avcodec_find_decoder(par->codec_id);
    if (!decoder) throw FFmpegError("avcodec_find_decoder", AVERROR_DECODER_NOT_FOUND);
    impl_->codec = av().avcodec_alloc_context3(decoder);
    if (!impl_->codec) throw FFmpegError("avcodec_alloc_context3", AVERROR(ENOMEM));
    int rc = av().avcodec_parameters_to_context(impl_->codec, par);
    if (rc < 0) throw FFmpegError("avcodec_parameters_to_context", rc);
    impl_->codec->pkt_timebase = ctx->streams[impl_->stream]->time_base;
    rc = av().avcodec_open2(impl_->codec, decoder, nullptr);
    if (rc < 0) throw FFmpegError("avcodec_open2", rc);
    impl_->packet = av().av_packet_alloc();
    impl_->frame = av().av_frame_alloc();
    if (!impl_->packet || !impl_->frame) throw FFmpegError("av_frame_alloc", AVERROR(ENOMEM));
  } catch (const FFmpegError& error) {
    throw AudioFileError(path, error.reason());
  }
  impl_->pending.resize(static_cast<std::size_t>(file_->processingFormat().channels));
}

AudioFileReader::~AudioFileReader() = default;

void AudioFileReader::seekTo(std::int64_t frame) {
  Impl& m = *impl_;
  AVFormatContext* ctx = m.input.context();
  AVStream* stream = ctx->streams[m.stream];
  const int rate = static_cast<int>(file_->processingFormat().sampleRate);
  position_ = frame;
  if (frame == 0) return;  // decode from the start: the decoder drops the encoder delay itself

  if (file_->byteSeek_) {
    // Start a few packets early so the decoder's bit reservoir is filled, then count samples.
    const auto& idx = file_->index_;
    std::int64_t target = frame + idx.startSkip;
    auto it = std::upper_bound(idx.firstSample.begin(), idx.firstSample.end(), target);
    std::size_t k = it == idx.firstSample.begin() ? 0 : std::size_t(it - idx.firstSample.begin()) - 1;
    std::size_t start = k >= 3 ? k - 3 : 0;
    if (start == 0) {
      m.counting = false;
    } else {
      int rc = av().av_seek_frame(ctx, m.stream, idx.bytePos[start], AVSEEK_FLAG_BYTE);
      if (rc < 0) failDecoding(file_->path(), ffmpegErrorText(rc));
      m.counting = true;
      m.countedPosition = idx.firstSample[start] - idx.startSkip;
    }
  } else {
    std::int64_t ts = av().av_rescale_q(frame, AVRational{1, rate}, stream->time_base);
    if (stream->start_time != AV_NOPTS_VALUE) ts += stream->start_time;
    int rc = av().av_seek_frame(ctx, m.stream, ts, AVSEEK_FLAG_BACKWARD);
    if (rc < 0) rc = av().av_seek_frame(ctx, m.stream, 0, AVSEEK_FLAG_BACKWARD);
    if (rc < 0) failDecoding(file_->path(), ffmpegErrorText(rc));
  }
  av().avcodec_flush_buffers(m.codec);
  m.inputEnded = m.decoderDrained = false;
}

bool AudioFileReader::decodeMore() {
  Impl& m = *impl_;
  AVFormatContext* ctx = m.input.context();
  AVStream* stream = ctx->streams[m.stream];
  const int rate = static_cast<int>(file_->processingFormat().sampleRate);
  const int channels = file_->processingFormat().channels;
  while (true) {
    int rc = av().avcodec_receive_frame(m.codec, m.frame);
    if (rc == 0) {
      std::int64_t first;
      if (m.counting) {
        first = m.countedPosition;
      } else if (m.frame->best_effort_timestamp != AV_NOPTS_VALUE) {
        std::int64_t ts = m.frame->best_effort_timestamp;
        if (stream->start_time != AV_NOPTS_VALUE) ts -= stream->start_time;
        first = av().av_rescale_q(ts, stream->time_base, AVRational{1, rate});
      } else {
        first = m.pendingFirst + std::int64_t(m.pending[0].size());
      }
      const int n = m.frame->nb_samples;
      m.countedPosition = first + n;
      if (!m.swr) {
        AVChannelLayout layout;
        av().av_channel_layout_default(&layout, channels);
        int err = av().swr_alloc_set_opts2(&m.swr, &layout, AV_SAMPLE_FMT_FLTP, rate, &m.frame->ch_layout,
                                      AVSampleFormat(m.frame->format), m.frame->sample_rate, 0, nullptr);
        if (err < 0 || av().swr_init(m.swr) < 0) failDecoding(file_->path(), "Cannot convert samples");
      }
      for (auto& ch : m.pending) ch.assign(std::size_t(n), 0.0f);
      std::vector<std::uint8_t*> out(static_cast<std::size_t>(channels));
      for (int c = 0; c < channels; ++c) out[std::size_t(c)] = reinterpret_cast<std::uint8_t*>(m.pending[std::size_t(c)].data());
      int got = av().swr_convert(m.swr, out.data(), n, const_cast<const std::uint8_t**>(m.frame->extended_data), n);
      av().av_frame_unref(m.frame);
      if (got < 0) failDecoding(file_->path(), ffmpegErrorText(got));
      for (auto& ch : m.pending) {
        ch.resize(std::size_t(got));
        keepInFullScale(ch);
      }
      m.pendingOffset = 0;
      m.pendingFirst = first;
      return got > 0 || true;
    }
    if (rc == AVERROR_EOF) return false;
    if (rc != AVERROR(EAGAIN)) failDecoding(file_->path(), ffmpegErrorText(rc));
    if (m.inputEnded) return false;
    rc = av().av_read_frame(ctx, m.packet);
    if (rc < 0) {
      m.inputEnded = true;
      av().avcodec_send_packet(m.codec, nullptr);
      continue;
    }
    if (m.packet->stream_index == m.stream) {
      if (m.counting && !file_->index_.bytePos.empty() && m.packet->pos != file_->index_.bytePos.front()) {
        // The demuxer marks the first packet it reads after a seek with the encoder delay again;
        // only the file's true first packet carries it. The end padding stays.
        size_t size = 0;
        std::uint8_t* skip = av().av_packet_get_side_data(m.packet, AV_PKT_DATA_SKIP_SAMPLES, &size);
        if (skip && size >= 4) std::memset(skip, 0, 4);
      }
      int sent = av().avcodec_send_packet(m.codec, m.packet);
      if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_INVALIDDATA) {
        av().av_packet_unref(m.packet);
        failDecoding(file_->path(), ffmpegErrorText(sent));
      }
    }
    av().av_packet_unref(m.packet);
  }
}

std::int64_t AudioFileReader::read(float* const* channels, std::int64_t maxFrames) {
  Impl& m = *impl_;
  const std::int64_t length = file_->length();
  std::int64_t written = 0;
  while (written < maxFrames && position_ < length) {
    if (m.pendingFrames() == 0) {
      if (!decodeMore()) break;
      continue;
    }
    // Drop decoded frames before the position (after a seek) and hand out the rest.
    std::int64_t at = m.pendingFirst + std::int64_t(m.pendingOffset);
    if (at < position_) {
      std::int64_t drop = std::min<std::int64_t>(position_ - at, std::int64_t(m.pendingFrames()));
      m.pendingOffset += std::size_t(drop);
      continue;
    }
    if (at > position_) {
      // A gap in the timestamps: trust the decoder's order and carry on from here.
      m.pendingFirst = position_ - std::int64_t(m.pendingOffset);
    }
    std::int64_t n = std::min({maxFrames - written, std::int64_t(m.pendingFrames()), length - position_});
    for (std::size_t c = 0; c < m.pending.size(); ++c)
      std::memcpy(channels[c] + written, m.pending[c].data() + m.pendingOffset, std::size_t(n) * sizeof(float));
    m.pendingOffset += std::size_t(n);
    written += n;
    position_ += n;
  }
  return written;
}

}  // namespace ondrel::audio
