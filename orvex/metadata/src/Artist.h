// The artist records of a track: full artists (with their related artists to any depth), credited
// artists with their role, top tracks, biographies and activity periods.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "orvex/core/src/id/SpotifyUri.h"
#include "orvex/metadata/src/Availability.h"
#include "orvex/metadata/src/ExternalId.h"
#include "orvex/metadata/src/Image.h"
#include "orvex/metadata/src/Restriction.h"
#include "orvex/metadata/src/SalePeriod.h"

namespace orvex::protocol::metadata {
class ActivityPeriod;
class Artist;
class ArtistWithRole;
class Biography;
class TopTracks;
}  // namespace orvex::protocol::metadata

namespace orvex::metadata {

struct TopTracks {
    std::string country;
    std::vector<core::SpotifyUri> tracks;

    // Throws Error(InvalidArgument) for a track without a 16-byte gid.
    static TopTracks try_from(const protocol::metadata::TopTracks& message);
};

struct Biography {
    std::string text;
    std::vector<Image> portraits;
    std::vector<std::vector<Image>> portrait_group;

    static Biography from(const protocol::metadata::Biography& message);
};

struct ActivityPeriod {
    struct Timespan {
        std::uint16_t start_year = 0;
        std::optional<std::uint16_t> end_year;
        friend bool operator==(const Timespan&, const Timespan&) = default;
    };
    struct Decade {
        std::uint16_t year = 0;
        friend bool operator==(const Decade&, const Decade&) = default;
    };
    std::variant<Timespan, Decade> value;

    // Either a decade or a start year (with an optional end year), each 0 to 65535; otherwise
    // throws Error(FailedPrecondition).
    static ActivityPeriod try_from(const protocol::metadata::ActivityPeriod& message);

    friend bool operator==(const ActivityPeriod&, const ActivityPeriod&) = default;
};

struct Artist {
    core::SpotifyUri id = core::SpotifyUri::Artist{};
    std::string name;
    std::int32_t popularity = 0;
    std::vector<TopTracks> top_tracks;
    std::vector<std::vector<core::SpotifyUri>> albums;
    std::vector<std::vector<core::SpotifyUri>> singles;
    std::vector<std::vector<core::SpotifyUri>> compilations;
    std::vector<std::vector<core::SpotifyUri>> appears_on_albums;
    std::vector<ExternalId> external_ids;
    std::vector<Image> portraits;
    std::vector<Biography> biographies;
    std::vector<ActivityPeriod> activity_periods;
    std::vector<Restriction> restrictions;
    std::vector<Artist> related;
    bool is_portrait_album_cover = false;
    std::vector<Image> portrait_group;
    SalePeriods sale_periods;
    std::vector<Availability> availability;

    // Fails at the first defect, in the order id, top tracks, the four album groups, activity
    // periods, related artists (converted in full, as deep as the message nests), sale periods,
    // availability.
    static Artist try_from(const protocol::metadata::Artist& message);
};

enum class ArtistRole {
    ARTIST_ROLE_UNKNOWN,
    ARTIST_ROLE_MAIN_ARTIST,
    ARTIST_ROLE_FEATURED_ARTIST,
    ARTIST_ROLE_REMIXER,
    ARTIST_ROLE_ACTOR,
    ARTIST_ROLE_COMPOSER,
    ARTIST_ROLE_CONDUCTOR,
    ARTIST_ROLE_ORCHESTRA,
};

struct ArtistWithRole {
    core::SpotifyUri id = core::SpotifyUri::Artist{};
    std::string name;
    ArtistRole role = ArtistRole::ARTIST_ROLE_UNKNOWN;

    // Throws Error(InvalidArgument) unless artist_gid is 16 bytes.
    static ArtistWithRole try_from(const protocol::metadata::ArtistWithRole& message);

    friend bool operator==(const ArtistWithRole&, const ArtistWithRole&) = default;
};

}  // namespace orvex::metadata
