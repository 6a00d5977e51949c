/*
 * Turns the Provider enum into the text stored on a track, and reads and writes the marks kept in
 * the track's metadata map. Marks are plain strings, so flags become "true" or "false" and numbers
 * become decimals, written through one helper and read back by has_mark and index_mark. Delimiter
 * tracks are built from the same pieces.
 */
#include "orvex/connect/src/state/Provider.h"

#include <algorithm>
#include <charconv>

namespace orvex::connect {

using spotify::connectstate::ProvidedTrack;

std::string_view provider_text(Provider provider) noexcept {
    switch (provider) {
    case Provider::Context: return "context";
    case Provider::Queue: return "queue";
    case Provider::Autoplay: return "autoplay";
    case Provider::Unavailable: return "unavailable";
    }
    // Reached only by a value outside the enumerators, for example one made by a cast; such a
    // value counts as context.
    return "context";
}

void set_provider(ProvidedTrack& track, Provider provider) { track.set_provider(std::string(provider_text(provider))); }

bool is_provider(const ProvidedTrack& track, Provider provider) noexcept { return track.provider() == provider_text(provider); }

bool is_delimiter(const ProvidedTrack& track) noexcept { return track.uid().starts_with("delimiter"); }

void remove_queued(google::protobuf::RepeatedPtrField<ProvidedTrack>& tracks) {
    auto keep = std::remove_if(tracks.begin(), tracks.end(), [](const ProvidedTrack& t) { return is_queued(t); });
    tracks.erase(keep, tracks.end());
}

namespace {

// Overwrites an existing value for the key, so marking twice leaves the last value.
void put(ProvidedTrack& track, std::string_view key, std::string value) {
    (*track.mutable_metadata())[std::string(key)] = std::move(value);
}
std::string flag(bool value) { return value ? "true" : "false"; }

}  // namespace

void mark_queued(ProvidedTrack& track, bool value) { put(track, kIsQueued, flag(value)); }
void mark_hidden(ProvidedTrack& track, bool value) { put(track, kHidden, flag(value)); }
void mark_iteration(ProvidedTrack& track, std::int64_t value) { put(track, kIteration, std::to_string(value)); }
void mark_entity_uri(ProvidedTrack& track, const std::string& uri) { put(track, kEntityUri, uri); }
void mark_context_uri(ProvidedTrack& track, const std::string& uri) { put(track, kContextUri, uri); }
void mark_context_index(ProvidedTrack& track, std::uint64_t index) { put(track, kContextIndex, std::to_string(index)); }
void mark_autoplay(ProvidedTrack& track, bool value) { put(track, kIsAutoplay, flag(value)); }

bool has_mark(const ProvidedTrack& track, std::string_view key) {
    auto it = track.metadata().find(std::string(key));
    return it != track.metadata().end() && it->second == "true";
}

// from_chars takes no leading "+", so one is stripped first. The whole text must be digits that
// fit 64 bits: "+12" gives 12, while "+", "-1", "12a" and an overflowing number give nothing.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) noexcept {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::uint64_t> index_mark(const ProvidedTrack& track, std::string_view key) {
    auto it = track.metadata().find(std::string(key));
    if (it == track.metadata().end()) return std::nullopt;
    return parse_unsigned(it->second);
}

// Iteration 2 gives the uid "delimiter2". The provider is Context, so is_context_track is also
// true for a delimiter; code that treats the two differently has to test is_delimiter first.
ProvidedTrack make_delimiter_track(std::int64_t iteration) {
    ProvidedTrack track;
    track.set_uri("spotify:delimiter");
    track.set_uid("delimiter" + std::to_string(iteration));
    set_provider(track, Provider::Context);
    mark_hidden(track, true);
    mark_iteration(track, iteration);
    return track;
}

}  // namespace orvex::connect
