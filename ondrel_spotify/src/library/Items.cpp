/*
 * Turns metadata records into the JSON items shown in lists, and raw catalogue ids into Spotify
 * URIs. Most functions here only compute on their arguments; the track listing also talks to the
 * network, loading the liked set if needed and then fetching metadata before it builds any item.
 * The liked state held in the plugin state decides both a track item's "liked" member and which
 * tracks a like or unlike has to change.
 */
#include "ondrel_spotify/src/library/Items.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "metadata.pb.h"
#include "ondrel_spotify/src/library/Collection.h"
#include "ondrel_spotify/src/library/Requests.h"
#include "ondrel_spotify/src/library/Uris.h"
#include "orvex/core/src/http/PercentEncoding.h"
#include "orvex/core/src/id/SpotifyId.h"

namespace ondrel_spotify {

namespace {

// The byte range of `text` without Unicode white space (the White_Space property) at its ends.
std::string_view trim_white_space(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t begin = 0;
    while (begin < length) {
        std::int32_t next = begin;
        UChar32 c;
        // `U8_NEXT` advances `next` past one code point and sets `c` negative for malformed UTF-8.
        // The loop then stops, so malformed bytes stay in the text.
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
        begin = next;
    }
    std::int32_t end = length;
    // Stops at `begin`, so text made only of white space, where `begin` already equals `length`,
    // gives an empty view.
    while (end > begin) {
        std::int32_t previous = end;
        UChar32 c;
        U8_PREV(bytes, begin, previous, c);
        if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

// Checks the length before the conversion and turns a conversion Error into no value, so one bad
// id costs its caller one entry and not the whole listing.
std::optional<std::string> id_uri(const char* prefix, const std::string& gid) {
    if (gid.size() != 16) return std::nullopt;
    try {
        const auto id = orvex::core::SpotifyId::from_raw(
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(gid.data()), gid.size()));
        return prefix + id.to_base62();
    } catch (const orvex::core::Error&) {
        return std::nullopt;
    }
}

template <class Artists>
std::string joined_names(const Artists& artists) {
    std::string out;
    for (int i = 0; i < artists.size(); ++i) {
        if (i > 0) out += ", ";
        out += artists.Get(i).name();
    }
    return out;
}

}  // namespace

std::string search_uri(const std::string& query) {
    // Trimming has to come before encoding, since encoded white space would no longer be
    // recognised. " jazz " and "jazz" give the same URI.
    return "spotify:search:" + orvex::core::percent_encode(trim_white_space(query), orvex::core::unreserved_marks, true);
}

std::optional<std::string> album_uri(const md::Album& album) {
    if (!album.has_gid()) return std::nullopt;
    return id_uri("spotify:album:", album.gid());
}

std::optional<std::string> track_uri(const md::Track& track) {
    if (!track.has_gid()) return std::nullopt;
    return id_uri("spotify:track:", track.gid());
}

// The 0 for a missing year also serves as a sort key, so callers can compare albums without a
// special case.
int album_year(const md::Album& album) {
    if (album.has_date() && album.date().has_year()) return album.date().year();
    return 0;
}

std::string album_artist_text(const md::Album& album) { return joined_names(album.artist()); }

nlohmann::json album_item(const std::string& uri, const md::Album& album) {
    std::int64_t count = 0;
    // Counts across all discs: two discs with 12 and 10 tracks give 22.
    for (const auto& disc : album.disc()) count += disc.track_size();
    nlohmann::json item = {{"id", uri}, {"title", album.name()}, {"kind", "list"}, {"artist", album_artist_text(album)},
                           {"count", count}};
    // A missing, zero or negative year leaves the member out, so the sort key 0 never shows up as
    // a year.
    if (album.has_date() && album.date().has_year() && album.date().year() > 0) item["year"] = album.date().year();
    return item;
}

nlohmann::json artist_item(const std::string& uri, const md::Artist& artist) {
    return {{"id", uri}, {"title", artist.name()}, {"kind", "folder"}};
}

std::optional<nlohmann::json> track_item(const PluginState& state, const std::map<std::string, md::Track>& tracks,
                                         const std::string& uri) {
    const auto found = tracks.find(uri);
    if (found == tracks.end()) return std::nullopt;
    const md::Track& track = found->second;
    // "album" is always present and is null for a track without an album, unlike "liked", which
    // may be missing altogether.
    nlohmann::json item = {{"id", uri},
                           {"title", track.name()},
                           {"kind", "track"},
                           {"artist", joined_names(track.artist())},
                           {"album", track.has_album() ? nlohmann::json(track.album().name()) : nlohmann::json(nullptr)},
                           {"number", track.number()},
                           {"duration_ms", track.duration()}};
    switch (state.liked_tracks.state(uri)) {
    case Liked::Yes: item["liked"] = true; break;
    case Liked::No: item["liked"] = false; break;
    case Liked::Unknown: break;
    }
    return item;
}

boost::asio::awaitable<nlohmann::json> track_items(orvex::core::Session session, PluginState& state,
                                                   std::vector<std::string> uris) {
    // Must run before the items are built, as they read the liked state. The refresh swallows its
    // own Error, so a failed load doesn't stop the listing, while a failed metadata fetch does.
    if (!state.liked_tracks.loaded()) co_await refresh_liked_tracks(session, state);
    const auto tracks = co_await fetch_metadata<md::Track>(session, uris, track_kind);
    nlohmann::json items = nlohmann::json::array();
    // Going through `uris` and not the map keeps the caller's order and repeats a track listed
    // twice.
    for (const auto& uri : uris) {
        if (auto item = track_item(state, tracks, uri)) items.push_back(std::move(*item));
    }
    co_return items;
}

std::vector<std::string> tracks_to_change(const PluginState& state, const std::vector<std::string>& ids, bool liked) {
    std::vector<std::string> out;
    const Liked wanted = liked ? Liked::Yes : Liked::No;
    for (const auto& id : ids) {
        if (!has_kind(id, "spotify:track:")) continue;
        // Unknown differs from both wanted values, so such tracks are kept. With `liked` true and
        // states Yes, No and Unknown, the last two are returned. An id given twice is returned
        // twice, because the state doesn't change here.
        if (state.liked_tracks.state(id) != wanted) out.push_back(id);
    }
    return out;
}

}  // namespace ondrel_spotify
