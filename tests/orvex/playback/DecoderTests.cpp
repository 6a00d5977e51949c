// The packet decoder over FFmpeg on the generated fixture files (tests/fixtures/orvex/audio, made by
// its make-fixtures.sh with sox, lame, oggenc and flac): accepted and refused streams, frame counts
// and samples against the source, accurate seeks, loudness tags, and a failing
// byte source.
#include <gtest/gtest.h>

#include <fstream>

#include "OndrelTestPaths.h"
#include "tests/orvex/playback/AudioFixtures.h"
#include "orvex/audio/src/fetch/AudioFileError.h"
#include "orvex/core/src/error/IoError.h"
#include "orvex/playback/src/decoder/PacketDecoder.h"
#include "orvex/playback/src/local_file/FileSource.h"
#include "orvex/support/TargetLog.h"

using orvex::playback::ByteSource;
using orvex::playback::FileSource;
using orvex::playback::NormalisationData;
using orvex::playback::PacketDecoder;

namespace {

using orvex::playback::fixtures::audio_fixture;

// Errors of PacketDecoder::create pass through to the caller; refusal() relies on that.
std::unique_ptr<PacketDecoder> open(const std::string& name, std::string_view hint = {}) {
    return PacketDecoder::create(std::make_unique<FileSource>(audio_fixture(name)), hint);
}

// Gives the message of the error inside, without its kind, which is checked here for every refused
// file. A stream that opens gives "accepted", so a missing refusal shows as a plain text mismatch.
std::string refusal(const std::string& name) {
    try {
        open(name);
    } catch (const orvex::core::Error& e) {
        EXPECT_EQ(e.kind(), orvex::core::ErrorKind::Aborted);
        return e.error()->display();
    }
    return "accepted";
}

// Every sample to the end.
std::vector<double> decode_all(PacketDecoder& decoder) {
    // The samples are interleaved, so the size is twice the number of frames. A packet holding
    // anything but doubles makes std::get throw.
    std::vector<double> out;
    while (auto packet = decoder.next_packet()) {
        const auto& samples = std::get<std::vector<double>>(packet->second.data);
        out.insert(out.end(), samples.begin(), samples.end());
    }
    return out;
}

using orvex::playback::fixtures::source_samples;

// The frame at which the source is cut in two: half-a ends and half-b begins here. It is 17 frames
// past the middle of the 132300.
constexpr std::size_t half_a_frames = 66167;

TEST(PacketDecoder, AcceptedStreamsDecodeToTheSourcesLength) {
    const auto source = source_samples();
    // Three seconds at 44100 Hz, two channels; the counts below depend on it.
    ASSERT_EQ(source.size(), 132300u * 2);
    for (const auto& [name, hint] : {std::pair("half-a.flac", "flac"), std::pair("half-a.mp3", "audio/mpeg"), std::pair("half-a.ogg", "audio/ogg")}) {
        auto decoder = open(name, hint);
        const auto samples = decode_all(*decoder);
        // The exact length is asked of the lossy formats too, so padding added by an encoder must
        // not come out as sound.
        EXPECT_EQ(samples.size(), half_a_frames * 2) << name;
        // Asking again after the end has to give the end again.
        EXPECT_FALSE(decoder->next_packet()) << name;
        if (std::string(name).ends_with(".flac")) {
            // Only FLAC is lossless, so only its samples can equal the source's exactly.
            EXPECT_TRUE(std::equal(samples.begin(), samples.end(), source.begin())) << name;
        }
    }
}

TEST(PacketDecoder, RefusedStreams) {
    // A file that is wrong in both rate and channels, like mono-48000.flac, is refused for its
    // rate, so that check has to come first.
    EXPECT_EQ(refusal("rate-48000.flac"), "Packet Decoder Error: Unsupported sample rate: 48000");
    EXPECT_EQ(refusal("mono.flac"), "Packet Decoder Error: Unsupported number of channels: mono");
    EXPECT_EQ(refusal("mono-48000.flac"), "Packet Decoder Error: Unsupported sample rate: 48000");
    EXPECT_EQ(refusal("no-audio.ogg"), "Packet Decoder Error: Could not retrieve default track");
}

TEST(PacketDecoder, AccurateSeeks) {
    const auto source = source_samples();
    auto decoder = open("half-b.flac");
    // 1.234 s into the second half: source frame 66167 + 54419.
    EXPECT_EQ(decoder->seek(1234), 1234u);
    auto packet = decoder->next_packet();
    ASSERT_TRUE(packet);
    // The packet carries the requested time. Frame 54419 turned back into milliseconds would be
    // 1233, as the table of PositionsOfFrameCounts shows.
    EXPECT_EQ(packet->first.position_ms, 1234u);
    const auto& samples = std::get<std::vector<double>>(packet->second.data);
    ASSERT_GE(samples.size(), 2u);
    // 1.234 × 44100 is 54419.4, cut down to 54419; the factor 2 turns frames into interleaved
    // samples. An error of a single frame would make the comparison fail.
    const std::size_t at = (66167 + 54419) * 2;
    EXPECT_TRUE(std::equal(samples.begin(), samples.end(), source.begin() + static_cast<std::ptrdiff_t>(at)));
    // Ten minutes into a short track: at most its duration, and then the end.
    const std::uint32_t reached = decoder->seek(600000);
    // The second half has 66133 frames, about 1499.6 ms, so 1501 leaves little more than a
    // millisecond of slack.
    EXPECT_LE(reached, 1501u);
    EXPECT_FALSE(decoder->next_packet());
    // Reaching the end must not be final: after a seek to the start the whole half decodes again.
    EXPECT_EQ(decoder->seek(0), 0u);
    EXPECT_EQ(decode_all(*decoder).size(), (132300u - 66167u) * 2);
}

TEST(PacketDecoder, ADamagedPacketIsSkippedAndDecodingGoesOn) {
    // damaged-packet.ogg is half-a.ogg with the audio packet at 32448 frames (735 ms) damaged.
    orvex::test::TargetLog log({"orvex_playback::decoder::packet_decoder"});
    const auto whole = decode_all(*open("half-a.ogg", "audio/ogg"));
    auto decoder = open("damaged-packet.ogg", "audio/ogg");
    std::vector<double> samples;
    // Each packet's position with its mark for a skipped packet before it.
    std::vector<std::pair<std::uint32_t, bool>> positions;
    while (auto packet = decoder->next_packet()) {
        positions.emplace_back(packet->first.position_ms, packet->first.skipped);
        const auto& s = std::get<std::vector<double>>(packet->second.data);
        samples.insert(samples.end(), s.begin(), s.end());
    }
    // The first count takes in every level and position, the second pins down the one expected
    // line; together they rule out a further warning elsewhere.
    EXPECT_EQ(log.count("Skipping malformed audio packet at "), 1) << log.text();
    EXPECT_EQ(log.count("[warning] Skipping malformed audio packet at 735 ms"), 1) << log.text();
    // Only the packet after the damaged one says so, at its own position.
    const auto after = std::find_if(positions.begin(), positions.end(), [](const auto& p) { return p.second; });
    ASSERT_NE(after, positions.end());
    // The damaged packet held 1024 frames, so the next begins at frame 33472, which is 759.0 ms at
    // 44100 Hz.
    EXPECT_EQ(after->first, 759u);
    EXPECT_EQ(std::count_if(positions.begin(), positions.end(), [](const auto& p) { return p.second; }), 1);
    // The sound before the damage is whole, one packet's worth is missing, and what follows is the
    // undamaged stream's to its end.
    const std::size_t before = 32448 * 2 - 2048, lost = 1024 * 2, tail = 20000 * 2;
    EXPECT_TRUE(std::equal(whole.begin(), whole.begin() + before, samples.begin()));
    EXPECT_EQ(samples.size(), whole.size() - lost);
    // The tail is lined up from the end, since the damaged stream is 2048 samples shorter and
    // equal positions from the start no longer match.
    EXPECT_TRUE(std::equal(whole.end() - tail, whole.end(), samples.end() - tail));
}

TEST(PacketDecoder, LoudnessFromTheTags) {
    const NormalisationData replaygain{-6.0, 0.9, 0.0, 1.0};
    const struct {
        const char* name;
        std::optional<NormalisationData> expected;
    } rows[] = {{"replaygain.flac", replaygain}, {"replaygain.ogg", replaygain}, {"plain-tags.flac", NormalisationData{}},
                {"id3v2-only.mp3", NormalisationData{}}, {"no-tags.flac", std::nullopt}, {"no-tags.mp3", std::nullopt}};
    // The table tells two cases apart: a file with tags but no loudness among them gives the
    // default values, while a file with no tags gives nothing.
    for (const auto& row : rows) {
        const auto found = open(row.name)->normalisation_data();
        // This has to stop the test on a mismatch, because the lines below read the expected
        // value.
        ASSERT_EQ(found.has_value(), row.expected.has_value()) << row.name;
        if (found) {
            EXPECT_NEAR(found->track_gain_db, row.expected->track_gain_db, 1e-9) << row.name;
            EXPECT_NEAR(found->track_peak, row.expected->track_peak, 1e-9) << row.name;
            EXPECT_EQ(found->album_gain_db, row.expected->album_gain_db) << row.name;
            EXPECT_EQ(found->album_peak, row.expected->album_peak) << row.name;
        }
    }
}

// A file whose reads time out after the first `limit` bytes, as a stalled download's do.
class StallingSource final : public ByteSource {
public:
    StallingSource(std::unique_ptr<ByteSource> inner, std::size_t limit) : inner_(std::move(inner)), limit_(limit) {}
    std::size_t read(std::span<std::uint8_t> buffer) override {
        // `done_` counts all bytes handed out, and seek() does not set it back, so bytes read
        // again after a seek use up the limit too.
        if (done_ >= limit_) {
            throw orvex::core::Error(orvex::core::IoError(
                orvex::core::IoCategory::TimedOut,
                std::make_shared<const orvex::core::Error>(orvex::audio::AudioFileError(orvex::audio::AudioFileError::Variant::WaitTimeout))));
        }
        // The request is cut to what is left of the limit. With a limit of 2000 and a buffer of
        // 4096, at most 2000 bytes come back, and once they are used up the next read throws.
        const std::size_t n = inner_->read(buffer.first(std::min(buffer.size(), limit_ - done_)));
        done_ += n;
        return n;
    }
    std::uint64_t seek(std::int64_t offset, Whence whence) override { return inner_->seek(offset, whence); }
    bool is_seekable() const override { return true; }
    std::optional<std::uint64_t> byte_len() const override { return inner_->byte_len(); }

private:
    std::unique_ptr<ByteSource> inner_;
    std::size_t limit_;
    std::size_t done_ = 0;
};

TEST(PacketDecoder, AFailingByteSourceIsReportedWithItsOwnError) {
    // The stall comes while the decoder reads the stream's start, or later while it decodes.
    for (std::size_t limit : {2000, 40000}) {
        try {
            auto decoder = PacketDecoder::create(
                std::make_unique<StallingSource>(std::make_unique<FileSource>(audio_fixture("half-a.mp3")), limit), "audio/mpeg");
            decode_all(*decoder);
            // Reached only when neither create() nor the decoding threw, which would mean the
            // stall was taken for the end of the stream.
            ADD_FAILURE() << "the stall was not reported, limit " << limit;
        } catch (const orvex::core::Error& e) {
            // The text has to hold the source's own "wait timeout exceeded" inside the decoder's
            // message, so the cause survives the way through FFmpeg's callbacks.
            EXPECT_NE(e.display().find("Packet Decoder Error: Deadline expired before operation could complete { wait timeout exceeded }"),
                      std::string::npos)
                << e.display();
        }
    }
}

TEST(PacketDecoder, PositionsOfFrameCounts) {
    // Milliseconds are cut down, not rounded: 44 frames are 0.998 ms and give 0, 45 are 1.02 ms
    // and give 1. A negative count gives 0, and the last one, about 4.3 × 10^12 ms, stops at the
    // largest 32-bit value and does not wrap round.
    const std::pair<std::int64_t, std::uint32_t> rows[] = {
        {-5, 0}, {0, 0}, {44, 0}, {45, 1}, {44100, 1000}, {54419, 1233}, {189'411'000'000'000, 4294967295u}};
    for (const auto& [frames, ms] : rows) EXPECT_EQ(orvex::playback::position_ms_from_frames(frames), ms) << frames;
}

}  // namespace
