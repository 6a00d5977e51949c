/*
 * Converts the start track and the option overrides of a play request, treating an empty URI or
 * uid as absent so that the next candidate gets its turn.
 */
#include "orvex/connect/src/model/Model.h"

namespace orvex::connect {

std::optional<PlayingTrack> PlayingTrack::try_from(core::SkipTo skip_to) {
    if (skip_to.track_uri && !skip_to.track_uri->empty()) return PlayingTrack{Uri{std::move(*skip_to.track_uri)}};
    if (skip_to.track_uid && !skip_to.track_uid->empty()) return PlayingTrack{Uid{std::move(*skip_to.track_uid)}};
    // Presence decides here, not the value, so index 0 is a valid start.
    if (skip_to.track_index) return PlayingTrack{Index{*skip_to.track_index}};
    return std::nullopt;
}

Options Options::from(const spotify::player::proto::ContextPlayerOptionOverrides& overrides) {
    return {overrides.has_shuffling_context() && overrides.shuffling_context(),
            overrides.has_repeating_context() && overrides.repeating_context(),
            overrides.has_repeating_track() && overrides.repeating_track()};
}

}  // namespace orvex::connect
