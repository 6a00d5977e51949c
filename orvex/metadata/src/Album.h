// The album record of a track, with its discs and its artists as full records.
#pragma once

#include <string>
#include <vector>

#include "orvex/core/src/date/Date.h"
#include "orvex/core/src/id/SpotifyUri.h"
#include "orvex/metadata/src/Artist.h"
#include "orvex/metadata/src/Availability.h"
#include "orvex/metadata/src/Copyright.h"
#include "orvex/metadata/src/ExternalId.h"
#include "orvex/metadata/src/Image.h"
#include "orvex/metadata/src/Restriction.h"
#include "orvex/metadata/src/SalePeriod.h"

namespace orvex::protocol::metadata {
class Album;
class Disc;
}  // namespace orvex::protocol::metadata

namespace orvex::metadata {

enum class AlbumType { ALBUM, SINGLE, COMPILATION, EP, AUDIOBOOK, PODCAST };

struct Disc {
    std::int32_t number = 0;
    std::string name;
    std::vector<core::SpotifyUri> tracks;

    // Throws Error(InvalidArgument) for a track without a 16-byte gid.
    static Disc try_from(const protocol::metadata::Disc& message);
};

struct Album {
    core::SpotifyUri id = core::SpotifyUri::Album{};
    std::string name;
    std::vector<Artist> artists;
    AlbumType album_type = AlbumType::ALBUM;
    std::string label;
    core::Date date;
    std::int32_t popularity = 0;
    std::vector<Image> covers;
    std::vector<ExternalId> external_ids;
    std::vector<Disc> discs;
    std::vector<std::string> reviews;
    std::vector<Copyright> copyrights;
    std::vector<Restriction> restrictions;
    std::vector<core::SpotifyUri> related;
    SalePeriods sale_periods;
    std::vector<Image> cover_group;
    std::string original_title;
    std::string version_title;
    std::string type_str;
    std::vector<Availability> availability;

    // Fails at the first defect, in the order id, artists, date, discs, related, sale periods,
    // availability: InvalidArgument for a bad gid, OutOfRange for a bad date, or an artist's error.
    static Album try_from(const protocol::metadata::Album& message);
};

}  // namespace orvex::metadata
