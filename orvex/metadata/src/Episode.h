// The episode record: a podcast or audiobook episode as the player sees it, fetched through
// extended metadata (extension kind 12).
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "orvex/core/src/date/Date.h"
#include "orvex/core/src/id/SpotifyUri.h"
#include "orvex/core/src/session/Session.h"
#include "orvex/core/src/spclient/WebSession.h"
#include "orvex/metadata/src/Availability.h"
#include "orvex/metadata/src/ContentRating.h"
#include "orvex/metadata/src/Image.h"
#include "orvex/metadata/src/Restriction.h"
#include "orvex/metadata/src/audio/AudioFile.h"

namespace orvex::protocol::metadata {
class Episode;
}

namespace orvex::metadata {

enum class EpisodeType { FULL, TRAILER, BONUS };

struct Episode {
    using Message = protocol::metadata::Episode;

    core::SpotifyUri id = core::SpotifyUri::Episode{};
    std::string name;
    std::int32_t duration = 0;  // milliseconds
    AudioFiles audio;
    std::string description;
    std::int32_t number = 0;
    core::Date publish_time;
    std::vector<Image> covers;
    std::string language;
    bool is_explicit = false;
    std::string show_name;
    std::vector<core::FileId> videos;
    std::vector<core::FileId> video_previews;
    AudioFiles audio_previews;
    std::vector<Restriction> restrictions;
    std::vector<Image> freeze_frames;
    std::vector<std::string> keywords;
    bool allow_background_playback = false;
    std::vector<Availability> availability;
    std::string external_url;
    EpisodeType episode_type = EpisodeType::FULL;
    bool music_and_talk = false;
    std::vector<ContentRating> content_ratings;
    bool is_audiobook_chapter = false;

    // The conversion from the message. Fails at the first defect, in the order id (InvalidArgument
    // unless 16 bytes), publish time, availability (OutOfRange for a bad date).
    static Episode try_from(const Message& message);

    // As Track's, for an episode URI ("episode_uri").
    static boost::asio::awaitable<core::Bytes> request(core::Session session, core::SpotifyUri uri);
    static Episode parse(const Message& message, const core::SpotifyUri& uri);
    static boost::asio::awaitable<Episode> get(core::Session session, core::SpotifyUri uri);
};

}  // namespace orvex::metadata
