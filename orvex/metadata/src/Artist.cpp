#include "orvex/metadata/src/Artist.h"

#include "metadata.pb.h"
#include "orvex/metadata/src/Convert.h"

namespace orvex::metadata {

namespace md = orvex::protocol::metadata;

namespace {

[[noreturn]] void neither_or_both() {
    throw core::Error::failed_precondition("ActivityPeriod is expected to be either a decade or timespan");
}

std::uint16_t year_of(std::int32_t value) {
    if (value < 0 || value > 65535)
        throw core::Error::failed_precondition("out of range integral type conversion attempted");
    return static_cast<std::uint16_t>(value);
}

std::vector<std::vector<core::SpotifyUri>> album_groups(const google::protobuf::RepeatedPtrField<md::AlbumGroup>& groups) {
    return detail::convert_all(groups, [](const md::AlbumGroup& g) { return detail::uris_of(g.album()); });
}

}  // namespace

TopTracks TopTracks::try_from(const md::TopTracks& message) {
    return TopTracks{message.country(), detail::uris_of(message.track())};
}

Biography Biography::from(const md::Biography& message) {
    return Biography{message.text(), detail::convert_all(message.portrait(), Image::from),
                     detail::convert_all(message.portrait_group(), Image::from_group)};
}

ActivityPeriod ActivityPeriod::try_from(const md::ActivityPeriod& message) {
    if (message.has_decade()) {
        if (message.has_start_year() || message.has_end_year()) neither_or_both();
        return ActivityPeriod{Decade{year_of(message.decade())}};
    }
    if (!message.has_start_year()) neither_or_both();
    Timespan span{year_of(message.start_year()), std::nullopt};
    if (message.has_end_year()) span.end_year = year_of(message.end_year());
    return ActivityPeriod{span};
}

Artist Artist::try_from(const md::Artist& message) {
    Artist a;
    a.id = core::SpotifyUri::try_from(message);
    a.name = message.name();
    a.popularity = message.popularity();
    a.top_tracks = detail::convert_all(message.top_track(), TopTracks::try_from);
    a.albums = album_groups(message.album_group());
    a.singles = album_groups(message.single_group());
    a.compilations = album_groups(message.compilation_group());
    a.appears_on_albums = album_groups(message.appears_on_group());
    a.external_ids = detail::convert_all(message.external_id(), ExternalId::from);
    a.portraits = detail::convert_all(message.portrait(), Image::from);
    a.biographies = detail::convert_all(message.biography(), Biography::from);
    a.activity_periods = detail::convert_all(message.activity_period(), ActivityPeriod::try_from);
    a.restrictions = detail::convert_all(message.restriction(), Restriction::from);
    a.related = detail::convert_all(message.related(), Artist::try_from);
    a.is_portrait_album_cover = message.is_portrait_album_cover();
    a.portrait_group = Image::from_group(message.portrait_group());
    a.sale_periods = detail::convert_all(message.sale_period(), SalePeriod::try_from);
    a.availability = detail::convert_all(message.availability(), Availability::try_from);
    return a;
}

ArtistWithRole ArtistWithRole::try_from(const md::ArtistWithRole& message) {
    const std::int32_t role = message.role();
    return ArtistWithRole{core::SpotifyUri::try_from(message), message.artist_name(),
                          role >= 0 && role <= 7 ? static_cast<ArtistRole>(role) : ArtistRole::ARTIST_ROLE_UNKNOWN};
}

}  // namespace orvex::metadata
