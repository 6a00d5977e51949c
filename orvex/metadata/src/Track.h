// The track record: a song of the catalogue as the player sees it, fetched through extended
// metadata (extension kind 10).
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "orvex/core/src/date/Date.h"
#include "orvex/core/src/id/SpotifyUri.h"
#include "orvex/core/src/id/Uuid.h"
#include "orvex/core/src/session/Session.h"
#include "orvex/core/src/spclient/WebSession.h"
#include "orvex/metadata/src/Album.h"
#include "orvex/metadata/src/Artist.h"
#include "orvex/metadata/src/Availability.h"
#include "orvex/metadata/src/ContentRating.h"
#include "orvex/metadata/src/ExternalId.h"
#include "orvex/metadata/src/Restriction.h"
#include "orvex/metadata/src/SalePeriod.h"
#include "orvex/metadata/src/audio/AudioFile.h"

namespace orvex::protocol::metadata {
class Track;
}

namespace orvex::metadata {

struct Track {
    using Message = protocol::metadata::Track;

    core::SpotifyUri id = core::SpotifyUri::Track{};
    std::string name;
    Album album;
    std::vector<Artist> artists;
    std::int32_t number = 0;
    std::int32_t disc_number = 0;
    std::int32_t duration = 0;  // milliseconds
    std::int32_t popularity = 0;
    bool is_explicit = false;
    std::vector<ExternalId> external_ids;
    std::vector<Restriction> restrictions;
    AudioFiles files;
    std::vector<core::SpotifyUri> alternatives;
    SalePeriods sale_periods;
    AudioFiles previews;
    std::vector<std::string> tags;
    core::Date earliest_live_timestamp;
    bool has_lyrics = false;
    std::vector<Availability> availability;
    core::Uuid licensor;
    std::vector<std::string> language_of_performance;
    std::vector<ContentRating> content_ratings;
    std::string original_title;
    std::string version_title;
    std::vector<ArtistWithRole> artists_with_role;

    // The conversion from the message. Fails at the first defect, in the order id, album,
    // artists, alternatives, sale periods, earliest live timestamp, availability, artists with
    // role: InvalidArgument for a gid that is not 16 bytes, OutOfRange for a bad date.
    static Track try_from(const Message& message);

    // A track URI's record message bytes; another kind throws Error(InvalidArgument, "track_uri")
    // before anything is sent. Other errors: the request path's, unchanged, or FailedPrecondition
    // for an undecodable or empty reply.
    static boost::asio::awaitable<core::Bytes> request(core::Session session, core::SpotifyUri uri);
    static Track parse(const Message& message, const core::SpotifyUri& uri);
    static boost::asio::awaitable<Track> get(core::Session session, core::SpotifyUri uri);
};

}  // namespace orvex::metadata
