// The track loader with the packet decoder installed, and the player on it: a damaged cached Ogg
// streamed afresh, a start at the duration, two halves of one source played gaplessly into the
// recording sink through a real Session, the CDN fake and FFmpeg, and the road of one play as far
// as the player goes: nginx over TLS, the decoder, and the plugin's pipe read at real-time pace.
#include <gtest/gtest.h>

#include <cstring>

#include "OndrelTestPaths.h"
#include "orvex/playback/FetchFixture.h"
#include "orvex/playback/TwoPlays.h"
#include "orvex/playback/src/decoder/PacketDecoder.h"
#include "orvex/playback/src/local_file/FileSource.h"
#include "orvex/playback/src/loader/PlayerTrackLoader.h"
#include "orvex/playback/src/mixer/Mixer.h"
#include "orvex/playback/src/player/Player.h"
#include "orvex/support/Nginx.h"
#include "orvex/support/PipeTestSink.h"
#include "orvex/support/RecordingSink.h"
#include "orvex/support/TargetLog.h"

using namespace orvex::test;
using orvex::core::SpotifyId;
using orvex::core::SpotifyUri;
using orvex::metadata::AudioFileFormat;
using orvex::playback::NormalisationData;

namespace {

std::string fixture_bytes(const std::string& name) {
    std::ifstream in(std::filesystem::path(ONDREL_TEST_FIXTURES) / "orvex" / "audio" / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every sample of a file as the decoder gives it alone.
std::vector<double> decoded(const std::filesystem::path& path, std::string_view hint) {
    auto decoder = orvex::playback::PacketDecoder::create(std::make_unique<orvex::playback::FileSource>(path), hint);
    std::vector<double> out;
    while (auto packet = decoder->next_packet()) {
        const auto& samples = std::get<std::vector<double>>(packet->second.data);
        out.insert(out.end(), samples.begin(), samples.end());
    }
    return out;
}

std::string track_uri(char fill) {
    const std::string raw(16, fill);
    return "spotify:track:" + SpotifyId::from_raw(std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size())).to_base62();
}

// Answers extended metadata with one track per URI: its duration and one file of the format.
class RealLoader : public FetchFixture {
protected:
    RealLoader() {
        resolve_by_id({cdn.origin()});
        on_extended_metadata([this](const Request& r) {
            std::string record;
            {
                std::lock_guard lock(mutex_);
                for (const auto& [uri, t] : tracks_) {
                    if (r.body.find(uri) != std::string::npos) record = t;
                }
            }
            if (record.empty()) return HttpsFake::answer(404, "");
            const std::string element =
                WireWriter().bytes(2, "spotify:track:x").message(3, WireWriter().bytes(1, "type.googleapis.com/x").bytes(2, record)).str();
            return HttpsFake::answer(200, WireWriter().message(2, WireWriter().varint(2, 10).bytes(3, element)).str());
        });
    }
    void add(char fill, AudioFileFormat format, char file_fill, std::int64_t duration_ms) {
        WireWriter w;
        w.bytes(1, std::string(16, fill)).bytes(2, "Half").message(3, WireWriter().bytes(1, std::string(16, '\x22')));
        w.sint(7, duration_ms).message(12, WireWriter().bytes(1, std::string(20, file_fill)).varint(2, static_cast<std::uint64_t>(format)));
        std::lock_guard lock(mutex_);
        tracks_[track_uri(fill)] = w.str();
    }
    static std::string file_path(char fill) { return "/audio/" + file_id(fill).to_base16(); }

    std::pair<std::vector<std::string>, std::shared_ptr<orvex::playback::PlayerTrackLoader>> play_two(
        const orvex::core::Session& s, orvex::playback::SinkBuilder sink, const SpotifyUri& first, const SpotifyUri& second) {
        auto played = orvex::test::play_two(s, {}, std::move(sink), first, second);
        return {played.events, played.loader};
    }

    CdnFake cdn{ca};

private:
    std::mutex mutex_;
    std::map<std::string, std::string> tracks_;  // guarded by mutex_
};

TEST_F(RealLoader, ADamagedCachedOggIsStreamedAgainAndStartsAtItsDuration) {
    const std::string ogg = fixture_bytes("half-a.catalogue.ogg");
    cdn.put(file_path('\x21'), ogg);
    add('\x20', AudioFileFormat::OGG_VORBIS_320, '\x21', 1500);
    const auto cache = make_cache();
    const auto s = make(cache, root / "tmp");
    std::string damaged = ogg.substr(0, 167) + std::string(ogg.size() - 167, '\0');
    std::size_t at = 0;
    cache->save_file(file_id('\x21'), [&](std::uint8_t* b, std::size_t n) -> long {
        const std::size_t k = std::min(n, damaged.size() - at);
        std::memcpy(b, damaged.data() + at, k);
        at += k;
        return static_cast<long>(k);
    });
    TargetLog logs({"orvex_playback::player"});
    orvex::playback::PlayerTrackLoader loader(s, {});
    auto loaded = loader.load_track_blocking(SpotifyUri::from_uri(track_uri('\x20')), 1500);
    ASSERT_TRUE(loaded) << logs.text();
    EXPECT_EQ(logs.count("[warning] Unable to read cached audio file: Packet Decoder Error: "), 1) << logs.text();
    EXPECT_EQ(cdn.seen().size(), 1u);
    EXPECT_EQ(loaded->normalisation_data, (NormalisationData{-6.5, 0.75, -7.25, 0.875}));
    EXPECT_EQ(loaded->stream_position_ms, 1500u);
    EXPECT_EQ(logs.count("Invalid start position"), 0);
}

TEST_F(RealLoader, TwoHalvesPlayGaplessly) {
    cdn.put(file_path('\x31'), fixture_bytes("half-a.mp3"));
    cdn.put(file_path('\x33'), fixture_bytes("half-b.mp3"));
    add('\x30', AudioFileFormat::MP3_320, '\x31', 1500);
    add('\x32', AudioFileFormat::MP3_320, '\x33', 1500);
    const auto s = session_with_cache();
    auto sink = std::make_shared<RecordingSink::Shared>();
    play_two(s, [sink] { return std::make_unique<RecordingSink>(sink); }, SpotifyUri::from_uri(track_uri('\x30')),
             SpotifyUri::from_uri(track_uri('\x32')));
    // The sink holds the whole source: the frame count exactly, the samples within the codec's error
    // and no step at the join.
    std::ifstream in(std::filesystem::path(ONDREL_TEST_FIXTURES) / "orvex" / "audio" / "source.wav", std::ios::binary);
    const std::string wav(std::istreambuf_iterator<char>(in), {});
    std::vector<double> source;
    for (std::size_t i = wav.find("data") + 8; i + 1 < wav.size(); i += 2) {
        std::int16_t v;
        std::memcpy(&v, wav.data() + i, 2);
        source.push_back(v / 32768.0);
    }
    std::lock_guard lock(sink->mutex);
    EXPECT_FALSE(sink->order_broken);
    ASSERT_EQ(sink->samples.size(), source.size());
    // Gapless: the sink holds each half as the decoder gives it alone, back to back, sample for
    // sample; and that is the source within the codec's error (largest at the cut edges).
    const std::filesystem::path fixtures = std::filesystem::path(ONDREL_TEST_FIXTURES) / "orvex" / "audio";
    std::vector<double> halves = decoded(fixtures / "half-a.mp3", "audio/mpeg");
    const std::vector<double> second_half = decoded(fixtures / "half-b.mp3", "audio/mpeg");
    halves.insert(halves.end(), second_half.begin(), second_half.end());
    EXPECT_TRUE(sink->samples == halves);
    double worst = 0.0;
    for (std::size_t i = 0; i < source.size(); ++i) worst = std::max(worst, std::abs(sink->samples[i] - source[i]));
    EXPECT_LT(worst, 0.05);
}

TEST_F(RealLoader, ADamagedPacketIsSkippedAndThePlayGoesOn) {
    // The first half with one damaged packet at 735 ms, in the catalogue form, then the second.
    cdn.put(file_path('\x35'), fixture_bytes("half-a.catalogue.ogg").substr(0, 167) + fixture_bytes("damaged-packet.ogg"));
    cdn.put(file_path('\x37'), fixture_bytes("half-b.catalogue.ogg"));
    add('\x34', AudioFileFormat::OGG_VORBIS_320, '\x35', 1500);
    add('\x36', AudioFileFormat::OGG_VORBIS_320, '\x37', 1500);
    TargetLog log({"orvex_playback::decoder::packet_decoder", "orvex_playback::player"});
    auto sink = std::make_shared<RecordingSink::Shared>();
    const auto [seen, loader] = play_two(session_with_cache(), [sink] { return std::make_unique<RecordingSink>(sink); },
                                         SpotifyUri::from_uri(track_uri('\x34')), SpotifyUri::from_uri(track_uri('\x36')));
    // (The sink takes the sound at once, so the first track may end before its successor is preloaded.)
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "Playing"), 2);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "Unavailable"), 0);
    EXPECT_EQ(log.count("[warning] Skipping malformed audio packet at 735 ms"), 1) << log.text();
    EXPECT_EQ(log.count("[error]"), 0) << log.text();
    // Both halves but the one lost packet of 1024 frames.
    EXPECT_EQ(sink->frames(), 132300u - 1024u);
}

// One play as far as the player goes: metadata from the spclient fake, the catalogue Ogg over TLS
// from nginx at twice its nominal rate, PacketDecoder, and the plugin's float pipe drained at the
// pace of a sound card. The test plays the controller.
TEST_F(RealLoader, OnePlayThroughNginxIntoThePaceReadPipe) {
    Nginx nginx(*ca, "80k");
    nginx.put("audio/" + file_id('\x41').to_base16(), fixture_bytes("half-a.catalogue.ogg"));
    nginx.put("audio/" + file_id('\x43').to_base16(), fixture_bytes("half-b.catalogue.ogg"));
    resolve_by_id({nginx.url("/slow")});
    add('\x40', AudioFileFormat::OGG_VORBIS_320, '\x41', 1500);
    add('\x42', AudioFileFormat::OGG_VORBIS_320, '\x43', 1500);
    const auto s = session_with_cache();
    auto pipe = std::make_unique<PacedPipeReader>();
    const int write_end = pipe->take_write_end();
    const auto first = SpotifyUri::from_uri(track_uri('\x40'));
    // The player and its sink end when play_two returns: that closes the pipe.
    const auto [seen, loader] = play_two(s, [write_end] { return std::make_unique<PipeTestSink>(write_end); }, first,
                                         SpotifyUri::from_uri(track_uri('\x42')));
    const std::vector<std::string> expected{"PlayRequestIdAssigned", "Loading", "TrackItemChanged", "Playing", "PreloadDue", "Preloaded",
                                            "EndOfTrack", "PlayRequestIdAssigned", "TrackItemChanged", "Playing", "PreloadDue", "EndOfTrack"};
    EXPECT_EQ(seen, expected);
    ASSERT_TRUE(eventually([&] { return pipe->taken().ended; }));
    const PacedPipeReader::Taken taken = pipe->taken();
    // The pipe holds both halves back to back, each as the decoder gives it alone, as floats: no
    // gap and nothing lost. Three seconds of sound took about three seconds.
    std::ofstream(root / "a.ogg", std::ios::binary) << fixture_bytes("half-a.catalogue.ogg").substr(167);
    std::ofstream(root / "b.ogg", std::ios::binary) << fixture_bytes("half-b.catalogue.ogg").substr(167);
    std::vector<double> halves = decoded(root / "a.ogg", "audio/ogg");
    const std::vector<double> second_half = decoded(root / "b.ogg", "audio/ogg");
    halves.insert(halves.end(), second_half.begin(), second_half.end());
    ASSERT_EQ(taken.samples.size(), 132300u * 2);
    std::size_t differing = 0;
    for (std::size_t i = 0; i < halves.size(); ++i) differing += taken.samples[i] != static_cast<float>(halves[i]);
    EXPECT_EQ(differing, 0u);
    const auto took = taken.last - taken.first;
    EXPECT_GT(took, std::chrono::milliseconds(2800));
    EXPECT_LT(took, std::chrono::milliseconds(4500));
    // Both files are cached; playing the first again asks no CDN.
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(cached_path(file_id('\x41'))) && std::filesystem::exists(cached_path(file_id('\x43'))); }));
    const auto asked = nginx.requests().size();
    ASSERT_TRUE(loader->load_track_blocking(first, 0));
    EXPECT_EQ(nginx.requests().size(), asked);
}

}  // namespace
