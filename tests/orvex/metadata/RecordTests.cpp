// The catalogue messages as they arrive on the wire and their conversion into records.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "OndrelTestPaths.h"
#include "metadata.pb.h"
#include "orvex/metadata/src/Album.h"
#include "orvex/metadata/src/Artist.h"
#include "orvex/metadata/src/Copyright.h"
#include "orvex/metadata/src/Episode.h"
#include "orvex/metadata/src/Image.h"
#include "orvex/metadata/src/Metadata.h"
#include "orvex/metadata/src/Track.h"
#include "orvex/metadata/src/audio/AudioItem.h"
#include "orvex/support/TargetLog.h"
#include "orvex/metadata/MetadataWire.h"

using namespace orvex::metadata;
using namespace orvex::test;
using orvex::core::Error;
using orvex::core::ErrorKind;
namespace md = orvex::protocol::metadata;

namespace {

// The error of `f`, as kind and display text of its source; "no error" when it succeeds.
template <class F>
std::pair<ErrorKind, std::string> error_of(F&& f) {
    // The text is taken from the source error, so it lacks the wrapping by kind that the fetch
    // tests see: "audio item duration can not be: 0" and not "Service unavailable { ... }". An
    // exception of another type is not caught and fails the test.
    try {
        f();
    } catch (const Error& e) {
        return {e.kind(), e.error()->display()};
    }
    // DoNotUse is a kind that no row expects, so an unexpected success shows up as a mismatch in
    // both kind and text.
    return {ErrorKind::DoNotUse, "no error"};
}

}  // namespace

TEST(OrvexMetadataMessages, WireFormsDecodeAsTheServiceWritesThem) {
    // Zig-zag numbers.
    for (int value : {-1, -300, 0, 77}) {
        // Zig-zag maps -1 to 1, -300 to 599 and 77 to 154. A field declared as a plain integer
        // would return those numbers instead.
        WireWriter w;
        w.sint(5, value);
        EXPECT_EQ(decode<md::Track>(w).number(), value);
    }
    // Numbers the definition skips are ignored.
    WireWriter skipped = minimal_track();
    // The parser steps over both unknown fields, one varint and one length-delimited, and the name
    // and ID around them stay intact.
    skipped.varint(20, 5).bytes(23, "x");
    const auto track = decode<md::Track>(skipped);
    EXPECT_EQ(track.name(), "Song");
    EXPECT_TRUE(Track::try_from(track).id == orvex::core::SpotifyUri::try_from(track));
    // The later of the two country lists is the one present.
    WireWriter both;
    // The two lists exclude each other in the message, so parsing US drops SE. Written in the
    // opposite order, the allowed list would remain.
    both.bytes(2, "SE").bytes(3, "US");
    const auto restriction = Restriction::from(decode<md::Restriction>(both));
    EXPECT_FALSE(restriction.countries_allowed);
    EXPECT_EQ(restriction.countries_forbidden, std::vector<std::string>{"US"});
    // Catalogues packed and unpacked; an unknown number is kept by the message.
    WireWriter packed, unpacked;
    // The packed form is one length-delimited block and the unpacked form repeats the tag for each
    // number; a parser has to take either.
    packed.packed(1, {1, 7, 3});
    unpacked.varint(1, 1).varint(1, 7).varint(1, 3);
    for (const auto& w : {packed, unpacked}) {
        const auto m = decode<md::Restriction>(w);
        // The message still shows 7, but the record has no name for it and stores AD in its place.
        // The entry is not removed, so the list keeps its length and order.
        EXPECT_EQ(std::vector<int>(m.catalogue().begin(), m.catalogue().end()), (std::vector<int>{1, 7, 3}));
        EXPECT_EQ(Restriction::from(m).catalogues, (std::vector<RestrictionCatalogue>{
                                                       RestrictionCatalogue::SUBSCRIPTION, RestrictionCatalogue::AD,
                                                       RestrictionCatalogue::SHUFFLE}));
    }
    WireWriter format17;
    // An unnamed format still counts as present. That lets the file map tell an unknown format
    // from one that was not sent.
    format17.bytes(1, "id").varint(2, 17);
    const auto file = decode<md::AudioFile>(format17);
    EXPECT_TRUE(file.has_format());
    EXPECT_EQ(file.format(), 17);
}

TEST(OrvexMetadataRecords, MinimalTrackAndEpisodeDefaults) {
    // Nothing beyond the gid, the name and the album's gid is sent, so the checks below fix what
    // each absent field becomes.
    const Track t = Track::try_from(decode<md::Track>(minimal_track()));
    EXPECT_EQ(t.id.to_uri().substr(0, 14), "spotify:track:");
    EXPECT_EQ(t.name, "Song");
    EXPECT_EQ(t.number + t.disc_number + t.duration + t.popularity, 0);
    EXPECT_FALSE(t.is_explicit || t.has_lyrics);
    EXPECT_TRUE(t.artists.empty() && t.files.empty() && t.previews.empty() && t.alternatives.empty() &&
                t.restrictions.empty() && t.availability.empty() && t.artists_with_role.empty());
    // An absent live time is 0 ms, the epoch, and an absent licensor the nil UUID; neither makes
    // the conversion fail.
    EXPECT_EQ(t.earliest_live_timestamp.timestamp_ms(), 0);
    EXPECT_TRUE(t.licensor.is_nil());
    EXPECT_EQ(t.album.name, "");

    // A 16-byte licensor is kept in order; 15 bytes give the nil UUID and the track converts.
    WireWriter licensed = minimal_track();
    // The bytes are appended one at a time because the first is NUL, at which a string built from
    // a literal would end.
    std::string uuid;
    for (int i = 0; i < 16; ++i) uuid += static_cast<char>(i);
    licensed.message(21, WireWriter().bytes(1, uuid));
    EXPECT_EQ(Track::try_from(decode<md::Track>(licensed)).licensor.to_simple(), "000102030405060708090a0b0c0d0e0f");
    WireWriter short_licensor = minimal_track();
    // Dropping the first byte leaves 15. Unlike a gid of the wrong length, which stops the
    // conversion, a licensor of the wrong length is replaced by nil.
    short_licensor.message(21, WireWriter().bytes(1, uuid.substr(1)));
    EXPECT_TRUE(Track::try_from(decode<md::Track>(short_licensor)).licensor.is_nil());

    WireWriter episode = minimal_episode();
    // Episode type 7 has no name and falls back to FULL. The show in field 71 adds only its name
    // to what is checked here.
    episode.varint(87, 7).message(71, WireWriter().bytes(1, gid('\x44')).bytes(2, "The Show").bytes(64, "about"));
    const Episode e = Episode::try_from(decode<md::Episode>(episode));
    EXPECT_EQ(e.episode_type, EpisodeType::FULL);
    EXPECT_EQ(e.show_name, "The Show");
    // An absent publish date becomes 1 January of year 0 at 00:00, not an error. The month and day
    // start at 1, so the value is still a valid date.
    EXPECT_EQ(e.publish_time.year(), 0);
    EXPECT_EQ(e.publish_time.month(), 1u);
    EXPECT_EQ(e.publish_time.day(), 1u);
    EXPECT_EQ(e.publish_time.hour() + e.publish_time.minute(), 0u);
    WireWriter trailer = minimal_episode();
    trailer.varint(87, 1);
    EXPECT_EQ(Episode::try_from(decode<md::Episode>(trailer)).episode_type, EpisodeType::TRAILER);
}

TEST(OrvexMetadataRecords, TheFirstDefectInConversionOrderDecides) {
    // 1900 is divisible by 100 but not by 400, so it has no 29 February. The message decodes, and
    // the date fails on conversion.
    const WireWriter bad_sale = WireWriter().message(2, date(1900, 2, 29));
    // The writer is taken by value, so each row changes its own copy and the shared starting
    // records stay as they were.
    const auto with = [](WireWriter w, auto&& more) {
        more(w);
        return w;
    };
    // `text` has to occur somewhere in the source error's display text; it need not be the whole
    // of it.
    struct Row {
        const char* name;
        WireWriter track;
        ErrorKind kind;
        std::string text;
    };
    // Rows with two defects show the order. The track's own gid and the album's gid are converted
    // before the sale periods, so their InvalidArgument hides the OutOfRange of the bad date. The
    // sale periods come before the timestamp, so "day out of range" hides the timestamp error. An
    // absent album is converted like an empty one and fails on its missing gid.
    const Row rows[] = {
        {"no album", WireWriter().bytes(1, gid('\x11')), ErrorKind::InvalidArgument, "ID cannot be parsed"},
        {"second alternative of 10 bytes",
         with(minimal_track(), [](WireWriter& w) {
             // The first alternative is valid, so the error shows that the whole list is converted
             // and that one bad entry rejects the track.
             w.message(13, WireWriter().bytes(1, gid('\x05'))).message(13, WireWriter().bytes(1, gid('\x06', 10)));
         }),
         ErrorKind::InvalidArgument, "ID cannot be parsed"},
        {"15-byte gid and a bad sale period",
         with(WireWriter().bytes(1, gid('\x11', 15)).message(3, WireWriter().bytes(1, gid('\x22'))),
              [&](WireWriter& w) { w.message(14, bad_sale); }),
         ErrorKind::InvalidArgument, "ID cannot be parsed"},
        {"bad sale period", with(minimal_track(), [&](WireWriter& w) { w.message(14, bad_sale); }), ErrorKind::OutOfRange,
         "day out of range"},
        {"album without gid and a bad sale period",
         with(WireWriter().bytes(1, gid('\x11')).message(3, WireWriter().bytes(2, "A")), [&](WireWriter& w) { w.message(14, bad_sale); }),
         ErrorKind::InvalidArgument, "ID cannot be parsed"},
        {"bad sale period and timestamp",
         with(minimal_track(), [&](WireWriter& w) { w.message(14, bad_sale).varint(17, 1ull << 62); }),
         ErrorKind::OutOfRange, "day out of range"},
        {"timestamp out of range", with(minimal_track(), [](WireWriter& w) { w.varint(17, 1ull << 62); }),
         ErrorKind::OutOfRange, "timestamp"},
        {"related artist with a bad activity period",
         with(minimal_track(), [](WireWriter& w) {
             // The defect lies two artists deep: the track's artist, a related artist, and there a
             // period with an end year but no start. Its error reaches the caller of
             // Track::try_from with kind and text unchanged.
             w.message(4, WireWriter().bytes(1, gid('\x07')).message(
                              15, WireWriter().bytes(1, gid('\x08')).message(13, WireWriter().sint(2, 2001))));
         }),
         ErrorKind::FailedPrecondition, "ActivityPeriod is expected to be either a decade or timespan"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The decoding inside carries its own check, so a row whose bytes do not parse is reported
        // as such and not only as a wrong error.
        const auto [kind, text] = error_of([&] { Track::try_from(decode<md::Track>(row.track)); });
        EXPECT_EQ(kind, row.kind);
        EXPECT_NE(text.find(row.text), std::string::npos) << text;
    }
}

TEST(OrvexMetadataRecords, AlbumsAndArtists) {
    // 0 and 9 name no album type and fall back to ALBUM, while 4 and 6 have types of their own.
    const std::pair<int, AlbumType> types[] = {{0, AlbumType::ALBUM}, {9, AlbumType::ALBUM}, {4, AlbumType::EP}, {6, AlbumType::PODCAST}};
    for (auto [wire, type] : types) {
        WireWriter w;
        w.bytes(1, gid('\x01')).varint(4, static_cast<std::uint64_t>(wire));
        EXPECT_EQ(Album::try_from(decode<md::Album>(w)).album_type, type) << wire;
    }
    WireWriter covers_only;
    // Images in field 9 are not carried into the record: both `covers` and `cover_group` stay
    // empty. The covers of an album come from the group in field 17, as the track item test shows.
    covers_only.bytes(1, gid('\x01')).message(9, WireWriter().bytes(1, "img").sint(3, 64));
    const Album album = Album::try_from(decode<md::Album>(covers_only));
    EXPECT_TRUE(album.covers.empty() && album.cover_group.empty());
    WireWriter related;
    // The first related album is valid and the second has an 8-byte gid, which is enough to reject
    // the outer album.
    related.bytes(1, gid('\x01')).message(15, WireWriter().bytes(1, gid('\x02'))).message(15, WireWriter().bytes(1, gid('\x03', 8)));
    EXPECT_EQ(error_of([&] { Album::try_from(decode<md::Album>(related)); }).first, ErrorKind::InvalidArgument);

    WireWriter role;
    role.bytes(1, gid('\x04')).bytes(2, "Credited").varint(3, 12);
    // Role 12 has no name and becomes the unknown role, so the credited artist is kept.
    EXPECT_EQ(ArtistWithRole::try_from(decode<md::ArtistWithRole>(role)).role, ArtistRole::ARTIST_ROLE_UNKNOWN);
    // A country without tracks is a complete record with an empty list.
    const TopTracks top = TopTracks::try_from(decode<md::TopTracks>(WireWriter().bytes(1, "SE")));
    EXPECT_EQ(top.country, "SE");
    EXPECT_TRUE(top.tracks.empty());
}

TEST(OrvexMetadataRecords, ActivityPeriods) {
    using Span = ActivityPeriod::Timespan;
    using Decade = ActivityPeriod::Decade;
    // One text serves two opposite cases: a decade together with a start year, and neither of
    // them.
    const std::string both = "ActivityPeriod is expected to be either a decade or timespan";
    // `result` picks the branch below: when it is set, the conversion must succeed and equal it,
    // otherwise the error text must match exactly.
    struct Row {
        WireWriter message;
        std::optional<ActivityPeriod> result;
        std::string error;  // with result absent
    };
    // A start year alone gives an open span. The end is not compared with the start, so 1985 to
    // 1979 is accepted, whereas an end year alone is refused. The years -3 and 70000 do not fit
    // the record's type and are reported instead of wrapping round.
    const Row rows[] = {
        {WireWriter().sint(3, 1990), ActivityPeriod{Decade{1990}}, ""},
        {WireWriter().sint(1, 1985), ActivityPeriod{Span{1985, std::nullopt}}, ""},
        {WireWriter().sint(1, 1985).sint(2, 1979), ActivityPeriod{Span{1985, 1979}}, ""},
        {WireWriter().sint(3, 1990).sint(1, 1992), std::nullopt, both},
        {WireWriter().sint(2, 2001), std::nullopt, both},
        {WireWriter().sint(1, -3), std::nullopt, "out of range integral type conversion attempted"},
        {WireWriter().sint(1, 70000), std::nullopt, "out of range integral type conversion attempted"},
    };
    for (const auto& row : rows) {
        const auto message = decode<md::ActivityPeriod>(row.message);
        if (row.result) {
            EXPECT_EQ(ActivityPeriod::try_from(message), *row.result);
        } else {
            const auto [kind, text] = error_of([&] { ActivityPeriod::try_from(message); });
            // Years that do not fit have this kind too, although their text speaks of a range; a
            // bad date in a sale period gives OutOfRange instead.
            EXPECT_EQ(kind, ErrorKind::FailedPrecondition);
            EXPECT_EQ(text, row.error);
        }
    }
}

TEST(OrvexMetadataRecords, SubRecords) {
    // A 25-byte file ID is too long and gives the default ID, and the unnamed size 9 gives
    // DEFAULT. Image::from has no failing case here, unlike the try_from conversions.
    const Image image = Image::from(decode<md::Image>(WireWriter().bytes(1, std::string(25, '\x09')).varint(2, 9)));
    EXPECT_EQ(image.size, ImageSize::DEFAULT);
    EXPECT_EQ(image.width, 0);
    EXPECT_EQ(image.id, orvex::core::FileId());

    const auto forbidden = Restriction::from(decode<md::Restriction>(WireWriter().bytes(3, "USCA")));
    EXPECT_EQ(forbidden.countries_forbidden, (std::vector<std::string>{"US", "CA"}));
    EXPECT_FALSE(forbidden.countries_allowed);
    // A list that is present but empty stays distinct from an absent one: the optional is set and
    // holds no countries. Folding the two together would lose the difference between "no country
    // allowed" and "no list".
    const auto empty_allowed = Restriction::from(decode<md::Restriction>(WireWriter().bytes(2, "")));
    ASSERT_TRUE(empty_allowed.countries_allowed);
    EXPECT_TRUE(empty_allowed.countries_allowed->empty());
    // Codes are cut off two letters at a time, and the odd letter at the end is dropped.
    EXPECT_EQ(split_country_codes("USC"), std::vector<std::string>{"US"});

    EXPECT_EQ(Copyright::from(decode<md::Copyright>(WireWriter().varint(1, 2))).copyright_type, CopyrightType::P);
    EXPECT_EQ(Copyright::from(decode<md::Copyright>(WireWriter().varint(1, 1))).copyright_type, CopyrightType::C);
    // A message with no fields gives two year-0 dates, as an absent publish date does.
    const SalePeriod period = SalePeriod::try_from(md::SalePeriod());
    EXPECT_EQ(period.start.year(), 0);
    EXPECT_EQ(period.end.year(), 0);

    std::vector<Image> widths;
    // The height holds the position at which the image was added (0 to 3), so the two images of
    // width 300 can be told apart after sorting.
    for (int w : {300, 640, 300, 64}) widths.push_back(Image{orvex::core::FileId(), ImageSize::DEFAULT, w, static_cast<int>(widths.size())});
    // Images of equal width must keep their order: 300 from position 0 stays ahead of 300 from
    // position 2. A sort that is not stable could swap them.
    sort_largest_first(widths);
    std::vector<std::pair<int, int>> order;
    for (const auto& i : widths) order.emplace_back(i.width, i.height);
    EXPECT_EQ(order, (std::vector<std::pair<int, int>>{{640, 1}, {300, 0}, {300, 2}, {64, 3}}));
}

TEST(OrvexMetadataRecords, AudioFileMapSkipsUnknownFormatsWithATraceLine) {
    // The log has to exist before the conversion, since the lines are written while the file map
    // is built. The narrower target keeps other metadata traces out of the exact comparison below.
    TargetLog log({"orvex_metadata::audio::file"});
    WireWriter track = minimal_track();
    // Of the four files in field 12, formats 0 and 16 have names, 10 has none and the last sends
    // no format. The two previews in field 15 share format 4, so they compete for one key.
    track.message(12, WireWriter().bytes(1, "\x01").varint(2, 0))
        .message(12, WireWriter().bytes(1, "\x02").varint(2, 16))
        .message(12, WireWriter().bytes(1, "\x03").varint(2, 10))
        .message(12, WireWriter().bytes(1, "\x04"))
        .message(15, WireWriter().bytes(1, "\x05").varint(2, 4))
        .message(15, WireWriter().bytes(1, "\x06").varint(2, 4));
    const Track t = Track::try_from(decode<md::Track>(track));
    EXPECT_EQ(t.files.size(), 2u);
    // A one-byte ID is filled up with zeros on the right, so "\x01" reads 0100... in hex.
    EXPECT_EQ(t.files.at(AudioFileFormat::OGG_VORBIS_96).to_base16().substr(0, 4), "0100");
    EXPECT_EQ(t.files.at(AudioFileFormat::FLAC_FLAC).to_base16().substr(0, 4), "0200");
    ASSERT_EQ(t.previews.size(), 1u);
    // With the same format twice, the later file replaces the earlier one: 06 remains and 05 is
    // gone.
    EXPECT_EQ(t.previews.at(AudioFileFormat::MP3_320).to_base16().substr(0, 4), "0600");
    // Two digits for the byte that was sent plus 38 zeros make the 40 hex digits of a 20-byte ID.
    const std::string zeros(38, '0');
    // The text is compared whole, so exactly two lines are allowed, in wire order. The replaced
    // preview leaves no trace.
    EXPECT_EQ(log.text(), "[orvex_metadata::audio::file] [trace] Ignoring file <03" + zeros + "> with unknown format 10\n"
                          "[orvex_metadata::audio::file] [trace] Ignoring file <04" + zeros + "> with unspecified format\n");
}

TEST(OrvexMetadataRecords, ErrorTexts) {
    EXPECT_EQ(MetadataError::empty().display(), "empty response");
    EXPECT_EQ(MetadataError::non_playable().display(), "audio item is non-playable when it should be");
    EXPECT_EQ(MetadataError::invalid_duration(-5).display(), "audio item duration can not be: -5");
    // The debug form names the variant with its value, while the display form is the sentence
    // shown to a user. Both keep the sign of a negative duration.
    EXPECT_EQ(MetadataError::invalid_duration(-5).debug(), "InvalidDuration(-5)");
    EXPECT_EQ(MetadataError::explicit_content_filtered().display(),
              "track is marked as explicit, which client setting forbids");
    // The kind belongs to the conversion into Error, so a caller that looks at the kind alone sees
    // Unavailable here.
    EXPECT_EQ(Error(MetadataError::non_playable()).kind(), ErrorKind::Unavailable);
    EXPECT_EQ(display(UnavailabilityReason::CountryForbidden), "blacklist present and country on it");
    EXPECT_EQ(display(UnavailabilityReason::NotYetAvailable), "available date is in the future");
    EXPECT_EQ(display(UnavailabilityReason::DataMissing), "required data was not present");
    EXPECT_EQ(display(UnavailabilityReason::CountryNotAllowed), "whitelist present and country not on it");
}

namespace {

std::string record_fixture(const std::string& name) {
    // Binary mode keeps the bytes as stored; in text mode some platforms translate line endings
    // and would corrupt the message. A file that cannot be opened gives an empty string.
    std::ifstream in(std::string(ONDREL_TEST_FIXTURES) + "/metadata/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

TEST(OrvexMetadataRecords, FullRecordsFromTheFixtures) {
    // The same message object is used for both track fixtures. ParseFromString clears it first, so
    // nothing of the first track reaches the second.
    md::Track message;
    ASSERT_TRUE(message.ParseFromString(record_fixture("track.bin")));
    const Track t = Track::try_from(message);
    EXPECT_EQ(t.album.name, "The Album");
    // 2020 is a leap year, so this 29 February converts, unlike the one of 1900 in the defect
    // rows.
    EXPECT_EQ(t.album.date.to_string().substr(0, 10), "2020-02-29");
    EXPECT_EQ(t.album.covers.size(), 3u);
    EXPECT_EQ(t.album.discs.at(0).tracks.size(), 1u);
    // at() throws on an empty list, so a missing sub-record fails the test instead of reading past
    // the end.
    EXPECT_EQ(t.album.copyrights.at(0).copyright_type, CopyrightType::C);
    // This has to stop the test on a mismatch, because the next lines index the first artist
    // without a check.
    ASSERT_EQ(t.artists.size(), 1u);
    EXPECT_EQ(t.artists[0].activity_periods.size(), 2u);
    EXPECT_EQ(t.artists[0].related.at(0).name, "Related");
    EXPECT_EQ(t.artists[0].biographies.at(0).portrait_group.at(0).size(), 1u);
    EXPECT_EQ(t.artists[0].albums.at(0).size(), 1u);
    EXPECT_EQ(t.files.size(), 3u);
    EXPECT_EQ(t.restrictions.at(0).countries_allowed, (std::vector<std::string>{"SE", "DE", "FR"}));
    EXPECT_EQ(t.sale_periods.at(0).end.to_string().substr(0, 16), "2030-12-31T23:59");
    // Milliseconds since the epoch: 1,500,000,000 s is 2017-07-14T02:40:00Z. Reading the field as
    // seconds would be off by a factor of 1000.
    EXPECT_EQ(t.earliest_live_timestamp.timestamp_ms(), 1'500'000'000'000);
    EXPECT_EQ(t.licensor.to_simple(), "000102030405060708090a0b0c0d0e0f");
    EXPECT_EQ(t.artists_with_role.at(1).role, ArtistRole::ARTIST_ROLE_FEATURED_ARTIST);
    EXPECT_EQ(t.version_title, "Remaster");

    // The bytes parse without trouble; the record is refused only when it is converted, with the
    // kind that an ID of the wrong length gives.
    ASSERT_TRUE(message.ParseFromString(record_fixture("alternatives.bin")));
    EXPECT_EQ(error_of([&] { Track::try_from(message); }).first, ErrorKind::InvalidArgument);

    md::Episode episode;
    ASSERT_TRUE(episode.ParseFromString(record_fixture("episode.bin")));
    const Episode e = Episode::try_from(episode);
    EXPECT_EQ(e.episode_type, EpisodeType::BONUS);
    EXPECT_EQ(e.show_name, "The Show");
    EXPECT_EQ(e.videos.size(), 1u);
    EXPECT_EQ(e.restrictions.at(0).countries_forbidden, std::vector<std::string>{"KP"});
    EXPECT_TRUE(e.allow_background_playback);
    // The first cover has width 640, the largest used in these tests.
    EXPECT_EQ(e.covers.at(0).width, 640);
}
