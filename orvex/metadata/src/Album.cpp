#include "orvex/metadata/src/Album.h"

#include "metadata.pb.h"
#include "orvex/metadata/src/Convert.h"

namespace orvex::metadata {

namespace md = orvex::protocol::metadata;

Disc Disc::try_from(const md::Disc& message) {
    return Disc{message.number(), message.name(), detail::uris_of(message.track())};
}

Album Album::try_from(const md::Album& message) {
    Album a;
    a.id = core::SpotifyUri::try_from(message);
    a.name = message.name();
    a.artists = detail::convert_all(message.artist(), Artist::try_from);
    const std::int32_t type = message.type_();
    a.album_type = type >= 1 && type <= 6 ? static_cast<AlbumType>(type - 1) : AlbumType::ALBUM;
    a.label = message.label();
    a.date = core::Date::try_from(message.date());
    a.popularity = message.popularity();
    a.covers = Image::from_group(message.cover_group());
    a.external_ids = detail::convert_all(message.external_id(), ExternalId::from);
    a.discs = detail::convert_all(message.disc(), Disc::try_from);
    a.reviews = detail::texts_of(message.review());
    a.copyrights = detail::convert_all(message.copyright(), Copyright::from);
    a.restrictions = detail::convert_all(message.restriction(), Restriction::from);
    a.related = detail::uris_of(message.related());
    a.sale_periods = detail::convert_all(message.sale_period(), SalePeriod::try_from);
    a.cover_group = a.covers;
    a.original_title = message.original_title();
    a.version_title = message.version_title();
    a.type_str = message.type_str();
    a.availability = detail::convert_all(message.availability(), Availability::try_from);
    return a;
}

}  // namespace orvex::metadata
