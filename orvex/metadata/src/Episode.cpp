/*
 * Builds an episode record from its decoded message in one pass, handing nested messages to the
 * converters of their own records. Plain fields are copied as they stand, so an unset one gives
 * its protobuf default. The shared fetch enters through parse once the bytes are decoded.
 */
#include "orvex/metadata/src/Episode.h"

#include "metadata.pb.h"
#include "orvex/metadata/src/Convert.h"

namespace orvex::metadata {

namespace md = orvex::protocol::metadata;

Episode Episode::try_from(const Message& message) {
    const auto file_id = [](const md::VideoFile& v) { return core::FileId::from(v); };
    Episode e;
    // The order of the throwing conversions decides which error a caller sees, so the id stays
    // ahead of the dates.
    e.id = core::SpotifyUri::try_from(message);
    e.name = message.name();
    e.duration = message.duration();
    e.audio = detail::audio_files_of(message.audio());
    e.description = message.description();
    e.number = message.number();
    e.publish_time = core::Date::try_from(message.publish_time());
    e.covers = Image::from_group(message.cover_image());
    e.language = message.language();
    e.is_explicit = message.explicit_();
    // An unset show reads as protobuf's default instance, so this gives an empty name rather than
    // a null access.
    e.show_name = message.show().name();
    e.videos = detail::convert_all(message.video(), file_id);
    e.video_previews = detail::convert_all(message.video_preview(), file_id);
    e.audio_previews = detail::audio_files_of(message.audio_preview());
    e.restrictions = detail::convert_all(message.restriction(), Restriction::from);
    e.freeze_frames = Image::from_group(message.freeze_frame());
    e.keywords = detail::texts_of(message.keyword());
    e.allow_background_playback = message.allow_background_playback();
    e.availability = detail::convert_all(message.availability(), Availability::try_from);
    e.external_url = message.external_url();
    const std::int32_t type = message.type_();
    // The range check keeps the cast inside the enumeration: 2 becomes BONUS, while 3 or -1 falls
    // back to FULL.
    e.episode_type = type >= 0 && type <= 2 ? static_cast<EpisodeType>(type) : EpisodeType::FULL;
    e.music_and_talk = message.music_and_talk();
    e.content_ratings = detail::convert_all(message.content_rating(), ContentRating::from);
    e.is_audiobook_chapter = message.is_audiobook_chapter();
    return e;
}

// The requested URI goes unused, because the id is taken from the message itself.
Episode Episode::parse(const Message& message, const core::SpotifyUri&) { return try_from(message); }

}  // namespace orvex::metadata
