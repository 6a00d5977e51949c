#include "ondrel_radio/Radio/StreamDecoder.h"

#include "ondrel_radio/Radio/Output.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <cstring>

namespace radio {

// The FFmpeg state of one parser run: parser, decoder, and the resampler once the format is known.
struct StreamDecoder::Codec {
    AVCodecParserContext* parser = nullptr;
    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    SwrContext* converter = nullptr;
    int inRate = 0;
    int inFormat = -1;
    int inChannels = 0;
    int outChannels = 0; // 1 for a mono source, copied onto both channels afterwards
    std::vector<float> scratch;

    ~Codec()
    {
        swr_free(&converter);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&context);
        if (parser) av_parser_close(parser);
    }
};

StreamDecoder::StreamDecoder(Type type, Sink sink) : type_(type), sink_(std::move(sink))
{
    // Damaged frames are routine in a live stream; the library's own notes about them would fill
    // the plugin's log.
    av_log_set_level(AV_LOG_FATAL);
    open();
}

StreamDecoder::~StreamDecoder() = default;

void StreamDecoder::open()
{
    AVCodecID id = type_ == Type::adts ? AV_CODEC_ID_AAC : AV_CODEC_ID_MP3;
    auto codec = std::make_unique<Codec>();
    int status = AVERROR_DECODER_NOT_FOUND;
    const AVCodec* decoder = avcodec_find_decoder(id);
    codec->parser = av_parser_init(id);
    if (decoder && codec->parser) {
        codec->context = avcodec_alloc_context3(decoder);
        codec->packet = av_packet_alloc();
        codec->frame = av_frame_alloc();
        status = codec->context && codec->packet && codec->frame ? avcodec_open2(codec->context, decoder, nullptr)
                                                                  : AVERROR(ENOMEM);
        if (status >= 0) {
            codec_ = std::move(codec);
            return;
        }
    }
    problem_ = "can't read the stream (" + std::to_string(status) + ")";
}

void StreamDecoder::startOver()
{
    ++restarted_;
    codec_.reset();
    withoutSound_ = 0;
    failed_ = false;
    if (restarted_ >= 4)
        problem_ = "no sound in the stream";
}

void StreamDecoder::parse(const uint8_t* data, size_t size)
{
    if (problem_)
        return;
    if (!codec_)
        open();
    if (!codec_)
        return;
    bool error = false;
    const uint8_t* at = data;
    size_t left = size;
    while (left > 0 && !error && !failed_) {
        uint8_t* out = nullptr;
        int outSize = 0;
        ++parserCalls_;
        int used = av_parser_parse2(codec_->parser, codec_->context, &out, &outSize, at, int(std::min<size_t>(left, 1 << 30)),
                                    AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        if (used < 0) {
            error = true;
            break;
        }
        at += used;
        left -= size_t(used);
        // Counted per parser step rather than per feed, so a large feed that yields sound is not
        // taken for a stream without sound.
        withoutSound_ += used;
        if (outSize > 0)
            decode(out, outSize);
        if (used == 0 && outSize == 0)
            break;
    }
    withoutSound_ += int64_t(left); // bytes the parser did not take count too
    if (error || failed_ || withoutSound_ > 16384)
        startOver();
}

void StreamDecoder::decode(const uint8_t* packet, int size)
{
    auto& c = *codec_;
    av_packet_unref(c.packet);
    c.packet->data = const_cast<uint8_t*>(packet);
    c.packet->size = size;
    int status = avcodec_send_packet(c.context, c.packet);
    c.packet->data = nullptr;
    c.packet->size = 0;
    if (status < 0 && status != AVERROR(EAGAIN) && status != AVERROR_EOF) {
        // A frame the decoder rejects as damaged (a tag, a frame cut by joining the stream midway)
        // is skipped, as the parser skips garbage between frames; a stream that stays without sound
        // still starts over by the byte count. Any other error starts over at once.
        if (status != AVERROR_INVALIDDATA)
            failed_ = true;
        return;
    }
    drain();
}

bool StreamDecoder::makeConverter()
{
    auto& c = *codec_;
    AVFrame* f = c.frame;
    swr_free(&c.converter);
    c.inRate = f->sample_rate;
    c.inFormat = f->format;
    c.inChannels = f->ch_layout.nb_channels;
    c.outChannels = c.inChannels == 1 ? 1 : 2;
    AVChannelLayout out;
    av_channel_layout_default(&out, c.outChannels);
    int status = swr_alloc_set_opts2(&c.converter, &out, AV_SAMPLE_FMT_FLT, Output::sampleRate, &f->ch_layout,
                                     AVSampleFormat(f->format), f->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&out);
    if (status < 0 || swr_init(c.converter) < 0) {
        swr_free(&c.converter);
        return false;
    }
    return true;
}

void StreamDecoder::drain()
{
    auto& c = *codec_;
    for (;;) {
        int status = avcodec_receive_frame(c.context, c.frame);
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF)
            return;
        if (status < 0) {
            failed_ = true;
            return;
        }
        AVFrame* f = c.frame;
        if (!c.converter || f->sample_rate != c.inRate || f->format != c.inFormat
            || f->ch_layout.nb_channels != c.inChannels) {
            if (c.converter) {
                // A format change in mid-stream: start over from the next bytes.
                failed_ = true;
                av_frame_unref(f);
                return;
            }
            if (!makeConverter()) {
                failed_ = true;
                av_frame_unref(f);
                return;
            }
        }
        const uint8_t** in = const_cast<const uint8_t**>(f->extended_data);
        int inCount = f->nb_samples;
        // Convert in pieces of at most maxFrames frames; the converter keeps what does not fit.
        for (;;) {
            c.scratch.resize(size_t(maxFrames) * size_t(c.outChannels));
            uint8_t* out[1] = {reinterpret_cast<uint8_t*>(c.scratch.data())};
            int frames = swr_convert(c.converter, out, maxFrames, in, inCount);
            in = nullptr;
            inCount = 0;
            if (frames < 0) {
                failed_ = true;
                av_frame_unref(f);
                return;
            }
            if (frames == 0)
                break;
            withoutSound_ = 0;
            restarted_ = 0;
            std::vector<uint8_t> pcm(size_t(frames) * Output::channels * sizeof(float));
            if (c.outChannels == 2) {
                std::memcpy(pcm.data(), c.scratch.data(), pcm.size());
            } else {
                auto* dst = reinterpret_cast<float*>(pcm.data());
                for (int i = 0; i < frames; ++i)
                    dst[2 * i] = dst[2 * i + 1] = c.scratch[size_t(i)];
            }
            sink_(std::move(pcm));
            if (frames < maxFrames)
                break;
        }
        av_frame_unref(f);
    }
}

} // namespace radio

