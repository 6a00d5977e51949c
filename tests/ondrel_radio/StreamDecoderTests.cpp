/*
 * Checks that MP3 and AAC bytes, cut into pieces of different sizes, come out as interleaved float
 * stereo at 44.1 kHz, and that a stream without sound is given up. The suite makes its tones once
 * with the ffmpeg tool, and the tests only read them. Bytes go in through parse, and sound comes
 * back through the callback given to the constructor. Two tests decode whole files through a
 * shared helper; the third keeps one decoder throughout, because its start-overs depend on what it
 * was fed before.
 */
#include "ondrel_radio/Radio/StreamDecoder.h"

#include "Support.h"

#include <gtest/gtest.h>

using radio::StreamDecoder;
namespace t = radio::test;

namespace {

class StreamDecoderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder = t::tempFolder("decoder");
        mp3 = t::makeTone(folder, "tone.mp3", 3, 44100, 2, "-c:a libmp3lame -b:a 128k");
        aac = t::makeTone(folder, "tone.aac", 3, 48000, 2, "-c:a aac -b:a 128k -f adts");
        // The sine source has an amplitude of 1/8, so a volume of 4 gives 4 × 0.125 = 0.5.
        mono = t::makeTone(folder, "mono.mp3", 3, 22050, 1, "-c:a libmp3lame -b:a 64k", 4); // amplitude 0.5
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(folder); }

    struct Result {
        std::vector<float> samples;
        // In frames: one frame is two 4-byte floats, hence the division by 8 below.
        size_t largestPiece = 0;
    };
    static Result decode(StreamDecoder::Type type, const std::string& bytes, size_t piece)
    {
        Result r;
        StreamDecoder d(type, [&](std::vector<uint8_t> pcm) {
            size_t n = pcm.size() / 4;
            r.largestPiece = std::max(r.largestPiece, pcm.size() / 8);
            size_t at = r.samples.size();
            r.samples.resize(at + n);
            // Copied as bytes, since the buffer is a vector of uint8_t and not of floats.
            std::memcpy(r.samples.data() + at, pcm.data(), pcm.size());
        });
        for (size_t at = 0; at < bytes.size(); at += piece)
            d.parse(reinterpret_cast<const uint8_t*>(bytes.data() + at), std::min(piece, bytes.size() - at));
        EXPECT_FALSE(d.problem());
        return r;
    }

    static inline std::filesystem::path folder, mp3, aac, mono;
};

} // namespace

TEST_F(StreamDecoderTest, Mp3InAnyPiecesMatchesTheFfmpegTool)
{
    ASSERT_FALSE(mp3.empty());
    std::string bytes = t::readFile(mp3);
    // Pieces of 1 and 7 bytes split headers and frames, so the decoder has to keep the unfinished
    // part between calls to get the same samples.
    auto one = decode(StreamDecoder::Type::mp3, bytes, 1);
    auto seven = decode(StreamDecoder::Type::mp3, bytes, 7);
    auto big = decode(StreamDecoder::Type::mp3, bytes, 65536);
    ASSERT_GT(big.samples.size(), 2u * 44100 * 2);
    EXPECT_EQ(one.samples, big.samples);
    EXPECT_EQ(seven.samples, big.samples);
    EXPECT_LE(big.largestPiece, 4096u);

    // The tool drops the encoder's delay at the start; find that offset, then compare sample by sample.
    auto reference = t::ffmpegDecode(mp3);
    ASSERT_GT(reference.size(), 44100u * 2);
    size_t bestOffset = 0;
    double bestError = 1e9;
    // Compares 2000 left samples from frame 5000 on, past the start of the tone, and keeps the
    // shift with the smallest total difference.
    for (size_t offset = 0; offset < 4000; ++offset) {
        double error = 0;
        for (size_t i = 0; i < 2000; ++i)
            error += std::abs(big.samples[2 * (offset + 5000 + i)] - reference[2 * (5000 + i)]);
        if (error < bestError) { bestError = error; bestOffset = offset; }
    }
    size_t frames = std::min(big.samples.size() / 2 - bestOffset, reference.size() / 2) - 1200;
    float worst = 0;
    for (size_t i = 0; i < frames * 2; ++i)
        worst = std::max(worst, std::abs(big.samples[bestOffset * 2 + i] - reference[i]));
    EXPECT_LT(worst, 1e-4) << "offset " << bestOffset;
}

TEST_F(StreamDecoderTest, AacAndMonoComeOutAsStereoAt44100)
{
    ASSERT_FALSE(aac.empty());
    auto r = decode(StreamDecoder::Type::adts, t::readFile(aac), 4096);
    size_t frames = r.samples.size() / 2;
    // Three seconds make 132300 frames after the change from 48000 Hz, give or take 4410.
    EXPECT_NEAR(double(frames), 3 * 44100, 44100 * 0.1);
    // Looks at the second that begins at 1 s. The search goes in steps of 10 Hz, so 440 can be met
    // exactly.
    EXPECT_EQ(t::dominantHz(r.samples.data() + 44100 * 2, 44100), 440);
    EXPECT_LE(r.largestPiece, 4096u);

    // Mono goes out on both channels at the source's level (a 0.5 amplitude sine: -9.03 dBFS).
    auto m = decode(StreamDecoder::Type::mp3, t::readFile(mono), 1000);
    ASSERT_GT(m.samples.size(), 44100u * 4);
    const float* mid = m.samples.data() + 44100 * 2;
    for (size_t i = 0; i < 44100 * 2; i += 2)
        ASSERT_EQ(mid[i], mid[i + 1]);
    EXPECT_NEAR(t::levelDb(mid, 44100 * 2), 20 * std::log10(0.5 / std::sqrt(2.0)), 0.5);
    EXPECT_EQ(t::dominantHz(mid, 44100), 440);
}

TEST_F(StreamDecoderTest, StartsOverWithoutSoundAndGivesUpAtTheFourth)
{
    std::string bytes = t::readFile(mp3);
    size_t pcm = 0;
    StreamDecoder d(StreamDecoder::Type::mp3, [&](std::vector<uint8_t> p) { pcm += p.size(); });
    auto feed = [&](const std::string& b) { d.parse(reinterpret_cast<const uint8_t*>(b.data()), b.size()); };
    feed(bytes.substr(0, 20000));
    EXPECT_GT(pcm, 0u);
    feed(std::string(20000, 'x')); // no sound in more than 16384 bytes: one start-over
    EXPECT_EQ(d.restarted(), 1);
    size_t before = pcm;
    feed(bytes.substr(20000, 20000)); // a new parser finds the frames again
    EXPECT_GT(pcm, before);
    // Sound sets the count back to 0.
    EXPECT_EQ(d.restarted(), 0);
    // Each piece is longer than 16384 bytes and has no sound in it.
    for (int i = 0; i < 4; ++i)
        feed(std::string(20000, '<'));
    EXPECT_EQ(d.problem(), "no sound in the stream");
    auto calls = d.parserCalls();
    // Good MP3 data again, yet the parser isn't called: giving up is final.
    feed(bytes.substr(40000, 20000));
    EXPECT_EQ(d.parserCalls(), calls);
}
