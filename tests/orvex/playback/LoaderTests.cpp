// The track loader on a real Session, with a fixture decoder in its decoder seam: the format chosen
// by bitrate, the header's and the tags' loudness values, alternatives, unavailable items, the start
// position, a cached file that does not decode, the offset reader, and the whole road of one load
// through the spclient fake, the CDN fake and nginx.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <future>

#include "orvex/core/src/cache/Cache.h"
#include "orvex/metadata/src/audio/AudioFile.h"
#include "orvex/playback/FetchFixture.h"
#include "orvex/playback/src/decoder/AudioDecoder.h"
#include "orvex/playback/src/loader/OffsetReader.h"
#include "orvex/playback/src/loader/PlayerTrackLoader.h"
#include "orvex/support/Nginx.h"
#include "orvex/support/TargetLog.h"

using namespace orvex::test;
using orvex::core::SpotifyId;
using orvex::core::SpotifyUri;
using orvex::metadata::AudioFileFormat;
using orvex::playback::Bitrate;
using orvex::playback::NormalisationData;
using orvex::playback::PlayerTrackLoader;

namespace {

// Runs whole track loads against fake servers and checks the loaded data, the log lines and the
// requests made. The Loader tests register a track record with add() and put its audio on a
// server, mostly the CDN fake, before load() builds a fresh PlayerTrackLoader. The metadata
// handler finds the record by its URI in the request body, the file is fetched or taken from the
// cache, and the fixture factory checks the stream's first bytes. Factory and decoder note what
// they were given in one DecoderSeen, which outlives each load, so its seeks add up within a test.
// The OffsetReader test needs no server and works on a local file.
const std::string metadata_answer_prefix = "type.googleapis.com/x";

// What the fixture decoder was given and asked.
struct DecoderSeen {
    // Held by the factory and the decoder while they touch the fields below.
    std::mutex mutex;
    std::string hint;
    std::optional<std::uint64_t> length;
    std::vector<std::uint32_t> seeks;
    // Set to 5 by the factory for the head it consumed, then raised by each next_packet(). Once
    // the stream is drained it equals the length of the source.
    std::size_t bytes_read = 0;
};

// Decodes nothing: it accepts a stream that starts with "FIXT", whose fifth byte says its tags:
// 'N' none, 'T' tags without ReplayGain, 'R' a track gain of -3 dB and a peak of 0.8.
class FixtureDecoder final : public orvex::playback::AudioDecoder {
public:
    FixtureDecoder(std::unique_ptr<orvex::playback::ByteSource> source, std::shared_ptr<DecoderSeen> seen)
        : source_(std::move(source)), seen_(std::move(seen)) {}
    // Returns the asked position unchanged and leaves the source where it is. A loaded
    // stream_position_ms therefore shows what the loader asked for, and a seek does not disturb
    // the byte count.
    std::uint32_t seek(std::uint32_t position_ms) override {
        std::lock_guard lock(seen_->mutex);
        seen_->seeks.push_back(position_ms);
        return position_ms;
    }
    std::optional<std::pair<orvex::playback::PacketPosition, orvex::playback::DecodedPacket>> next_packet() override {
        std::vector<std::uint8_t> buffer(65536);
        const std::size_t n = source_->read(buffer);
        // Taken only after the read, which can block on a running download, so the mutex is not
        // held during the wait.
        std::lock_guard lock(seen_->mutex);
        seen_->bytes_read += n;
        // A read of 0 bytes is the end of the stream. Any other amount, however small, counts as
        // one packet of two silent samples.
        if (n == 0) return std::nullopt;
        return std::pair(orvex::playback::PacketPosition{}, orvex::playback::DecodedPacket{std::vector<double>(2, 0.0)});
    }

private:
    std::unique_ptr<orvex::playback::ByteSource> source_;
    std::shared_ptr<DecoderSeen> seen_;
};

orvex::playback::DecoderFactory fixture_decoders(std::shared_ptr<DecoderSeen> seen) {
    // The lambda keeps its own share of the record. Each decoder made overwrites the hint, the
    // length and the byte count of the one before, but seeks are only appended.
    return [seen](std::unique_ptr<orvex::playback::ByteSource> source, const std::string& hint) {
        {
            std::lock_guard lock(seen->mutex);
            seen->hint = hint;
            seen->length = source->byte_len();
        }
        std::array<std::uint8_t, 5> head{};
        std::size_t got = 0;
        // A read may return fewer bytes than asked for, so the head is collected until it is full
        // or the stream ends.
        while (got < head.size()) {
            const std::size_t n = source->read(std::span(head).subspan(got));
            if (n == 0) break;
            got += n;
        }
        // Streams shorter than five bytes are refused as well. The text of this error turns up in
        // the loader's log lines, where the tests on undecodable files look for it.
        if (got < 5 || std::memcmp(head.data(), "FIXT", 4) != 0) {
            throw orvex::core::Error(orvex::playback::DecoderError("not a fixture stream"));
        }
        {
            std::lock_guard lock(seen->mutex);
            seen->bytes_read = got;
        }
        orvex::playback::MadeDecoder made{std::make_unique<FixtureDecoder>(std::move(source), seen), std::nullopt};
        // Tag 'N' leaves the data empty, which makes the loader warn and use defaults. Tag 'T'
        // hands over the same default values explicitly, so only the missing warning tells the two
        // apart.
        if (head[4] == 'T') made.normalisation_data = NormalisationData{};
        if (head[4] == 'R') made.normalisation_data = NormalisationData{-3.0, 0.8, 0.0, 1.0};
        return made;
    };
}

// A catalogue Ogg file: the 167-byte header with four floats at 144, then a fixture stream.
std::string ogg_file(std::size_t size = 4000) {
    // The size covers the header, so it must be at least 172 (167 + 5); a smaller one would wrap
    // the unsigned subtraction below. The default 4000 gives 167 header bytes, 5 of head and 3828
    // of pattern.
    std::string out(167, '\0');
    // All four values are exact in binary, so they stay equal when the tests compare them as
    // doubles.
    const float values[4] = {-6.5f, 0.75f, -7.25f, 0.875f};
    std::memcpy(out.data() + 144, values, sizeof values);
    out += "FIXTN";
    out += pattern_bytes(size - out.size(), 5);
    return out;
}
// There is no header to skip here: the decoder gets the file from byte 0. The size must be at
// least 5.
std::string mp3_file(char tags, std::size_t size = 4000) { return "FIXT" + std::string(1, tags) + pattern_bytes(size - 5, 3); }

// The id is 16 equal bytes in base62. For a track the text before it is 14 characters long, which
// AlternativesAndUnavailableItems relies on to cut the id out.
std::string uri_of(char fill, const std::string& kind = "track") {
    const std::string raw(16, fill);
    return "spotify:" + kind + ":" +
           SpotifyId::from_raw(std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size())).to_base62();
}

// One fill byte stands for a whole id: fill and alternatives are repeated to 16 bytes for tracks,
// the file's byte to 20. Tracks and files may thus share a fill without clashing.
struct TrackSpec {
    char fill = '\x11';
    std::vector<std::pair<AudioFileFormat, char>> files;  // format and the file id's fill byte
    std::vector<char> alternatives;
    bool unavailable = false;
};

// Writes the record in protobuf wire form, with the name "Song", the artist "Band" and a duration
// of 180000 ms, which the log and start position checks expect. Files and alternatives keep the
// order of the spec.
WireWriter track_record(const TrackSpec& t) {
    WireWriter w;
    w.bytes(1, std::string(16, t.fill)).bytes(2, "Song").message(3, WireWriter().bytes(1, std::string(16, '\x22')));
    w.sint(7, 180000).message(32, WireWriter().bytes(1, std::string(16, '\x51')).bytes(2, "Band"));
    for (const auto& [format, fill] : t.files) {
        w.message(12, WireWriter().bytes(1, std::string(20, fill)).varint(2, static_cast<std::uint64_t>(format)));
    }
    for (char alt : t.alternatives) w.message(13, WireWriter().bytes(1, std::string(16, alt)));
    if (t.unavailable) w.message(11, WireWriter().bytes(3, "SE").bytes(5, "premium"));
    return w;
}

class Loader : public FetchFixture {
protected:
    Loader() {
        resolve_by_id({cdn.origin()});
        // Runs while a load is waiting, so it reads the maps under the lock. The URI stands as
        // plain text inside the binary request body, so a substring search is enough to find the
        // track.
        on_extended_metadata([this](const Request& r) {
            std::optional<std::string> record;
            std::shared_future<void> gate;
            {
                std::lock_guard lock(tracks_mutex_);
                for (const auto& [uri, t] : tracks_) {
                    if (r.body.find(uri) != std::string::npos) record = track_record(t).str();
                }
                for (const auto& [uri, g] : gates_) {
                    if (r.body.find(uri) != std::string::npos) gate = g;
                }
            }
            // Waits after the lock is released, on a copy of the future. Waiting under the lock
            // would block the requests for other tracks too, and a load that should finish with
            // another alternative would hang.
            if (gate.valid()) gate.wait();
            // A track that was never added gets a 404, which is how the tests make the metadata
            // itself fail.
            if (!record) return HttpsFake::answer(404, "");
            // The URI in this element is the same for each track, so the item URIs that the tests
            // compare cannot come from it.
            const std::string element =
                WireWriter().bytes(2, "spotify:track:x").message(3, WireWriter().bytes(1, metadata_answer_prefix).bytes(2, *record)).str();
            return HttpsFake::answer(200, WireWriter().message(2, WireWriter().varint(2, 10).bytes(3, element)).str());
        });
    }
    // Lets a handler still waiting at the gate go on before the members and the base are
    // destroyed, also when a failed assertion left the test before its own open_gates().
    ~Loader() override { open_gates(); }

    // Adding the same fill again replaces the earlier record.
    void add(const TrackSpec& t) {
        std::lock_guard lock(tracks_mutex_);
        tracks_[uri_of(t.fill)] = t;
    }
    // The metadata of this track waits until open_gates().
    void hold(char fill) {
        // A promise gives out its future only once, so a second hold() on the same fixture would
        // throw.
        std::lock_guard lock(tracks_mutex_);
        gates_[uri_of(fill)] = gate_.get_future().share();
    }
    void open_gates() {
        // Setting a promise twice throws. The exchange lets the test and the destructor both call
        // this, and only the first call sets it.
        if (!gate_opened_.exchange(true)) gate_.set_value();
    }
    static std::string file_path(char fill) { return "/audio/" + file_id(fill).to_base16(); }

    // Blocks until the load is over and returns nothing when it failed. The loader is new for each
    // call, while the session, its cache and the seen record carry over from one load to the next.
    std::optional<orvex::playback::PlayerLoadedTrackData> load(const orvex::core::Session& s, char fill, Bitrate bitrate,
                                                               std::uint32_t position_ms = 0) {
        orvex::playback::PlaybackSettings settings;
        settings.bitrate = bitrate;
        auto loader = std::make_shared<PlayerTrackLoader>(s, settings, fixture_decoders(seen));
        return loader->load_track_blocking(SpotifyUri::from_uri(uri_of(fill)), position_ms);
    }

    CdnFake cdn{ca};
    std::shared_ptr<DecoderSeen> seen = std::make_shared<DecoderSeen>();

private:
    std::mutex tracks_mutex_;
    std::map<std::string, TrackSpec> tracks_;                 // guarded by tracks_mutex_
    std::map<std::string, std::shared_future<void>> gates_;   // guarded by tracks_mutex_
    std::promise<void> gate_;
    std::atomic<bool> gate_opened_{false};
};

const std::vector<std::string> loader_targets{"orvex_playback::player", "orvex_audio::fetch"};

TEST_F(Loader, TheFormatIsChosenByBitrateWithItsRateAndHint) {
    const auto s = session_with_cache();
    struct Row {
        AudioFileFormat format;
        std::size_t rate;
        const char* hint;
    };
    // Rates are bytes per second, the nominal kbit/s times 128: 96 gives 12288 and 320 gives
    // 40960.
    const Row rows[] = {{AudioFileFormat::OGG_VORBIS_96, 12288, "audio/ogg"}, {AudioFileFormat::OGG_VORBIS_160, 20480, "audio/ogg"},
                        {AudioFileFormat::OGG_VORBIS_320, 40960, "audio/ogg"}, {AudioFileFormat::MP3_96, 12288, "audio/mpeg"},
                        {AudioFileFormat::MP3_160, 20480, "audio/mpeg"},       {AudioFileFormat::MP3_256, 32768, "audio/mpeg"},
                        {AudioFileFormat::MP3_320, 40960, "audio/mpeg"}};
    char fill = '\x30';
    for (const Row& row : rows) {
        // A new track and file id for each row keeps the cache from answering with the file of an
        // earlier row.
        ++fill;
        const bool ogg = orvex::playback::format_traits(row.format)->catalogue_ogg;
        cdn.put(file_path(fill), ogg ? ogg_file() : mp3_file('T'));
        add({fill, {{row.format, fill}}});
        // The bitrate stays at 96 although the formats go up to 320: a track with a single
        // supported file is loaded from it whatever the preference.
        auto loaded = load(s, fill, Bitrate::Bitrate96);
        ASSERT_TRUE(loaded) << orvex::metadata::to_string(row.format);
        EXPECT_EQ(loaded->bytes_per_second, row.rate);
        std::lock_guard lock(seen->mutex);
        EXPECT_EQ(seen->hint, row.hint);
        // The decoder's source starts after the Ogg header: its first bytes were the fixture's.
        EXPECT_EQ(seen->length, ogg ? 4000u - 167u : 4000u);
    }
    // Preference: 160 takes OGG_VORBIS_96 over MP3_320; 320 takes MP3_256 over OGG_VORBIS_160.
    cdn.put(file_path('\x41'), ogg_file());
    cdn.put(file_path('\x42'), mp3_file('T'));
    // The expected file is listed second, here and in the next record, so taking simply the first
    // file would fail.
    add({'\x40', {{AudioFileFormat::MP3_320, '\x42'}, {AudioFileFormat::OGG_VORBIS_96, '\x41'}}});
    EXPECT_EQ(load(s, '\x40', Bitrate::Bitrate160)->bytes_per_second, 12288u);
    add({'\x43', {{AudioFileFormat::OGG_VORBIS_160, '\x41'}, {AudioFileFormat::MP3_256, '\x42'}}});
    EXPECT_EQ(load(s, '\x43', Bitrate::Bitrate320)->bytes_per_second, 32768u);

    TargetLog logs(loader_targets);
    // Both ids have bytes on the CDN fake, so it is the formats that end this load, not a missing
    // file.
    add({'\x44', {{AudioFileFormat::AAC_24, '\x41'}, {AudioFileFormat::FLAC_FLAC, '\x42'}}});
    EXPECT_FALSE(load(s, '\x44', Bitrate::Bitrate320));
    EXPECT_EQ(logs.count("[warning] <Song> is not available in any supported format"), 1) << logs.text();
}

TEST_F(Loader, LoudnessFromTheHeaderOrTheTags) {
    const auto s = session_with_cache();
    cdn.put(file_path('\x61'), ogg_file());
    add({'\x60', {{AudioFileFormat::OGG_VORBIS_320, '\x61'}}});
    TargetLog logs(loader_targets);
    auto loaded = load(s, '\x60', Bitrate::Bitrate320);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->normalisation_data, (NormalisationData{-6.5, 0.75, -7.25, 0.875}));
    EXPECT_TRUE(loaded->stream_loader_controller.is_stream_mode());
    EXPECT_EQ(loaded->duration_ms, 180000u);
    EXPECT_EQ(logs.count("[info] Loading <Song> from <Band> with Spotify URI <" + uri_of('\x60') + ">"), 1) << logs.text();
    EXPECT_EQ(logs.count("[info] <Song> from <Band> (180000 ms) loaded"), 1) << logs.text();

    const struct {
        char tags;
        NormalisationData expected;
        int warnings;
    } rows[] = {{'N', {}, 1}, {'T', {}, 0}, {'R', {-3.0, 0.8, 0.0, 1.0}, 0}};
    // Raised before use, so the rows take 0x63 to 0x65 and stay clear of the track and file above.
    char fill = '\x62';
    for (const auto& row : rows) {
        // A log of its own for each row, so the warning counts start from zero.
        TargetLog mp3_logs(loader_targets);
        ++fill;
        cdn.put(file_path(fill), mp3_file(row.tags));
        add({fill, {{AudioFileFormat::MP3_320, fill}}});
        loaded = load(s, fill, Bitrate::Bitrate320);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->normalisation_data, row.expected) << row.tags;
        EXPECT_EQ(mp3_logs.count("[warning] Unable to get normalisation data, continuing with defaults."), row.warnings) << row.tags;
    }
}

TEST_F(Loader, AlternativesAndUnavailableItems) {
    const auto s = session_with_cache();
    cdn.put(file_path('\x71'), mp3_file('T'));
    // This track has a file that would load; only its restriction makes it unavailable. Track 0x74
    // lists it first, so the loader has to pass over it to reach 0x73.
    add({'\x72', {{AudioFileFormat::MP3_320, '\x71'}}, {}, true});
    add({'\x73', {{AudioFileFormat::MP3_320, '\x71'}}});
    add({'\x74', {}, {'\x72', '\x73'}});
    auto loaded = load(s, '\x74', Bitrate::Bitrate320);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->audio_item.uri, uri_of('\x73'));

    // Both available: the one whose metadata arrives first.
    add({'\x75', {{AudioFileFormat::MP3_320, '\x71'}}});
    add({'\x76', {}, {'\x75', '\x73'}});
    // With the answer for 0x75 held back, 0x73 must win although it is listed second. The load has
    // to return while that request is still waiting, as the gate opens only afterwards.
    hold('\x75');
    loaded = load(s, '\x76', Bitrate::Bitrate320);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->audio_item.uri, uri_of('\x73'));
    open_gates();

    TargetLog logs(loader_targets);
    EXPECT_FALSE(load(s, '\x72', Bitrate::Bitrate320));
    const std::string id = uri_of('\x72').substr(14);
    EXPECT_EQ(logs.count("[error] Track is unavailable: "), 1) << logs.text();
    EXPECT_EQ(logs.count("[warning] spotify:track:<" + id + "> is not available"), 1) << logs.text();
    // Neither files nor alternatives nor a restriction: this ends in a different error from the
    // restricted track.
    add({'\x77', {}, {}});
    EXPECT_FALSE(load(s, '\x77', Bitrate::Bitrate320));
    EXPECT_EQ(logs.count("[error] Track should be available, but no alternatives found."), 1) << logs.text();
    // No record was added for 0x78, so its metadata request gets the 404.
    EXPECT_FALSE(load(s, '\x78', Bitrate::Bitrate320));
    EXPECT_EQ(logs.count("[error] Unable to load audio item: Error {"), 1) << logs.text();
    // The total over the three failed loads since the log was opened: 0x72, 0x77 and 0x78.
    EXPECT_EQ(logs.count("is not available"), 3) << logs.text();
}

TEST_F(Loader, StartPositionsAndTheSeek) {
    const auto s = session_with_cache();
    cdn.put(file_path('\x81'), mp3_file('T'));
    add({'\x80', {{AudioFileFormat::MP3_320, '\x81'}}});
    TargetLog logs(loader_targets);
    // A start exactly at the duration is still accepted; one millisecond more falls back to 0.
    EXPECT_EQ(load(s, '\x80', Bitrate::Bitrate320, 180000)->stream_position_ms, 180000u);
    EXPECT_EQ(load(s, '\x80', Bitrate::Bitrate320, 180001)->stream_position_ms, 0u);
    EXPECT_EQ(load(s, '\x80', Bitrate::Bitrate320, 0)->stream_position_ms, 0u);
    // The decoder is asked to seek on each load, even to 0, and the rejected position never
    // reaches it.
    EXPECT_EQ(seen->seeks, (std::vector<std::uint32_t>{180000, 0, 0}));
    EXPECT_EQ(logs.count("[warning] Invalid start position of 180001 ms exceeds track's duration of 180000 ms, starting track from the beginning"), 1)
        << logs.text();
}

TEST_F(Loader, ACachedFileThatDoesNotDecodeIsStreamedAgain) {
    const auto cache = make_cache();
    const auto s = make(cache, root / "tmp");
    const auto id = file_id('\x91');
    // The callback returns how many bytes it wrote and 0 at the end: the first call gives the five
    // junk bytes, the second ends the file.
    cache->save_file(id, [done = false](std::uint8_t* b, std::size_t) mutable -> long {
        if (std::exchange(done, true)) return 0;
        std::memcpy(b, "JUNK!", 5);
        return 5;
    });
    cdn.put(file_path('\x91'), mp3_file('T'));
    add({'\x90', {{AudioFileFormat::MP3_320, '\x91'}}});
    TargetLog logs(loader_targets);
    ASSERT_TRUE(load(s, '\x90', Bitrate::Bitrate320));
    EXPECT_EQ(logs.count("[warning] Unable to read cached audio file: Packet Decoder Error: not a fixture stream. Trying to download it."), 1)
        << logs.text();
    // The junk came from the cache without a request, so the single one is the download that
    // replaced it.
    EXPECT_EQ(cdn.seen().size(), 1u);

    // A streamed copy that does not decode ends the load.
    cdn.put(file_path('\x93'), "JUNK!" + pattern_bytes(100));
    add({'\x92', {{AudioFileFormat::MP3_320, '\x93'}}});
    EXPECT_FALSE(load(s, '\x92', Bitrate::Bitrate320));
    EXPECT_EQ(logs.count("[error] Unable to read audio file: Packet Decoder Error: not a fixture stream"), 1) << logs.text();
}

TEST(OffsetReader, PositionsStartAtTheOffset) {
    char pattern[] = "/tmp/orvex-offset-XXXXXX";
    const int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    const std::string bytes = pattern_bytes(1000);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), 1000);
    // The open descriptor keeps the data readable after the name is gone, so nothing stays in /tmp
    // even if a later check fails.
    unlink(pattern);
    using Whence = orvex::playback::ByteSource::Whence;
    // Of the 1000 bytes the first 167 are hidden, which leaves 833. Position 0 of the reader is
    // byte 167 of the file.
    orvex::playback::OffsetReader reader(orvex::audio::AudioFile::cached(fd), 167, 1000);
    EXPECT_EQ(reader.byte_len(), 833u);
    std::uint8_t first = 0;
    EXPECT_EQ(reader.read(std::span(&first, 1)), 1u);
    EXPECT_EQ(first, static_cast<std::uint8_t>(bytes[167]));
    EXPECT_EQ(reader.seek(0, Whence::Start), 0u);
    EXPECT_EQ(reader.seek(-833, Whence::End), 0u);
    EXPECT_EQ(reader.seek(-100, Whence::End), 733u);
    try {
        // 1000 - 834 is byte 166, one before the offset, while -833 above landed exactly on it.
        reader.seek(-834, Whence::End);
        ADD_FAILURE() << "a seek before the offset passed";
    } catch (const orvex::core::Error& e) {
        EXPECT_NE(e.display().find("newpos would be < self.offset"), std::string::npos) << e.display();
    }
    // The refused seek left the position where the last good one had put it.
    EXPECT_EQ(reader.seek(0, Whence::Current), 733u);
}

TEST_F(Loader, OneLoadThroughTheSessionTheCdnAndNginx) {
    // About two seconds of transfer: 160 KiB at 64 KiB/s (nginx lets the first 64 KiB go at once).
    Nginx nginx(*ca, "64k");
    const std::string file = ogg_file(160 * 1024);
    nginx.put("audio/" + file_id('\xa1').to_base16(), file);
    // The CDN fake is first in the list and answers 404, so the load has to move on to nginx.
    cdn.script({CdnFake::Answer::NotFound});
    resolve_by_id({cdn.origin(), nginx.url("/slow")});
    // No server holds the MP3 file 0xa2, so the load can succeed only with the Ogg file.
    add({'\xa0', {{AudioFileFormat::OGG_VORBIS_320, '\xa1'}, {AudioFileFormat::MP3_320, '\xa2'}}});
    const auto s = session_with_cache();
    const auto start = std::chrono::steady_clock::now();
    auto loaded = load(s, '\xa0', Bitrate::Bitrate320);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->stream_loader_controller.is_stream_mode());
    EXPECT_EQ(loaded->normalisation_data, (NormalisationData{-6.5, 0.75, -7.25, 0.875}));
    // The decoder reads the file from byte 167 to its end.
    while (loaded->decoder->next_packet()) {
    }
    // 163840 - 167 = 163673 bytes, including the five the factory read before the decoder existed.
    EXPECT_EQ(seen->bytes_read, file.size() - 167);
    // Past the first 64 KiB, 96 KiB remain, which take 1.5 s at 64 KiB/s; the bound of one second
    // leaves room for timing.
    EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_EQ(cdn.seen().size(), 1u);
    loaded.reset();
    // The cache must hold the file from byte 0, header included, although the decoder never saw
    // those 167 bytes.
    EXPECT_TRUE(eventually([&] { return slurp(cached_path(file_id('\xa1'))) == file; }));
    EXPECT_TRUE(eventually([&] { return tmp_files().empty(); }));
    const auto asked = nginx.requests().size();
    // The second load is served from the cache: neither nginx nor the CDN fake sees another
    // request.
    ASSERT_TRUE(load(s, '\xa0', Bitrate::Bitrate320));
    EXPECT_EQ(nginx.requests().size(), asked);
    EXPECT_EQ(cdn.seen().size(), 1u);
}

}  // namespace
