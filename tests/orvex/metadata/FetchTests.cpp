// Track and episode records and the playable audio item fetched through a real Session against the
// loopback spclient fake, which answers extended-metadata requests from the test's script.
#include <gtest/gtest.h>

#include <functional>

#include "orvex/core/src/id/SpotifyUri.h"
#include "orvex/metadata/src/Episode.h"
#include "orvex/metadata/src/Metadata.h"
#include "orvex/metadata/src/Track.h"
#include "orvex/metadata/src/audio/AudioItem.h"
#include "orvex/support/SpClientLoopback.h"
#include "orvex/support/TargetLog.h"
#include "orvex/metadata/MetadataWire.h"

using namespace orvex::metadata;
using namespace orvex::test;
using orvex::core::ErrorKind;
using orvex::core::Session;
using orvex::core::SpotifyId;
using orvex::core::SpotifyUri;
namespace asio = boost::asio;

namespace {

using Request = HttpsFake::Request;

// The 16 raw bytes always come out as 22 base62 characters, so uri_of("track", '\x11') is
// "spotify:track:" (14 characters) plus 22, 36 in all. The same fill passed to gid() gives the
// matching record ID.
std::string uri_of(const std::string& kind, char fill) {
    // Kept in a local because the span only points at these bytes and needs both their address and
    // their length.
    const std::string raw = gid(fill);
    return "spotify:" + kind + ":" +
           SpotifyId::from_raw(std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size())).to_base62();
}

// One data element holding `value`.
WireWriter element(const std::string& value, const std::string& entity = "spotify:track:x") {
    // Field 2 names the entity and field 3 wraps the record as a type URL and its bytes. The URL
    // names no real message, and records served this way still decode, so the tests do not depend
    // on its value.
    WireWriter w;
    w.bytes(2, entity).message(3, WireWriter().bytes(1, "type.googleapis.com/x").bytes(2, value));
    return w;
}

// A reply of one entry holding one element.
std::string reply(const std::string& value) {
    // Field 2 is the extension kind (10 is what a track request asks for) and field 3 the element.
    // An empty `value` still produces an element whose data is present.
    return WireWriter().message(2, WireWriter().varint(2, 10).message(3, element(value))).str();
}

// Each test scripts the fake first and then fetches. The helpers that expect success return the
// fetched object; those that expect an error return its text and, through the pointer, its kind.
// The URI is parsed inside the callable, so a parse error would surface in the same place as a
// fetch error.
class MetadataFetch : public SpClientLoopback {
protected:
    // The fake answers every extended-metadata request with `value` as the record bytes.
    void serve(const WireWriter& record) {
        // The record is serialised now and captured by value, because the handler runs after the
        // caller's temporary WireWriter is gone. A later call replaces the answer, which lets one
        // session see several records in turn.
        on_extended_metadata([bytes = record.str()](const Request&) { return HttpsFake::answer(200, reply(bytes)); });
    }
    AudioItem item(const Session& s, const std::string& uri) {
        return run<AudioItem>([&]() { return AudioItem::get_file(s, SpotifyUri::from_uri(uri)); });
    }
    // `kind` may stay null when the text alone matters.
    std::string item_failure(const Session& s, const std::string& uri, ErrorKind* kind = nullptr) {
        return failure<AudioItem>([&]() { return AudioItem::get_file(s, SpotifyUri::from_uri(uri)); }, kind);
    }
    Track track(const Session& s, const std::string& uri) {
        return run<Track>([&]() { return Track::get(s, SpotifyUri::from_uri(uri)); });
    }
};

// A playable track: duration, one file, and whatever `more` adds.
WireWriter playable_track(const std::function<void(WireWriter&)>& more = {}) {
    // minimal_track() has no duration, and get_file() refuses a duration of 0, so the 180000 ms
    // here is what makes the item fetchable. Format 1 of the file is OGG_VORBIS_160.
    WireWriter w = minimal_track();
    w.sint(7, 180000).message(12, WireWriter().bytes(1, std::string(20, '\x0f')).varint(2, 1));
    // The test for an empty function is needed because calling one throws std::bad_function_call;
    // the "no window" row passes none. Fields added here follow the basic ones on the wire, so
    // repeated fields gain entries and a second value for a single field wins.
    if (more) more(w);
    return w;
}

}  // namespace

TEST_F(MetadataFetch, RequestBytesHeadersAndTheAnswerPicked) {
    const std::string uri = uri_of("track", '\x11');
    on_extended_metadata([&](const Request&) {
        // Two entries, the second with two elements (the first holding a broken record); the
        // chosen element names another entity and its entry another extension kind.
        WireWriter broken;
        // A 3-byte gid cannot become an ID, so picking either element that holds this record would
        // make the fetch fail instead of returning a name.
        broken.bytes(1, gid('\x01', 3));
        WireWriter named = minimal_track();
        named.bytes(2, "Chosen");
        const WireWriter first = WireWriter().varint(2, 10).message(3, element(broken.str()));
        // The good record sits in the last element of the last entry. Its kind 99 and its episode
        // entity match nothing in the request, so the test passes only if the pick goes by
        // position and ignores both.
        const WireWriter second =
            WireWriter().varint(2, 99).message(3, element(broken.str())).message(3, element(named.str(), "spotify:episode:y"));
        return HttpsFake::answer(200, WireWriter().message(2, first).message(2, second).str());
    });
    const Session s = make();
    EXPECT_EQ(track(s, uri).name, "Chosen");

    // One fetch must cost exactly one request; a retry or a second lookup would show up here.
    const auto posts = spclient_requests(metadata_path);
    ASSERT_EQ(posts.size(), 1u);
    const auto& post = posts.front();
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.header("Content-Type"), "application/x-protobuf");
    EXPECT_EQ(post.header("Authorization"), "Bearer granted-login");
    EXPECT_EQ(post.header("client-token"), "client-tok");
    // The whole body is compared, so any extra field fails the test: one entity request with the
    // URI in field 1 and, in field 2, a query whose field 1 is kind 10.
    const std::string expected =
        WireWriter().message(2, WireWriter().bytes(1, uri).message(2, WireWriter().varint(1, 10))).str();
    EXPECT_EQ(post.body, expected);
    EXPECT_EQ(uri.size(), 14u + 22u);

    // The episode request asks for kind 12.
    serve(minimal_episode());
    // The episode itself is discarded, as the request is what matters. The track request is still
    // recorded, hence back() on the next line.
    run<Episode>([&]() { return Episode::get(s, SpotifyUri::from_uri(uri_of("episode", '\x33'))); });
    EXPECT_EQ(varint_at(spclient_requests(metadata_path).back().body, {2, 2}, 1), 12u);
}

TEST_F(MetadataFetch, Failures) {
    // A valid answer is in place, so the two wrong-type calls below can fail only through their
    // own check of the URI.
    serve(minimal_track());
    const Session s = make();
    ErrorKind kind{};
    EXPECT_EQ(failure<Track>([&]() { return Track::get(s, SpotifyUri::from_uri(uri_of("album", '\x11'))); }, &kind),
              "Client specified an invalid argument { track_uri }");
    EXPECT_EQ(kind, ErrorKind::InvalidArgument);
    EXPECT_NE(failure<Episode>([&]() { return Episode::get(s, SpotifyUri::from_uri(uri_of("track", '\x11'))); })
                  .find("episode_uri"),
              std::string::npos);
    // Both calls were refused before anything was sent.
    EXPECT_TRUE(spclient_requests(metadata_path).empty());

    // `text` is searched for as a substring, so an empty one matches anything and the row checks
    // the kind alone.
    struct Row {
        const char* name;
        std::string answer;
        ErrorKind kind;
        std::string text;
    };
    // The first three answers each go one level deeper before something is missing: no entry, then
    // an entry without element, then an element without data. An empty body is a valid message
    // with no fields, so it counts as a missing entry and not as a decoding error. Two 0xff bytes
    // are an unfinished varint, which no parser accepts as a field tag.
    const Row rows[] = {
        {"empty body", HttpsFake::answer(200, ""), ErrorKind::FailedPrecondition,
         "expected an entry to exist in extended_metadata"},
        {"no element", HttpsFake::answer(200, WireWriter().message(2, WireWriter().varint(2, 10)).str()),
         ErrorKind::FailedPrecondition, "expected an entry to exist in extension_data"},
        {"no data",
         HttpsFake::answer(200, WireWriter().message(2, WireWriter().message(3, WireWriter().bytes(2, "spotify:track:x"))).str()),
         ErrorKind::FailedPrecondition, "expected an entry to exist in data"},
        {"not a record", HttpsFake::answer(200, reply("\xff\xff")), ErrorKind::FailedPrecondition, "failed to decode Track"},
        {"not found", HttpsFake::answer(404, ""), ErrorKind::NotFound, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        on_extended_metadata([&](const Request&) { return row.answer; });
        const std::string text =
            failure<Track>([&]() { return Track::get(s, SpotifyUri::from_uri(uri_of("track", '\x11'))); }, &kind);
        EXPECT_EQ(kind, row.kind);
        EXPECT_NE(text.find(row.text), std::string::npos) << text;
    }

    // A record that decodes but does not convert: the trace line, then the conversion's error.
    TargetLog log({"orvex_metadata"});
    // Fifteen bytes are a valid bytes field, so decoding succeeds, but an ID needs sixteen and the
    // conversion fails.
    serve(WireWriter().bytes(1, gid('\x11', 15)).bytes(2, "Short"));
    EXPECT_NE(failure<Track>([&]() { return Track::get(s, SpotifyUri::from_uri(uri_of("track", '\x11'))); }, &kind)
                  .find("ID cannot be parsed"),
              std::string::npos);
    EXPECT_EQ(kind, ErrorKind::InvalidArgument);
    // The trace line is written although the fetch failed, which places logging between decoding
    // and conversion.
    EXPECT_EQ(log.count("Received metadata: Track {"), 1);
    EXPECT_EQ(log.count("name: \"Short\""), 1);
}

TEST_F(MetadataFetch, TraceNamesEnumerationValues) {
    TargetLog log({"orvex_metadata"});
    // The record now has two files: format 1 from playable_track(), which the enumeration names,
    // and 17, which it does not. The trace prints the name for the first and the bare number for
    // the second.
    serve(playable_track([](WireWriter& w) { w.message(12, WireWriter().bytes(1, "x").varint(2, 17)); }));
    const Session s = make();
    track(s, uri_of("track", '\x11'));
    EXPECT_EQ(log.count("format: OGG_VORBIS_160"), 1);
    EXPECT_EQ(log.count("format: 17"), 1);
}

TEST_F(MetadataFetch, DurationAndExplicitChecks) {
    const Session s = make();
    ErrorKind kind{};
    // The missing duration reads as 0. The explicit flag in field 9 has no effect yet, since the
    // filter attribute is not set.
    serve(minimal_track().varint(9, 1));
    EXPECT_EQ(item_failure(s, uri_of("track", '\x11'), &kind), "Service unavailable { audio item duration can not be: 0 }");
    EXPECT_EQ(kind, ErrorKind::Unavailable);
    // Without the filter an explicit track is still delivered and merely carries the flag.
    serve(playable_track([](WireWriter& w) { w.varint(9, 1); }));
    EXPECT_TRUE(item(s, uri_of("track", '\x11')).is_explicit);
    // The attribute stays on the session for the rest of the test; the record served is the one
    // that has just been accepted.
    s.set_user_attribute("filter-explicit-content", "1");
    EXPECT_NE(item_failure(s, uri_of("track", '\x11'), &kind).find("track is marked as explicit"), std::string::npos);
    EXPECT_EQ(kind, ErrorKind::Unavailable);
    // Dropping the 14 characters of "spotify:track:" keeps the 22-character ID, so the playlist
    // URI is well formed and the failure comes from its type.
    EXPECT_NE(item_failure(s, "spotify:playlist:" + uri_of("track", '\x11').substr(14), &kind)
                  .find("audio item is non-playable when it should be"),
              std::string::npos);
    EXPECT_EQ(kind, ErrorKind::Unavailable);
}

TEST_F(MetadataFetch, AvailabilityWindowsAndRestrictions) {
    // The wall clock starts at 2023-11-14T22:13:20Z.
    const WireWriter yesterday = WireWriter().message(2, date(2023, 11, 13));
    // This is 24 h 46 min 40 s after the starting clock. Field 2 of an availability holds its
    // start date.
    const WireWriter tomorrow = WireWriter().message(2, date(2023, 11, 15, 23, 0));
    // `list` is the field number of the country list: 2 for allowed, 3 for forbidden. Countries
    // are two-letter codes run together, so "DEFR" means DE and FR.
    const auto restriction = [](const std::string& catalogue, std::uint32_t list, const std::string& countries) {
        return WireWriter().bytes(list, countries).bytes(5, catalogue);
    };
    using R = UnavailabilityReason;
    // An expected std::nullopt means that the item is available. An empty `track` leaves the
    // playable track as it is.
    struct Row {
        const char* name;
        std::function<void(WireWriter&)> track;
        std::string country;
        ItemAvailability expected;
    };
    // The live time in field 17 is in milliseconds, and a future one wins even where the country
    // is allowed. One started window is enough, whatever the others say. In the "free" row the
    // free list would give CountryNotAllowed for SE, so CountryForbidden shows that the premium
    // list was used. Where two premium restrictions disagree, as for DE, the first decides.
    const Row rows[] = {
        {"live tomorrow, allowed here",
         [&](WireWriter& w) { w.varint(17, (1'700'000'000ull + 86'400) * 1000).message(11, restriction("premium", 2, "SE")); },
         "SE", R::NotYetAvailable},
        {"windows tomorrow and yesterday", [&](WireWriter& w) { w.message(19, tomorrow).message(19, yesterday); }, "SE",
         std::nullopt},
        {"only a future window", [&](WireWriter& w) { w.message(19, tomorrow); }, "SE", R::NotYetAvailable},
        {"no window", {}, "SE", std::nullopt},
        {"free passed over, premium decides",
         [&](WireWriter& w) { w.message(11, restriction("free", 2, "DE")).message(11, restriction("premium", 3, "SE")); }, "SE",
         R::CountryForbidden},
        {"allowed elsewhere", [&](WireWriter& w) { w.message(11, restriction("premium", 2, "DEFR")); }, "SE",
         R::CountryNotAllowed},
        {"allowed here, later forbidden",
         [&](WireWriter& w) { w.message(11, restriction("premium", 2, "DEFR")).message(11, restriction("premium", 3, "DE")); },
         "DE", std::nullopt},
        {"forbidden here", [&](WireWriter& w) { w.message(11, restriction("premium", 3, "US")); }, "US", R::CountryForbidden},
    };
    const Session s = make();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The record and the country must both be set before the fetch, since the availability is
        // worked out while the item is built.
        serve(playable_track(row.track));
        s.set_country(row.country);
        EXPECT_EQ(item(s, uri_of("track", '\x11')).availability, row.expected);
    }
    // Two days on, the future window has started.
    serve(playable_track([&](WireWriter& w) { w.message(19, tomorrow); }));
    // The clock moves to 2023-11-16T22:13:20Z, past the start at 23:00 on the 15th. This comes
    // after the loop because its rows count on the starting time.
    wall.advance(std::chrono::hours(48));
    EXPECT_EQ(item(s, uri_of("track", '\x11')).availability, std::nullopt);
}

TEST_F(MetadataFetch, TrackItemFields) {
    // Height is half the width, so a 64-wide image is 32 high. The fill byte reappears in the URL
    // as 40 hex digits and identifies the image.
    const auto image = [](char fill, int width) {
        return WireWriter().bytes(1, std::string(20, fill)).sint(3, width).sint(4, width / 2);
    };
    serve(playable_track([&](WireWriter& w) {
        WireWriter album;
        // The track already has an album from minimal_track(). A second occurrence of the single
        // field 3 is merged into it on parsing, so the name, artist and covers join the same gid.
        album.bytes(1, gid('\x22')).bytes(2, "The Album")
            .message(3, WireWriter().bytes(1, gid('\x41')).bytes(2, "Band"))
            .message(17, WireWriter().message(1, image('\x01', 300)).message(1, image('\x02', 640)).message(1, image('\x03', 64)));
        // Popularity 150 and track number -2 are out of range on purpose: the item caps the first
        // at 100 and turns the second into 0, while disc number 3 passes unchanged.
        w.message(3, album)
            .sint(8, 150)
            .sint(5, -2)
            .sint(6, 3)
            .bytes(22, "sv")
            .message(32, WireWriter().bytes(1, gid('\x51')).bytes(2, "A"))
            .message(32, WireWriter().bytes(1, gid('\x52')).bytes(2, "B"));
    }));
    const Session s = make();
    const std::string uri = uri_of("track", '\x11');
    AudioItem a = item(s, uri);
    EXPECT_EQ(a.uri, uri);
    EXPECT_EQ(a.name, "Song");
    EXPECT_EQ(a.duration_ms, 180000u);
    EXPECT_EQ(a.languages, std::vector<std::string>{"sv"});
    EXPECT_EQ(a.files.size(), 1u);
    EXPECT_FALSE(a.alternatives);
    const auto& fields = std::get<UniqueFields::Track>(a.unique_fields.value);
    EXPECT_EQ(fields.popularity, 100);
    EXPECT_EQ(fields.number, 0u);
    EXPECT_EQ(fields.disc_number, 3u);
    EXPECT_EQ(fields.album, "The Album");
    EXPECT_EQ(fields.album_artists, std::vector<std::string>{"Band"});
    EXPECT_EQ(a.unique_fields.artists_display(), "A, B");
    // The covers arrive as 300, 640, 64 and come out largest first.
    ASSERT_EQ(a.covers.size(), 3u);
    EXPECT_EQ(a.covers[0].width, 640);
    EXPECT_EQ(a.covers[1].width, 300);
    EXPECT_EQ(a.covers[2].height, 32);
    for (const auto& cover : a.covers) {
        EXPECT_TRUE(cover.url.starts_with("https://")) << cover.url;
        // The last 47 characters are "/image/" (7) and the 40 hex digits of a 20-byte file ID.
        EXPECT_EQ(cover.url.substr(cover.url.size() - 47, 7), "/image/") << cover.url;
    }
    EXPECT_TRUE(a.covers[0].url.ends_with("/image/0202020202020202020202020202020202020202"));

    // The attribute replaces the default address, and both {file_id} marks are filled in. URLs are
    // made when the item is built, so it has to be fetched again.
    s.set_user_attribute("image-url", "https://img.test/{file_id}?x={file_id}");
    a = item(s, uri);
    EXPECT_EQ(a.covers[2].url, "https://img.test/0303030303030303030303030303030303030303?x=0303030303030303030303030303030303030303");

    // This track has an alternative in field 13 but no artists with role, so the display string is
    // empty rather than an error.
    serve(playable_track([](WireWriter& w) { w.message(13, WireWriter().bytes(1, gid('\x61'))); }));
    a = item(s, uri);
    ASSERT_TRUE(a.alternatives);
    EXPECT_EQ(a.alternatives->front().to_uri(), uri_of("track", '\x61'));
    EXPECT_EQ(a.unique_fields.artists_display(), "");
}

TEST_F(MetadataFetch, EpisodeItemFields) {
    WireWriter episode = minimal_episode();
    // Format 2 of the file is OGG_VORBIS_320. The language in field 69 is present but empty.
    episode.sint(7, 60000)
        .bytes(64, "About it")
        .message(66, date(2021, 5, 4, 3, 2))
        .bytes(69, "")
        .message(71, WireWriter().bytes(2, "The Show"))
        .message(12, WireWriter().bytes(1, "\x07").varint(2, 2));
    serve(episode);
    const Session s = make();
    const AudioItem a = item(s, uri_of("episode", '\x33'));
    // The empty language is kept as an entry, not dropped.
    EXPECT_EQ(a.languages, std::vector<std::string>{""});
    // An episode has no artists, so the show's name takes their place.
    EXPECT_EQ(a.unique_fields.artists_display(), "The Show");
    const auto& fields = std::get<UniqueFields::Episode>(a.unique_fields.value);
    EXPECT_EQ(fields.description, "About it");
    EXPECT_EQ(fields.publish_time.to_string().substr(0, 16), "2021-05-04T03:02");
    EXPECT_FALSE(a.alternatives);
    EXPECT_EQ(a.files.count(AudioFileFormat::OGG_VORBIS_320), 1u);
    // With no window and no restriction in the record, nothing holds the episode back.
    EXPECT_EQ(a.availability, std::nullopt);
}
