/*
 * Decodes Ogg, MP3 and FLAC streams to interleaved stereo doubles through FFmpeg, and reads tags
 * and durations of local files. FFmpeg pulls its bytes through callbacks on the ByteSource; a
 * source error is kept there and thrown again once FFmpeg has returned. Packets go into the codec
 * and frames come out until the demuxer ends and the codec is drained. A seek decodes forward to
 * its target and parks the first frame for next_packet to hand out. Timestamps stay in the
 * stream's time base until they are turned into frames or milliseconds.
 */
#include "orvex/playback/src/decoder/PacketDecoder.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "orvex/audio/src/fetch/AudioFetchParams.h"
#include "orvex/core/src/config/Log.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/replaygain.h>
}

namespace orvex::playback {
namespace {

constexpr int required_rate = 44100;
// The demuxers of the formats the player decodes.
constexpr const char* allowed_demuxers = "ogg,mp3,flac";

std::shared_ptr<spdlog::logger> packet_decoder_log() { return core::logger("orvex_playback::decoder::packet_decoder"); }

// The one way out for decoding faults: it wraps the text in a DecoderError, as the AudioDecoder
// interface promises its callers.
[[noreturn]] void fail(std::string text) { throw core::Error(DecoderError(std::move(text))); }

std::string av_text(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// The probe's file name for a hint: an extension of the hint's format, so that it weighs in the
// scoring without forcing the demuxer.
std::string probe_name(std::string_view hint) {
    if (hint == "audio/ogg" || hint == "audio/vorbis") return "stream.ogg";
    if (hint == "audio/mpeg" || hint == "audio/mp3") return "stream.mp3";
    if (hint == "audio/flac") return "stream.flac";
    // A bare hint such as "mp3" is taken as the extension itself. An empty hint or an unlisted
    // MIME type gives no name, and the probe goes by content alone.
    if (hint.empty() || hint.find('/') != std::string_view::npos) return {};
    return "stream." + std::string(hint);
}

// Converts `count` samples of one channel, `stride` elements apart from element `at` of `base`, to
// doubles at every second place of `out`.
template <class Convert>
void convert_channel(const std::uint8_t* base, int at, int stride, int count, double* out, Convert convert) {
    // `at` counts samples, not bytes, and `convert` scales it by the sample size. `out` already
    // points at the left or right slot, so the step of two fills one side and leaves the other
    // alone.
    for (int i = 0; i < count; ++i, at += stride) out[2 * static_cast<std::size_t>(i)] = convert(base, at);
}

// Samples `first` to the end of a frame as interleaved stereo doubles. The format, layout and
// channel count are looked at once per frame, not per sample.
DecodedPacket::Samples interleaved_stereo(const AVFrame& frame, int first) {
    // A `first` beyond the frame's end gives an empty result instead of a negative size.
    const int count = std::max(0, frame.nb_samples - first);
    DecodedPacket::Samples out(static_cast<std::size_t>(count) * 2, 0.0);
    const int channels = frame.ch_layout.nb_channels;
    if (count == 0 || channels <= 0) return out;
    const auto format = static_cast<AVSampleFormat>(frame.format);
    const bool planar = av_sample_fmt_is_planar(format);
    const AVSampleFormat packed = av_get_packed_sample_fmt(format);
    for (int side = 0; side < 2; ++side) {
        // The stream was opened as stereo, but a damaged stream can still hand out a frame of fewer
        // channels: its last channel stands in for the missing ones instead of reading past its data.
        const int channel = std::min(side, channels - 1);
        // Planar frames keep each channel in its own plane; packed ones have everything in the
        // first.
        const std::uint8_t* base = planar ? frame.extended_data[channel] : frame.extended_data[0];
        if (base == nullptr) continue;
        const int stride = planar ? 1 : channels;
        // In a packed stereo frame with `first` 100, the right side starts at sample 100 * 2 + 1 =
        // 201 and steps by 2; in a planar one it starts at 100 and steps by 1.
        const int at = planar ? first : first * channels + channel;
        double* into = out.data() + side;
        switch (packed) {
        case AV_SAMPLE_FMT_U8:
            convert_channel(base, at, stride, count, into,
                            [](const std::uint8_t* b, int k) { return (static_cast<double>(b[k]) - 128.0) / 128.0; });
            break;
        case AV_SAMPLE_FMT_S16:
            convert_channel(base, at, stride, count, into, [](const std::uint8_t* b, int k) {
                std::int16_t v;
                // memcpy reads the sample without assuming alignment or breaking aliasing rules.
                // Dividing by 32768 maps -32768 to exactly -1.0, and the largest value stays just
                // under 1.0.
                std::memcpy(&v, b + static_cast<std::size_t>(k) * 2, 2);
                return v / 32768.0;
            });
            break;
        case AV_SAMPLE_FMT_S32:
            convert_channel(base, at, stride, count, into, [](const std::uint8_t* b, int k) {
                std::int32_t v;
                std::memcpy(&v, b + static_cast<std::size_t>(k) * 4, 4);
                return v / 2147483648.0;
            });
            break;
        case AV_SAMPLE_FMT_FLT:
            convert_channel(base, at, stride, count, into, [](const std::uint8_t* b, int k) {
                float v;
                std::memcpy(&v, b + static_cast<std::size_t>(k) * 4, 4);
                return static_cast<double>(v);
            });
            break;
        case AV_SAMPLE_FMT_DBL:
            convert_channel(base, at, stride, count, into, [](const std::uint8_t* b, int k) {
                double v;
                std::memcpy(&v, b + static_cast<std::size_t>(k) * 8, 8);
                return v;
            });
            break;
        default: break;  // a format the decoders here never give: silence
        }
    }
    return out;
}

// Walks a file's tags: the container's, then the default stream's (Vorbis comments sit on the
// stream, ID3v2 and FLAC comments on the container). FFmpeg's "encoder" entry, made from a LAME
// header or a vendor string, is no tag of the file's. Returns whether there was any tag.
template <class Visit>
bool walk_tags(const AVFormatContext& format, const AVStream* stream, Visit visit) {
    bool any = false;
    for (const AVDictionary* dict : {static_cast<const AVDictionary*>(format.metadata),
                                     stream ? static_cast<const AVDictionary*>(stream->metadata) : nullptr}) {
        const AVDictionaryEntry* e = nullptr;
        // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, and passing the last entry
        // back moves on to the next. The views given to `visit` point into the dictionary, so a
        // visitor must copy what it keeps.
        while ((e = av_dict_get(dict, "", e, AV_DICT_IGNORE_SUFFIX))) {
            if (av_strcasecmp(e->key, "encoder") == 0) continue;
            any = true;
            visit(std::string_view(e->key), std::string_view(e->value));
        }
    }
    return any;
}

// The view is copied because av_strcasecmp needs a terminated string. Case is ignored, so "TITLE"
// and "title" are one key.
bool key_is(std::string_view key, const char* name) { return av_strcasecmp(std::string(key).c_str(), name) == 0; }

}  // namespace

std::uint32_t parse_tag_number(std::string_view text) {
    if (text.empty()) throw std::invalid_argument("cannot parse integer from empty string");
    // One leading plus is allowed: "+7" gives 7. A minus sign, a space or the slash in "3/12" is
    // an invalid digit.
    std::string_view digits = text.front() == '+' ? text.substr(1) : text;
    if (digits.empty()) throw std::invalid_argument("invalid digit found in string");
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') throw std::invalid_argument("invalid digit found in string");
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after each digit, so the 64-bit value cannot overflow however long the text is.
        // "4294967295" passes and "4294967296" throws.
        if (value > std::numeric_limits<std::uint32_t>::max()) throw std::invalid_argument("number too large to fit in target type");
    }
    return static_cast<std::uint32_t>(value);
}

std::uint32_t position_ms_from_frames(std::int64_t frames) noexcept {
    if (frames <= 0) return 0;
    // The 128-bit product cannot overflow. The division rounds down, so 22050 frames give 500 ms
    // and 54419 give 1233; results too large for 32 bits stop at the maximum.
    const __int128 ms = static_cast<__int128>(frames) * 1000 / required_rate;
    return ms > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint32_t>(ms);
}

// Everything one open stream owns, with null pointers for what was not made yet, so that a failure
// at any stage of opening can simply throw and let the destructor clean up. The object must stay
// at its address, because the I/O context holds a pointer to it for the callbacks.
struct PacketDecoder::Impl {
    std::unique_ptr<ByteSource> source;
    // The byte source's last failure, so that a failed read is reported with its own text.
    std::optional<core::Error> source_failure;
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int stream = -1;
    AVRational time_base{0, 1};
    // Set once the codec has been told that no more packets come; from then on only its remaining
    // frames are fetched.
    bool draining = false;
    // Set when the last frame has been handed out. It lasts until a seek, so further calls do not
    // touch the codec.
    bool ended = false;
    // Frames of the first packet after a seek that lie before the target.
    std::int64_t drop_before_frame = -1;
    // The frame that a seek stopped at, already cut at the target; next_packet gives it out before
    // decoding more.
    std::optional<std::pair<PacketPosition, DecodedPacket>> pending;
    // Where the packet after the last one read starts (stream time base): the position of a
    // damaged packet that the demuxer could not time.
    std::int64_t next_ts = AV_NOPTS_VALUE;
    // Nothing was taken from the stream yet: it stands at its start.
    bool at_start = true;

    ~Impl() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        // Must come before the I/O context goes, since the container still refers to it. As the
        // context is the caller's own, closing the container does not free it.
        if (format) avformat_close_input(&format);
        if (io) {
            // FFmpeg may have replaced the buffer passed in at the start, so the one to free is
            // whatever the context holds now.
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    }

    // Called from FFmpeg's C code, through which an exception must not travel: a core::Error is
    // stored and answered with EIO, and fail_with turns it back into a throw.
    static int read(void* opaque, std::uint8_t* buffer, int size) {
        auto* self = static_cast<Impl*>(opaque);
        try {
            const std::size_t n = self->source->read(std::span(buffer, static_cast<std::size_t>(size)));
            // A read callback must report the end as AVERROR_EOF; zero bytes is not a valid
            // answer.
            return n == 0 ? AVERROR_EOF : static_cast<int>(n);
        } catch (const core::Error& e) {
            self->source_failure = e;
            return AVERROR(EIO);
        }
    }
    static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
        auto* self = static_cast<Impl*>(opaque);
        try {
            // AVSEEK_SIZE is a question about the length, not a move, and must leave the position
            // alone.
            if (whence & AVSEEK_SIZE) {
                const auto length = self->source->byte_len();
                return length ? static_cast<std::int64_t>(*length) : AVERROR(ENOSYS);
            }
            // The force flag may be combined with the origin and has to be taken off before
            // comparing.
            const int from = whence & ~AVSEEK_FORCE;
            const auto w = from == SEEK_END ? ByteSource::Whence::End : from == SEEK_CUR ? ByteSource::Whence::Current : ByteSource::Whence::Start;
            return static_cast<std::int64_t>(self->source->seek(offset, w));
        } catch (const core::Error& e) {
            self->source_failure = e;
            return AVERROR(EIO);
        }
    }

    // Opens the container over the byte source with a read buffer of `buffer_bytes`, probing with
    // the hint among `demuxers` only.
    void open_input(std::string_view hint, const char* demuxers, std::size_t buffer_bytes) {
        // The cap of 16 MiB also keeps the size within an int.
        const int buffer_size = static_cast<int>(std::min<std::size_t>(buffer_bytes, 1 << 24));
        // Must come from FFmpeg's allocator, because the I/O context may free or reallocate it.
        auto* buffer = static_cast<unsigned char*>(av_malloc(static_cast<std::size_t>(buffer_size)));
        if (!buffer) fail(av_text(AVERROR(ENOMEM)));
        // Without a seek callback FFmpeg treats the stream as forward-only. On success the context
        // owns the buffer; on failure nobody does, so it is freed by hand below.
        io = avio_alloc_context(buffer, buffer_size, 0, this, &Impl::read, nullptr, source->is_seekable() ? &Impl::seek : nullptr);
        if (!io) {
            av_free(buffer);
            fail(av_text(AVERROR(ENOMEM)));
        }
        const std::string name = probe_name(hint);
        const AVInputFormat* probed = nullptr;
        // The probe buffers what it reads and rewinds, so the open below starts at the first byte
        // even on a source that cannot seek.
        const int probe = av_probe_input_buffer2(io, &probed, name.empty() ? nullptr : name.c_str(), nullptr, 0, 0);
        if (probe < 0) fail_with(probe);
        if (!probed || av_match_list(probed->name, demuxers, ',') <= 0) {
            fail(std::string("Unsupported format: ") + (probed ? probed->name : "unknown"));
        }
        format = avformat_alloc_context();
        if (!format) fail(av_text(AVERROR(ENOMEM)));
        format->pb = io;
        format->flags |= AVFMT_FLAG_CUSTOM_IO;
        AVDictionary* options = nullptr;
        // FFmpeg gets the same list, so that its own open refuses other demuxers too.
        av_dict_set(&options, "format_whitelist", demuxers, 0);
        const int opened = avformat_open_input(&format, nullptr, probed, &options);
        // The open leaves options it did not use in the dictionary, so it is freed on success and
        // failure alike.
        av_dict_free(&options);
        if (opened < 0) {
            // A failed avformat_open_input has already freed the context; the destructor must not
            // see it again.
            format = nullptr;
            fail_with(opened);
        }
    }

    // A failure of FFmpeg's, or of the byte source underneath it when that is what failed.
    [[noreturn]] void fail_with(int code) {
        // The source's own text says more than the I/O error FFmpeg makes of it. The stored
        // failure stays until a seek clears it and takes precedence over any code passed here.
        if (source_failure) fail(source_failure->error() ? source_failure->error()->display() : source_failure->display());
        fail(av_text(code));
    }

    // -1 stands for an unknown time, which seek tells apart by its sign. A zero time base means
    // that the timestamps count frames already; otherwise 500 at 1/1000 becomes frame 22050.
    std::int64_t frame_of(std::int64_t ts) const {
        if (ts == AV_NOPTS_VALUE) return -1;
        if (time_base.num == 0) return ts;
        return av_rescale_q(ts, time_base, AVRational{1, required_rate});
    }
    // Unknown and negative times both become 0. With a time base of 1/44100, 22050 gives 500 ms.
    std::uint32_t ms_of(std::int64_t ts) const {
        if (ts == AV_NOPTS_VALUE || ts <= 0) return 0;
        if (time_base.num == 0) return position_ms_from_frames(ts);
        const __int128 ms = static_cast<__int128>(ts) * time_base.num * 1000 / time_base.den;
        return ms > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint32_t>(ms);
    }

    // The next decoded frame in `frame`, false at the end. Damaged packets are skipped.
    bool next_frame(bool& skipped) {
        for (;;) {
            // The codec is always emptied before it is fed, since one packet can yield several
            // frames or none. EAGAIN is its request for the next packet.
            const int got = avcodec_receive_frame(codec, frame);
            if (got == 0) return true;
            if (got == AVERROR_EOF) return false;
            if (got == AVERROR_INVALIDDATA) {
                packet_decoder_log()->warn("Skipping malformed audio packet at {} ms", ms_of(frame->pts));
                skipped = true;
                continue;
            }
            if (got != AVERROR(EAGAIN)) fail(av_text(got));
            // A codec that is being drained gets no more input, so wanting more means the end too.
            if (draining) return false;
            const int read = av_read_frame(format, packet);
            // A failing source can surface as a plain end of file. The stored failure tells the
            // two apart, so that a broken read is not taken for the end of the track.
            if (read == AVERROR_EOF && !source_failure) {
                draining = true;
                // The null packet starts the drain: the codec now gives out the frames it still
                // holds, then AVERROR_EOF.
                avcodec_send_packet(codec, nullptr);
                continue;
            }
            if (read < 0) fail_with(read);
            // A file can carry other streams, such as a cover picture.
            if (packet->stream_index != stream) {
                av_packet_unref(packet);
                continue;
            }
            const std::int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : next_ts;
            // A packet at 4410 lasting 1152 puts the next at 5562. Without a duration the next
            // start is unknown, and a guess carried on from older packets would be wrong.
            next_ts = ts != AV_NOPTS_VALUE && packet->duration > 0 ? ts + packet->duration : AV_NOPTS_VALUE;
            const std::uint32_t at = ms_of(ts);
            const int sent = avcodec_send_packet(codec, packet);
            // The codec keeps its own reference to the data, so the packet can be released
            // whatever the send returned.
            av_packet_unref(packet);
            if (sent == AVERROR_INVALIDDATA) {
                packet_decoder_log()->warn("Skipping malformed audio packet at {} ms", at);
                skipped = true;
                continue;
            }
            if (sent < 0 && sent != AVERROR(EAGAIN)) fail(av_text(sent));
        }
    }

    // The decoded frame from `first` on as interleaved stereo samples.
    static DecodedPacket::Samples samples_of(const AVFrame& f, int first) { return interleaved_stereo(f, first); }
};

PacketDecoder::PacketDecoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here and not in the class, because destroying the pointer needs the complete Impl.
PacketDecoder::~PacketDecoder() = default;

// Opens the source and refuses whatever the player cannot use as it stands: there is no resampling
// or remixing, so it must be 44100 Hz stereo. On a throw the Impl goes, and the source with it.
std::unique_ptr<PacketDecoder> PacketDecoder::create(std::unique_ptr<ByteSource> source, std::string_view hint) {
    static std::once_flag quiet;
    // FFmpeg's log level is global to the process; one call is enough, and decoders made on
    // several threads do not race on it.
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    auto impl = std::make_unique<Impl>();
    impl->source = std::move(source);
    impl->open_input(hint, allowed_demuxers, audio::AudioFetchParams::get().min_request_size);
    const int found = avformat_find_stream_info(impl->format, nullptr);
    if (found < 0) impl->fail_with(found);
    impl->stream = av_find_best_stream(impl->format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (impl->stream < 0) fail("Could not retrieve default track");
    const AVStream* stream = impl->format->streams[impl->stream];
    const AVCodecParameters* parameters = stream->codecpar;
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    // The container check is not enough, since an Ogg file can hold Opus, for example.
    if (!codec || !(codec->id == AV_CODEC_ID_VORBIS || codec->id == AV_CODEC_ID_MP3 || codec->id == AV_CODEC_ID_FLAC)) {
        fail(std::string("Unsupported codec: ") + avcodec_get_name(parameters->codec_id));
    }
    impl->codec = avcodec_alloc_context3(codec);
    if (!impl->codec) fail(av_text(AVERROR(ENOMEM)));
    if (const int r = avcodec_parameters_to_context(impl->codec, parameters); r < 0) fail(av_text(r));
    // The codec needs the unit of the packets' timestamps to shift a frame's time when it trims
    // samples at the start.
    impl->codec->pkt_timebase = stream->time_base;
    if (const int r = avcodec_open2(impl->codec, codec, nullptr); r < 0) fail(av_text(r));
    impl->time_base = stream->time_base;
    if (parameters->sample_rate <= 0) fail("Could not retrieve sample rate");
    if (parameters->sample_rate != required_rate) fail("Unsupported sample rate: " + std::to_string(parameters->sample_rate));
    if (parameters->ch_layout.nb_channels <= 0) fail("Could not retrieve channel configuration");
    if (parameters->ch_layout.nb_channels != 2) {
        char described[128] = {};
        av_channel_layout_describe(&parameters->ch_layout, described, sizeof described);
        fail(std::string("Unsupported number of channels: ") + described);
    }
    impl->packet = av_packet_alloc();
    impl->frame = av_frame_alloc();
    if (!impl->packet || !impl->frame) fail(av_text(AVERROR(ENOMEM)));
    return std::unique_ptr<PacketDecoder>(new PacketDecoder(std::move(impl)));
}

std::optional<std::pair<PacketPosition, DecodedPacket>> PacketDecoder::next_packet() {
    Impl& d = *impl_;
    d.at_start = false;
    // After a seek the parked frame comes first; decoding on would lose it.
    if (d.pending) return std::exchange(d.pending, std::nullopt);
    if (d.ended) return std::nullopt;
    bool skipped = false;
    if (!d.next_frame(skipped)) {
        d.ended = true;
        return std::nullopt;
    }
    // The best-effort time fills in where a frame has no timestamp of its own.
    const std::int64_t ts = d.frame->best_effort_timestamp != AV_NOPTS_VALUE ? d.frame->best_effort_timestamp : d.frame->pts;
    PacketPosition position{d.ms_of(ts), skipped};
    DecodedPacket packet{Impl::samples_of(*d.frame, 0)};
    av_frame_unref(d.frame);
    return std::pair(position, std::move(packet));
}

// Moves to a position exact to the sample: the demuxer lands at or before it, and decoding then
// runs forward to the target. The frame found there waits in `pending`, and its position is
// returned.
std::uint32_t PacketDecoder::seek(std::uint32_t position_ms) {
    Impl& d = *impl_;
    // The loader's seek to the start of a new decoder: the stream is there already. (A demuxer seek
    // would also make FFmpeg's Ogg reader time the second page afresh, which a damaged packet
    // there throws off, trimming the track's end.)
    if (d.at_start && position_ms == 0) return 0;
    const AVStream* stream = d.format->streams[d.stream];
    std::int64_t target_frame = static_cast<std::int64_t>(position_ms) * required_rate / 1000;
    std::int64_t duration_frames = -1;
    if (stream->duration != AV_NOPTS_VALUE && d.time_base.num != 0) {
        duration_frames = av_rescale_q(stream->duration, d.time_base, AVRational{1, required_rate});
        // A target past the end becomes the end, so the position returned is not beyond a known
        // duration.
        target_frame = std::min(target_frame, duration_frames);
    }
    const std::int64_t ts = d.time_base.num != 0 ? av_rescale_q(target_frame, AVRational{1, required_rate}, d.time_base) : target_frame;
    // An old failure would otherwise be blamed for a later fault, or turn a normal end into an
    // error.
    d.source_failure.reset();
    const int r = av_seek_frame(d.format, d.stream, ts, AVSEEK_FLAG_BACKWARD);
    if (r < 0) d.fail_with(r);
    // Drops frames from the old place and ends a drain; without it the codec would accept no
    // packets after the end had been reached. The flags below must be reset along with it.
    avcodec_flush_buffers(d.codec);
    d.at_start = false;
    d.pending.reset();
    d.next_ts = AV_NOPTS_VALUE;
    d.draining = false;
    d.ended = false;
    // Decode up to the target and keep the first frame that reaches past it, cut at the target.
    for (;;) {
        // Starts afresh for each frame, so damage ahead of a frame that is dropped anyway leaves
        // no mark on the packet kept.
        bool skipped = false;
        if (!d.next_frame(skipped)) {
            // Running out before the target is no fault: the decoder stands at its end, and
            // next_packet gives nothing until another seek.
            d.ended = true;
            const std::int64_t end = duration_frames >= 0 ? std::min(target_frame, duration_frames) : target_frame;
            return position_ms_from_frames(end);
        }
        const std::int64_t ts_frame = d.frame->best_effort_timestamp != AV_NOPTS_VALUE ? d.frame->best_effort_timestamp : d.frame->pts;
        const std::int64_t start = d.frame_of(ts_frame);
        const std::int64_t end = start + d.frame->nb_samples;
        // A frame that ends exactly at the target has no sample to offer and goes too. One without
        // a usable time is not dropped, as nothing shows that it lies before the target.
        if (start >= 0 && end <= target_frame) {
            av_frame_unref(d.frame);
            continue;
        }
        // For 1234 ms the target is frame 54419; a frame that starts at 54000 and holds 1152
        // samples loses its first 419. When damage makes the first frame start after the target,
        // nothing is cut and its own start is reported.
        const int cut = start >= 0 && start < target_frame ? static_cast<int>(target_frame - start) : 0;
        const std::int64_t first = start >= 0 ? start + cut : target_frame;
        // When the target was hit and not shortened, the caller's own number goes back, because
        // the way through frames rounds down: 1234 ms would return as 1233.
        const std::uint32_t at = first == target_frame && target_frame == static_cast<std::int64_t>(position_ms) * required_rate / 1000
                                     ? position_ms
                                     : position_ms_from_frames(first);
        d.pending.emplace(PacketPosition{at, skipped}, DecodedPacket{Impl::samples_of(*d.frame, cut)});
        av_frame_unref(d.frame);
        return at;
    }
}

std::optional<NormalisationData> PacketDecoder::normalisation_data() const {
    const Impl& d = *impl_;
    const AVStream* stream = d.format->streams[d.stream];
    bool replaygain_tag = false;
    const bool any_tag = walk_tags(*d.format, stream, [&](std::string_view key, std::string_view) {
        if (key.size() >= 11 && av_strncasecmp(key.data(), "REPLAYGAIN_", 11) == 0) replaygain_tag = true;
    });
    // No tags at all gives nothing, which callers can tell from a file that has tags but no
    // ReplayGain among them.
    if (!any_tag) return std::nullopt;
    // FFmpeg reads the tags' values into its ReplayGain record, but also a LAME header's own
    // estimate, which is no tag: the record counts only beside a ReplayGain tag.
    if (!replaygain_tag) return normalisation_from_tags({});
    std::vector<ReplayGainTag> tags;
    std::size_t size = 0;
    if (const auto* gain = reinterpret_cast<const AVReplayGain*>(av_stream_get_side_data(stream, AV_PKT_DATA_REPLAYGAIN, &size));
        gain && size >= sizeof(AVReplayGain)) {
        // FFmpeg stores gains and peaks times 100000, so -650000 is -6.5 dB. INT32_MIN marks an
        // unknown gain and 0 an unknown peak; neither becomes a tag.
        if (gain->track_gain != INT32_MIN) tags.push_back({ReplayGainKey::TrackGain, gain->track_gain / 100000.0});
        if (gain->track_peak != 0) tags.push_back({ReplayGainKey::TrackPeak, gain->track_peak / 100000.0});
        if (gain->album_gain != INT32_MIN) tags.push_back({ReplayGainKey::AlbumGain, gain->album_gain / 100000.0});
        if (gain->album_peak != 0) tags.push_back({ReplayGainKey::AlbumPeak, gain->album_peak / 100000.0});
    }
    return normalisation_from_tags(tags);
}

// When a key comes more than once, the last one counts, so a tag on the stream replaces the
// container's.
std::optional<LocalFileMetadata> PacketDecoder::local_file_metadata() const {
    const Impl& d = *impl_;
    LocalFileMetadata found;
    auto number = [](std::optional<std::uint32_t>& field, std::string_view value, const char* what) {
        try {
            field = parse_tag_number(value);
        } catch (const std::invalid_argument& e) {
            packet_decoder_log()->warn("Failed to parse local file's {} number tag '{}': {}", what, value, e.what());
            // A bad number is logged and leaves the field empty, even if an earlier tag had filled
            // it; the other tags are still read.
            field.reset();
        }
    };
    const bool any_tag = walk_tags(*d.format, d.format->streams[d.stream], [&](std::string_view key, std::string_view value) {
        if (key_is(key, "title")) found.title = std::string(value);
        else if (key_is(key, "language")) found.language = std::string(value);
        else if (key_is(key, "album")) found.album = std::string(value);
        else if (key_is(key, "artist")) found.artist = std::string(value);
        else if (key_is(key, "album_artist")) found.album_artist = std::string(value);
        else if (key_is(key, "track")) number(found.track_number, value, "track");
        else if (key_is(key, "disc")) number(found.disc_number, value, "disc");
    });
    if (!any_tag) return std::nullopt;
    return found;
}

// Reads tags and length without opening a codec, so it takes MP4-family files too, which
// PacketDecoder::create refuses. The Impl is a local here, and its destructor closes everything on
// return or throw.
LocalFileProbe probe_local_file(std::unique_ptr<ByteSource> source, std::string_view hint) {
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    PacketDecoder::Impl probe;
    probe.source = std::move(source);
    try {
        probe.open_input(hint, "mp3,flac,mov,ogg", 65536);
        if (avformat_find_stream_info(probe.format, nullptr) < 0) throw core::Error::internal("Failed to probe file");
    } catch (const core::Error&) {
        // Callers get this one text for every failure to open; the detail is dropped.
        throw core::Error::internal("Failed to probe file");
    }
    const int best = av_find_best_stream(probe.format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    // Without an audio stream the container's tags are still walked, so a file with neither is
    // reported as having no tags.
    const AVStream* stream = best >= 0 ? probe.format->streams[best] : nullptr;
    LocalFileProbe found;
    const bool any_tag = walk_tags(*probe.format, stream, [&](std::string_view key, std::string_view value) {
        if (key_is(key, "artist")) found.artist = std::string(value);
        else if (key_is(key, "album")) found.album = std::string(value);
        else if (key_is(key, "title")) found.title = std::string(value);
    });
    if (!any_tag) throw core::Error::internal("Failed to probe audio tags");
    if (!stream) throw core::Error::internal("Failed to find an audio track");
    // A length that is missing or negative, or a time base that cannot be divided by, is an error
    // and not a length of 0.
    if (stream->time_base.num <= 0 || stream->time_base.den <= 0 || stream->duration == AV_NOPTS_VALUE || stream->duration < 0) {
        throw core::Error::internal("Failed to calculate track duration");
    }
    // Whole seconds, rounded down: 10000000 at 1/44100 is 226.76 s and gives 226. The wide type
    // keeps the product from overflowing.
    found.duration_s = static_cast<std::uint64_t>(static_cast<__int128>(stream->duration) * stream->time_base.num / stream->time_base.den);
    return found;
}

}  // namespace orvex::playback
