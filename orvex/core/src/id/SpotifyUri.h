// The typed catalogue URI: "spotify:track:<id>" and its siblings, user playlists, local files and
// kinds this package does not know.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "orvex/core/src/id/SpotifyId.h"

namespace orvex::protocol::metadata {
class Album;
class Artist;
class Episode;
class Track;
class ArtistWithRole;
}  // namespace orvex::protocol::metadata

namespace orvex::core {

class SpotifyUriError final : public ErrorSource {
public:
    enum class Case { InvalidFormat, InvalidRoot };
    explicit SpotifyUriError(Case c) : case_(c) {}
    Case error_case() const noexcept { return case_; }
    ErrorKind error_kind() const noexcept { return ErrorKind::InvalidArgument; }
    std::string display() const override;
    std::string debug() const override;

private:
    Case case_;
};

class SpotifyUri {
public:
    struct Album { SpotifyId id; friend bool operator==(const Album&, const Album&) = default; };
    struct Artist { SpotifyId id; friend bool operator==(const Artist&, const Artist&) = default; };
    struct Episode { SpotifyId id; friend bool operator==(const Episode&, const Episode&) = default; };
    struct Playlist {
        std::optional<std::string> user;
        SpotifyId id;
        friend bool operator==(const Playlist&, const Playlist&) = default;
    };
    struct Show { SpotifyId id; friend bool operator==(const Show&, const Show&) = default; };
    struct Track { SpotifyId id; friend bool operator==(const Track&, const Track&) = default; };
    struct Local {
        std::string artist;
        std::string album;
        std::string title;
        std::chrono::seconds duration{0};
        friend bool operator==(const Local&, const Local&) = default;
    };
    struct Unknown {
        std::string kind;
        std::string id;
        friend bool operator==(const Unknown&, const Unknown&) = default;
    };
    using Value = std::variant<Album, Artist, Episode, Playlist, Show, Track, Local, Unknown>;

    // Every kind is a SpotifyUri.
    template <class Kind>
        requires(!std::is_same_v<std::decay_t<Kind>, SpotifyUri> && std::is_constructible_v<Value, Kind>)
    SpotifyUri(Kind kind) : value_(std::forward<Kind>(kind)) {}  // NOLINT

    // Throws Error(InvalidArgument) with a SpotifyUriError, or the SpotifyIdError of a bad id.
    static SpotifyUri from_uri(std::string_view text);
    // From a catalogue record's gid (16 bytes); else Error(InvalidArgument, SpotifyIdError::InvalidId).
    static SpotifyUri try_from(const protocol::metadata::Album& record);
    static SpotifyUri try_from(const protocol::metadata::Artist& record);
    static SpotifyUri try_from(const protocol::metadata::Episode& record);
    static SpotifyUri try_from(const protocol::metadata::Track& record);
    static SpotifyUri try_from(const protocol::metadata::ArtistWithRole& record);

    std::string to_uri() const;
    // SpotifyUri("spotify:track:...")
    std::string debug() const;
    // "album", ..., "local", "unknown"
    std::string_view kind_text() const noexcept;
    const Value& value() const noexcept { return value_; }

    friend bool operator==(const SpotifyUri&, const SpotifyUri&) = default;

private:
    Value value_;
};

// The id of an album, artist, episode, playlist, show or track URI; local and unknown URIs throw
// Error(InvalidArgument, SpotifyIdError::InvalidFormat).
SpotifyId spotify_id_from(const SpotifyUri& uri);

}  // namespace orvex::core

template <>
struct std::hash<orvex::core::SpotifyUri> {
    std::size_t operator()(const orvex::core::SpotifyUri& uri) const noexcept;
};
