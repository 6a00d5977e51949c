/*
 * Turns catalogue URI text into one typed alternative and back. from_uri cuts the text at its
 * colons and reads the pieces left to right through a single cursor, so the order of its next()
 * calls is the grammar. to_uri writes the text from the stored alternative, taking the kind word
 * from kind_text and the id from spotify_id_from. debug and the hash are built on to_uri, so a
 * change to that text reaches both.
 */
#include "orvex/core/src/id/SpotifyUri.h"

#include <charconv>
#include <functional>
#include <vector>

namespace orvex::core {
namespace {

// Must not return: from_uri dereferences its optionals right after the checks that call this.
[[noreturn]] void throw_uri(SpotifyUriError::Case c) { throw Error(SpotifyUriError(c)); }

// Empty pieces are kept: "a::b" gives "a", "" and "b", and empty text gives one empty piece, so
// the result has at least one element. The pieces are views into `text` and last no longer than
// its characters.
std::vector<std::string_view> split(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        auto colon = text.find(':', start);
        pieces.push_back(text.substr(start, colon == std::string_view::npos ? text.npos : colon - start));
        if (colon == std::string_view::npos) return pieces;
        start = colon + 1;
    }
}

// Whole decimal seconds; an optional leading "+" and nothing else besides digits.
bool parse_seconds(std::string_view text, std::uint64_t& out) {
    // from_chars does not accept a "+", so one is stripped here; "++5" still fails.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    // Both tests are needed. `ec` catches missing digits, a minus sign and a value past 64 bits;
    // `end` catches a tail as in "12x", where `out` has already been set to 12.
    return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::string SpotifyUriError::display() const {
    return case_ == Case::InvalidFormat ? "not a valid Spotify URI" : "URI does not belong to Spotify";
}

std::string SpotifyUriError::debug() const {
    return case_ == Case::InvalidFormat ? "InvalidFormat" : "InvalidRoot";
}

SpotifyUri SpotifyUri::from_uri(std::string_view text) {
    auto pieces = split(text);
    std::size_t at = 0;
    auto next = [&]() -> std::optional<std::string_view> {
        if (at >= pieces.size()) return std::nullopt;
        return pieces[at++];
    };
    // split yields at least one piece, so empty text ends here as InvalidRoot, not InvalidFormat.
    if (next() != std::optional<std::string_view>("spotify")) throw_uri(SpotifyUriError::Case::InvalidRoot);
    auto kind = next();
    if (!kind) throw_uri(SpotifyUriError::Case::InvalidFormat);
    std::optional<std::string> user;
    if (*kind == "user") {
        // In "spotify:user:NAME:playlist:ID" the name is taken and `kind` moves on to "playlist",
        // so the item read below is ID.
        auto name = next();
        kind = next();
        if (!name || !kind) throw_uri(SpotifyUriError::Case::InvalidFormat);
        user = std::string(*name);
    }
    auto item = next();
    if (!item) throw_uri(SpotifyUriError::Case::InvalidFormat);

    if (*kind == "album") return Album{SpotifyId::from_base62(*item)};
    if (*kind == "artist") return Artist{SpotifyId::from_base62(*item)};
    if (*kind == "episode") return Episode{SpotifyId::from_base62(*item)};
    if (*kind == "playlist") return Playlist{std::move(user), SpotifyId::from_base62(*item)};
    if (*kind == "show") return Show{SpotifyId::from_base62(*item)};
    if (*kind == "track") return Track{SpotifyId::from_base62(*item)};
    if (*kind == "local") {
        // `item` is the artist here: "spotify:local:A:B:C:125" gives artist A, album B, title C
        // and 125 seconds.
        auto album = next();
        auto title = next();
        auto duration = next();
        std::uint64_t seconds = 0;
        if (!album || !title || !duration || !parse_seconds(*duration, seconds))
            throw_uri(SpotifyUriError::Case::InvalidFormat);
        return Local{std::string(*item), std::string(*album), std::string(*title),
                     std::chrono::seconds(static_cast<std::chrono::seconds::rep>(seconds))};
    }
    return Unknown{std::string(*kind), std::string(*item)};
}

std::string_view SpotifyUri::kind_text() const noexcept {
    // Indexed by the variant's position, so this order must match the alternatives of Value:
    // Playlist is 3, Unknown is 7.
    static constexpr std::string_view texts[] = {"album", "artist", "episode", "playlist",
                                                 "show",  "track",  "local",   "unknown"};
    return texts[value_.index()];
}

std::string SpotifyUri::to_uri() const {
    std::string uri = "spotify:";
    if (auto* p = std::get_if<Playlist>(&value_); p && p->user)
        return uri + "user:" + *p->user + ":playlist:" + p->id.to_base62();
    uri += kind_text();
    uri += ':';
    if (auto* l = std::get_if<Local>(&value_))
        return uri + l->artist + ":" + l->album + ":" + l->title + ":" +
               std::to_string(static_cast<std::uint64_t>(l->duration.count()));
    if (auto* u = std::get_if<Unknown>(&value_)) return uri + u->id;
    // Local and Unknown have returned above, so the throwing branch of spotify_id_from is not
    // reached from here.
    return uri + spotify_id_from(*this).to_base62();
}

std::string SpotifyUri::debug() const { return "SpotifyUri(" + debug_quote(to_uri()) + ")"; }

SpotifyId spotify_id_from(const SpotifyUri& uri) {
    return std::visit(
        [](const auto& v) -> SpotifyId {
            using T = std::decay_t<decltype(v)>;
            // Chosen at compile time, because Local has no id member and `return v.id` would not
            // compile for it.
            if constexpr (std::is_same_v<T, SpotifyUri::Local> || std::is_same_v<T, SpotifyUri::Unknown>)
                throw Error(SpotifyIdError(SpotifyIdError::Case::InvalidFormat));
            else
                return v.id;
        },
        uri.value());
}

}  // namespace orvex::core

// to_uri writes "unknown" in place of the kind, so kinds "a" and "b" with id "x" share the text
// "spotify:unknown:x"; mixing in the kind lets their hashes differ.
std::size_t std::hash<orvex::core::SpotifyUri>::operator()(const orvex::core::SpotifyUri& uri) const noexcept {
    // Equal values have equal texts; an unknown kind's own text is mixed in as well.
    std::size_t h = std::hash<std::string>()(uri.to_uri());
    if (auto* u = std::get_if<orvex::core::SpotifyUri::Unknown>(&uri.value()))
        h ^= std::hash<std::string>()(u->kind) * 31;
    return h;
}
