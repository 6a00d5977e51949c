// Where a track of the player state came from (its `provider` text) and the marks it carries in
// its metadata. Plain functions on the connect-state messages; called on the connect control task.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "connect.pb.h"

namespace orvex::connect {

enum class Provider { Context, Queue, Autoplay, Unavailable };

// "context", "queue", "autoplay", "unavailable".
std::string_view provider_text(Provider provider) noexcept;
void set_provider(spotify::connectstate::ProvidedTrack& track, Provider provider);
// Exactly the provider's text, byte for byte.
bool is_provider(const spotify::connectstate::ProvidedTrack& track, Provider provider) noexcept;
inline bool is_queued(const spotify::connectstate::ProvidedTrack& track) noexcept { return is_provider(track, Provider::Queue); }
inline bool is_context_track(const spotify::connectstate::ProvidedTrack& track) noexcept {
    return is_provider(track, Provider::Context);
}
inline bool is_autoplay_track(const spotify::connectstate::ProvidedTrack& track) noexcept {
    return is_provider(track, Provider::Autoplay);
}
inline bool is_unavailable(const spotify::connectstate::ProvidedTrack& track) noexcept {
    return is_provider(track, Provider::Unavailable);
}
// A delimiter's uid begins with "delimiter".
bool is_delimiter(const spotify::connectstate::ProvidedTrack& track) noexcept;

// Removes every queued track in place, keeping the others in order.
void remove_queued(google::protobuf::RepeatedPtrField<spotify::connectstate::ProvidedTrack>& tracks);

// Mark keys.
inline constexpr std::string_view kIsQueued = "is_queued";
inline constexpr std::string_view kHidden = "hidden";
inline constexpr std::string_view kIteration = "iteration";
inline constexpr std::string_view kEntityUri = "entity_uri";
inline constexpr std::string_view kContextUri = "context_uri";
inline constexpr std::string_view kContextIndex = "context_index";
inline constexpr std::string_view kIsAutoplay = "autoplay.is_autoplay";

void mark_queued(spotify::connectstate::ProvidedTrack& track, bool value);
void mark_hidden(spotify::connectstate::ProvidedTrack& track, bool value);
void mark_iteration(spotify::connectstate::ProvidedTrack& track, std::int64_t value);
void mark_entity_uri(spotify::connectstate::ProvidedTrack& track, const std::string& uri);
void mark_context_uri(spotify::connectstate::ProvidedTrack& track, const std::string& uri);
void mark_context_index(spotify::connectstate::ProvidedTrack& track, std::uint64_t index);
void mark_autoplay(spotify::connectstate::ProvidedTrack& track, bool value);

// True only when the key holds exactly "true".
bool has_mark(const spotify::connectstate::ProvidedTrack& track, std::string_view key);
// The key's value as an unsigned decimal (one leading "+" allowed); nothing otherwise.
std::optional<std::uint64_t> index_mark(const spotify::connectstate::ProvidedTrack& track, std::string_view key);
// The same rule on a plain text.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) noexcept;

// The delimiter that ends pass `iteration` through a context.
spotify::connectstate::ProvidedTrack make_delimiter_track(std::int64_t iteration);

}  // namespace orvex::connect
