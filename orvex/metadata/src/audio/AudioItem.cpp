/*
 * Turns a track or episode URI into the one item that playback works from. AudioItem::get_file
 * picks the path by the URI's kind; each path fetches the metadata through the session, runs the
 * shared checks, judges availability and then moves the fetched fields into the result. A failed
 * check throws, while an item that is merely unavailable comes back with its reason. The helpers
 * get_covers and available_for_user hold no state and work from their arguments alone.
 */
#include "orvex/metadata/src/audio/AudioItem.h"

#include <algorithm>

#include "orvex/metadata/src/Episode.h"
#include "orvex/metadata/src/Metadata.h"
#include "orvex/metadata/src/Track.h"

namespace orvex::metadata {

namespace asio = boost::asio;
using core::Error;

namespace {

// The session's own template wins over the built-in one. The fallback has to spell the placeholder
// exactly as get_covers searches for it, or the ids would not be filled in.
std::string image_template(const core::Session& session) {
    if (auto configured = session.get_user_attribute("image-url")) return *configured;
    return std::string(ORVEX_IMAGE_BASE_URL) + "/image/{file_id}";
}

// The checks every catalogue item passes before anything else is looked at.
void check_playable(const core::Session& session, std::int32_t duration, bool is_explicit) {
    // Passing this check also makes the later cast of the duration to an unsigned number lossless.
    if (duration <= 0) throw Error(MetadataError::invalid_duration(duration));
    if (is_explicit && session.filter_explicit_content()) throw Error(MetadataError::explicit_content_filtered());
}

// A plain cast would wrap: -1 would become 4294967295 instead of 0.
std::uint32_t not_negative(std::int32_t value) { return value < 0 ? 0u : static_cast<std::uint32_t>(value); }

asio::awaitable<AudioItem> track_item(core::Session session, core::SpotifyUri uri) {
    Track track = co_await Track::get(session, uri);
    check_playable(session, track.duration, track.is_explicit);
    const core::Date now = core::Date::now_utc(*session.options().clocks);
    // The live timestamp is tested first, so a track that is not live yet reports NotYetAvailable
    // even where a country restriction would also apply.
    ItemAvailability availability = now < track.earliest_live_timestamp
                                        ? ItemAvailability(UnavailabilityReason::NotYetAvailable)
                                        : available_for_user(session.user_data(), track.availability, track.restrictions, now);
    std::vector<std::string> album_artists;
    for (const auto& artist : track.album.artists) album_artists.push_back(artist.name);
    // Clamping comes before the narrowing to eight bits: 300 becomes 100, where the cast alone
    // would give 44.
    UniqueFields::Track fields{std::move(track.artists_with_role), std::move(track.album.name), std::move(album_artists),
                               static_cast<std::uint8_t>(std::clamp(track.popularity, 0, 100)),
                               not_negative(track.number), not_negative(track.disc_number)};
    std::optional<std::vector<core::SpotifyUri>> alternatives;
    // An empty list stays absent, so a reader of the item need not tell an empty list from none.
    if (!track.alternatives.empty()) alternatives = std::move(track.alternatives);
    // The text is made before the return, because the first initializer there moves `uri` away.
    std::string text = uri.to_uri();
    co_return AudioItem{std::move(uri),
                        std::move(text),
                        std::move(track.files),
                        std::move(track.name),
                        get_covers(std::move(track.album.covers), image_template(session)),
                        std::move(track.language_of_performance),
                        static_cast<std::uint32_t>(track.duration),
                        track.is_explicit,
                        availability,
                        std::move(alternatives),
                        UniqueFields{std::move(fields)}};
}

asio::awaitable<AudioItem> episode_item(core::Session session, core::SpotifyUri uri) {
    Episode episode = co_await Episode::get(session, uri);
    check_playable(session, episode.duration, episode.is_explicit);
    const ItemAvailability availability = available_for_user(
        session.user_data(), episode.availability, episode.restrictions, core::Date::now_utc(*session.options().clocks));
    UniqueFields::Episode fields{std::move(episode.description), episode.publish_time, std::move(episode.show_name)};
    std::string text = uri.to_uri();
    co_return AudioItem{std::move(uri),
                        std::move(text),
                        std::move(episode.audio),
                        std::move(episode.name),
                        get_covers(std::move(episode.covers), image_template(session)),
                        {std::move(episode.language)},
                        static_cast<std::uint32_t>(episode.duration),
                        episode.is_explicit,
                        availability,
                        std::nullopt,
                        UniqueFields{std::move(fields)}};
}

}  // namespace

// Both arguments are moved into the chosen coroutine, which holds its own copies while the fetch
// is suspended.
asio::awaitable<AudioItem> AudioItem::get_file(core::Session session, core::SpotifyUri uri) {
    if (std::holds_alternative<core::SpotifyUri::Track>(uri.value()))
        co_return co_await track_item(std::move(session), std::move(uri));
    if (std::holds_alternative<core::SpotifyUri::Episode>(uri.value()))
        co_return co_await episode_item(std::move(session), std::move(uri));
    throw Error(MetadataError::non_playable());
}

std::vector<Cover> get_covers(std::vector<Image> images, std::string_view url_template) {
    sort_largest_first(images);
    std::vector<Cover> covers;
    covers.reserve(images.size());
    for (const Image& image : images) {
        const std::string id = image.id.to_base16();
        // An image whose id gives no text has no address to build, so it yields no cover and the
        // result can be shorter than the input.
        if (id.empty()) continue;
        std::string url(url_template);
        // The 9 is the length of "{file_id}". The search resumes behind the inserted id, so
        // inserted text is not scanned again and the loop ends.
        for (std::size_t at = url.find("{file_id}"); at != std::string::npos; at = url.find("{file_id}", at + id.size()))
            url.replace(at, 9, id);
        covers.push_back(Cover{std::move(url), image.size, image.width, image.height});
    }
    return covers;
}

// An empty window list passes. With windows, one start at or before `now` is enough: starts of
// yesterday and tomorrow pass, tomorrow alone gives NotYetAvailable.
ItemAvailability available_for_user(const core::AccountData& user, const std::vector<Availability>& availabilities,
                                    const std::vector<Restriction>& restrictions, const core::Date& now) {
    if (!availabilities.empty() &&
        std::all_of(availabilities.begin(), availabilities.end(), [&](const Availability& a) { return a.start > now; }))
        return UnavailabilityReason::NotYetAvailable;
    const auto attribute = user.attributes.find("catalogue");
    const std::string catalogue = attribute != user.attributes.end() ? attribute->second : "premium";
    const auto lists = [](const std::vector<std::string>& list, const std::string& code) {
        return std::find(list.begin(), list.end(), code) != list.end();
    };
    for (const Restriction& r : restrictions) {
        if (!lists(r.catalogue_strs, catalogue)) continue;
        // The allowed list is looked at before the forbidden one, and whichever is present settles
        // the answer without reading later restrictions. An allowed list that is present but empty
        // refuses every country. A restriction with neither list falls through to the next.
        if (r.countries_allowed) {
            if (lists(*r.countries_allowed, user.country)) return std::nullopt;
            return UnavailabilityReason::CountryNotAllowed;
        }
        if (r.countries_forbidden) {
            if (lists(*r.countries_forbidden, user.country)) return UnavailabilityReason::CountryForbidden;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::string UniqueFields::artists_display() const {
    if (const auto* track = std::get_if<Track>(&value)) {
        std::string text;
        for (std::size_t i = 0; i < track->artists.size(); ++i) {
            if (i > 0) text += ", ";
            text += track->artists[i].name;
        }
        return text;
    }
    if (const auto* local = std::get_if<Local>(&value)) return local->artists.value_or("");
    // Track and Local are ruled out above, so the variant can only hold an Episode here.
    return std::get<Episode>(value).show_name;
}

}  // namespace orvex::metadata
