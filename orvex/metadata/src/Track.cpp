/*
 * Builds a track record from its decoded message, leaving nested messages to the converters of
 * their own records. When several fields are bad, statement order decides which error surfaces, so
 * moving a throwing conversion changes what callers see. A throw leaves no half-built record,
 * since the local is returned only at the end.
 */
#include "orvex/metadata/src/Track.h"

#include "metadata.pb.h"
#include "orvex/metadata/src/Convert.h"

namespace orvex::metadata {

namespace md = orvex::protocol::metadata;

Track Track::try_from(const Message& message) {
    Track t;
    t.id = core::SpotifyUri::try_from(message);
    t.name = message.name();
    t.album = Album::try_from(message.album());
    t.artists = detail::convert_all(message.artist(), Artist::try_from);
    t.number = message.number();
    t.disc_number = message.disc_number();
    t.duration = message.duration();
    t.popularity = message.popularity();
    t.is_explicit = message.explicit_();
    t.external_ids = detail::convert_all(message.external_id(), ExternalId::from);
    t.restrictions = detail::convert_all(message.restriction(), Restriction::from);
    t.files = detail::audio_files_of(message.file());
    // Only the URIs of the alternatives are kept, and one bad id among them fails the whole track.
    t.alternatives = detail::uris_of(message.alternative());
    t.sale_periods = detail::convert_all(message.sale_period(), SalePeriod::try_from);
    t.previews = detail::audio_files_of(message.preview());
    t.tags = detail::texts_of(message.tags());
    t.earliest_live_timestamp = core::Date::from_timestamp_ms(message.earliest_live_timestamp());
    t.has_lyrics = message.has_lyrics();
    t.availability = detail::convert_all(message.availability(), Availability::try_from);
    const std::string& uuid = message.licensor().uuid();
    // The text's bytes are viewed as unsigned without a copy. Where from_slice gives no value the
    // licensor becomes a default Uuid, so unlike a bad id it does not fail the track.
    t.licensor = core::Uuid::from_slice(std::span(reinterpret_cast<const std::uint8_t*>(uuid.data()), uuid.size()))
                     .value_or(core::Uuid());
    t.language_of_performance = detail::texts_of(message.language_of_performance());
    t.content_ratings = detail::convert_all(message.content_rating(), ContentRating::from);
    t.original_title = message.original_title();
    t.version_title = message.version_title();
    t.artists_with_role = detail::convert_all(message.artist_with_role(), ArtistWithRole::try_from);
    return t;
}

// The requested URI goes unused, so the record carries the id found in the message.
Track Track::parse(const Message& message, const core::SpotifyUri&) { return try_from(message); }

}  // namespace orvex::metadata
