/*
 * Builds three browse listings as JSON arrays. Each first gathers URIs, then fetches their
 * metadata as a map keyed by URI, and walks the URI list again so that order comes from the list
 * and URIs without metadata drop out. Sorting works on small records that point into the fetched
 * maps, which stay alive as coroutine locals until the items are built. The artist page also
 * collects track URIs from its releases and stores them in the shared plugin state just before it
 * returns.
 */
#include "ondrel_spotify/src/library/Catalogue.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "metadata.pb.h"
#include "ondrel_spotify/src/library/Collection.h"
#include "ondrel_spotify/src/library/Items.h"
#include "ondrel_spotify/src/library/Requests.h"
#include "ondrel_spotify/src/library/Uris.h"

namespace ondrel_spotify {

namespace {

// Releases of one kind per artist page.
constexpr std::size_t releases_per_kind = 100;

// A URI with a pointer into the fetched album map; the map must outlive the pair and must not lose
// that entry.
struct AlbumPair {
    std::string uri;
    const md::Album* album;
};

// Keeps the order of `uris`, which the map's key order would lose. A URI listed twice gives two
// pairs, and one without metadata gives none.
std::vector<AlbumPair> pairs_found(const std::vector<std::string>& uris, const std::map<std::string, md::Album>& albums) {
    std::vector<AlbumPair> out;
    for (const auto& uri : uris) {
        const auto found = albums.find(uri);
        if (found != albums.end()) out.push_back({uri, &found->second});
    }
    return out;
}

// Releases of the same year keep their incoming order. An album without a year counts as 0 and so
// lands after the dated ones.
void newest_first(std::vector<AlbumPair>& pairs) {
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const AlbumPair& a, const AlbumPair& b) { return album_year(*a.album) > album_year(*b.album); });
}

}  // namespace

std::string lower_case(const std::string& text) {
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    // The root locale keeps the sort keys independent of the machine's language; under Turkish
    // rules, for instance, "I" would become a dotless "ı".
    unicode.toLower(icu::Locale::getRoot());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

boost::asio::awaitable<nlohmann::json> list_albums(orvex::core::Session session) {
    const CollectionUris saved = co_await collection_uris(session, "collection");
    std::vector<std::string> uris;
    for (const auto& uri : saved.uris) {
        if (has_kind(uri, "spotify:album:")) uris.push_back(uri);
    }
    const auto albums = co_await fetch_metadata<md::Album>(session, uris, album_kind);
    // The keys are computed once per album here, so the comparisons don't repeat the Unicode
    // mapping.
    struct Keyed {
        std::string artist;
        int year;
        AlbumPair pair;
    };
    std::vector<Keyed> keyed;
    for (auto& pair : pairs_found(uris, albums))
        keyed.push_back({lower_case(album_artist_text(*pair.album)), album_year(*pair.album), pair});
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.artist != b.artist) return a.artist < b.artist;  // std::string compares as unsigned bytes
        // Oldest first within an artist, the reverse of the artist page: years 2001, 0 and 1995
        // come out as 0, 1995, 2001.
        return a.year < b.year;
    });
    nlohmann::json items = nlohmann::json::array();
    for (const auto& k : keyed) items.push_back(album_item(k.pair.uri, *k.pair.album));
    co_return items;
}

boost::asio::awaitable<nlohmann::json> list_artists(orvex::core::Session session) {
    const CollectionUris followed = co_await collection_uris(session, "artist");
    const auto artists = co_await fetch_metadata<md::Artist>(session, followed.uris, artist_kind);
    struct Keyed {
        std::string name;
        // Both pointers refer to locals of this coroutine, `followed.uris` and `artists`, which
        // are not changed after this point.
        const std::string* uri;
        const md::Artist* artist;
    };
    std::vector<Keyed> keyed;
    for (const auto& uri : followed.uris) {
        const auto found = artists.find(uri);
        if (found != artists.end()) keyed.push_back({lower_case(found->second.name()), &uri, &found->second});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return a.name < b.name; });
    nlohmann::json items = nlohmann::json::array();
    for (const auto& k : keyed) items.push_back(artist_item(*k.uri, *k.artist));
    co_return items;
}

boost::asio::awaitable<nlohmann::json> list_artist_page(orvex::core::Session session, PluginState& state, std::string uri) {
    const auto artists = co_await fetch_metadata<md::Artist>(session, std::vector<std::string>(1, uri), artist_kind);
    const auto found = artists.find(uri);
    if (found == artists.end()) throw orvex::core::Error::not_found("Spotify doesn't know this artist");
    const md::Artist& artist = found->second;

    // The slots follow the order of `groups`: albums, singles, compilations. The page and the
    // choice of playable tracks both rely on that order.
    std::vector<std::vector<std::string>> kinds(3);
    const std::vector<const google::protobuf::RepeatedPtrField<md::AlbumGroup>*> groups = {
        &artist.album_group(), &artist.single_group(), &artist.compilation_group()};
    for (std::size_t k = 0; k < kinds.size(); ++k) {
        for (const auto& group : *groups[k]) {
            // The cap counts URIs already kept, so groups without an album or a usable id don't
            // use it up. Only the first album of a group is taken.
            if (kinds[k].size() >= releases_per_kind) break;
            if (group.album_size() == 0) continue;
            if (auto album = album_uri(group.album(0))) kinds[k].push_back(std::move(*album));
        }
    }
    // One fetch covers all three kinds, at most 300 URIs.
    std::vector<std::string> all;
    for (const auto& list : kinds) all.insert(all.end(), list.begin(), list.end());
    const auto albums = co_await fetch_metadata<md::Album>(session, all, album_kind);

    nlohmann::json items = nlohmann::json::array();
    std::vector<std::string> tracks;
    bool tracks_chosen = false;
    for (const auto& list : kinds) {
        auto pairs = pairs_found(list, albums);
        newest_first(pairs);
        for (const auto& pair : pairs) items.push_back(album_item(pair.uri, *pair.album));
        // The playable list comes from the first kind that names any release, found or not.
        if (!tracks_chosen && !list.empty()) {
            // Set even if none of the named releases had metadata, so a later kind never fills in.
            // With no albums and three singles, the tracks come from the singles, newest release
            // first.
            tracks_chosen = true;
            for (const auto& pair : pairs) {
                for (const auto& disc : pair.album->disc()) {
                    for (const auto& track : disc.track()) {
                        if (auto track_text = track_uri(track)) tracks.push_back(std::move(*track_text));
                    }
                }
            }
        }
    }
    // Reached only after both fetches succeeded; a thrown Error leaves the state untouched. The
    // list is stored even when it is empty.
    remember_context_tracks(state, uri, std::move(tracks), 0);
    co_return items;
}

}  // namespace ondrel_spotify
