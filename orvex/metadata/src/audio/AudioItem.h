// The playable audio item: what playback needs of a track or an episode, already decided (files by
// format, names, covers, duration, whether this account may play it here and now, alternatives).
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvex/core/src/date/Date.h"
#include "orvex/core/src/id/SpotifyUri.h"
#include "orvex/core/src/session/Session.h"
#include "orvex/metadata/src/Artist.h"
#include "orvex/metadata/src/Availability.h"
#include "orvex/metadata/src/Image.h"
#include "orvex/metadata/src/Restriction.h"
#include "orvex/metadata/src/audio/AudioFile.h"

namespace orvex::metadata {

struct Cover {
    std::string url;
    ImageSize size = ImageSize::DEFAULT;
    std::int32_t width = 0;
    std::int32_t height = 0;

    friend bool operator==(const Cover&, const Cover&) = default;
};

// What only a track has.
struct TrackFields {
    std::vector<ArtistWithRole> artists;
    std::string album;
    std::vector<std::string> album_artists;
    std::uint8_t popularity = 0;  // 0 to 100
    std::uint32_t number = 0;
    std::uint32_t disc_number = 0;
};

// What only a local file has.
struct LocalFields {
    std::optional<std::string> artists;
    std::optional<std::string> album;
    std::optional<std::string> album_artists;
    std::optional<std::uint32_t> number;
    std::optional<std::uint32_t> disc_number;
    std::filesystem::path path;
};

// What only an episode has.
struct EpisodeFields {
    std::string description;
    core::Date publish_time;
    std::string show_name;
};

struct UniqueFields {
    using Track = TrackFields;
    using Local = LocalFields;
    using Episode = EpisodeFields;
    std::variant<Track, Local, Episode> value;

    // A track's artist names joined with ", ", a local file's artists, an episode's show name.
    std::string artists_display() const;
};

// Nothing: available.
using ItemAvailability = std::optional<UnavailabilityReason>;

struct AudioItem {
    core::SpotifyUri item_id = core::SpotifyUri::Track{};
    std::string uri;
    AudioFiles files;
    std::string name;
    std::vector<Cover> covers;  // widest first
    std::vector<std::string> languages;
    std::uint32_t duration_ms = 0;
    bool is_explicit = false;
    ItemAvailability availability;
    std::optional<std::vector<core::SpotifyUri>> alternatives;  // absent when there are none
    UniqueFields unique_fields;

    // The item of a track or episode URI, fetched through the session. Throws Error: Unavailable
    // with a MetadataError for another URI kind, a duration of 0 or less (tested first) or an
    // explicit item the session filters; the fetch's error unchanged. An item that may not be
    // played here is still returned, with the reason in `availability`.
    static boost::asio::awaitable<AudioItem> get_file(core::Session session, core::SpotifyUri uri);
};

// The images largest first, each with `url` = the template with every "{file_id}" replaced by the
// id's 40 hexadecimal digits.
std::vector<Cover> get_covers(std::vector<Image> images, std::string_view url_template);

// Judges availability windows (one that has started is enough; none passes) and the first
// restriction of the account's catalogue (attribute "catalogue", "premium" when missing) that
// carries a country list, against the account's country at `now`.
ItemAvailability available_for_user(const core::AccountData& user, const std::vector<Availability>& availabilities,
                                    const std::vector<Restriction>& restrictions, const core::Date& now);

}  // namespace orvex::metadata
