// Shuffle and repeat options, the seeded shuffle that a transfer can reproduce, and the
// restrictions that tell controllers what they may do now.
#include "orvex/connect/src/state/ConnectState.h"

namespace orvex::connect {

using spotify::connectstate::ProvidedTrack;

namespace {

// Every number from kSeedLow up to just below kSeedHigh has twelve decimal digits.
constexpr std::uint64_t kSeedLow = 100'000'000'000ULL;
constexpr std::uint64_t kSeedHigh = 1'000'000'000'000ULL;

// Leaves the list with exactly one reason, or empty when reason is null. An empty list means the
// action is allowed, which is how check_shuffle_allowed reads it.
void set_reasons(google::protobuf::RepeatedPtrField<std::string>* list, const char* reason) {
    list->Clear();
    if (reason) list->Add(reason);
}

}  // namespace

spotify::connectstate::ContextPlayerOptions& ConnectState::ensure_player_options() {
    return *player_mut().mutable_options();
}

void ConnectState::set_shuffle(bool on) { ensure_player_options().set_shuffling_context(on); }
void ConnectState::set_repeat_context(bool on) { ensure_player_options().set_repeating_context(on); }
void ConnectState::set_repeat_track(bool on) { ensure_player_options().set_repeating_track(on); }
bool ConnectState::repeat_track() const { return player().options().repeating_track(); }

void ConnectState::reset_options() {
    set_shuffle(false);
    set_repeat_context(false);
    set_repeat_track(false);
}

// Turning shuffle off restores the original order and then looks for the current track in it. The
// context index mark is preferred because it tells apart two entries with the same URI: a track
// marked 7 resumes at position 7. Without a mark the first entry with the same URI is taken, and
// no match throws.
void ConnectState::handle_shuffle(bool on) {
    set_shuffle(on);
    if (on) {
        shuffle_new();
        return;
    }
    reset_context(ContextReset::rewind_index());
    if (!player().has_track()) return;
    const ProvidedTrack& current = player().track();
    if (auto index = index_mark(current, kContextIndex)) {
        reset_playback_to_position(static_cast<std::size_t>(*index));
        return;
    }
    const LoadedContext& ctx = get_context(ContextKind::Default);
    const auto& items = ctx.tracks.items;
    for (std::size_t p = 0; p < items.size(); ++p) {
        if (items[p].uri() == current.uri()) {
            reset_playback_to_position(p);
            return;
        }
    }
    throw core::Error(StateError::can_not_find_track_in_context(std::nullopt, items.size()));
}

// Turning repeat on moves filling back from autoplay to the default context, since a repeating
// context does not run out. The next tracks are then rebuilt around the current one. The search
// goes by URI because the order is not restored here, and in a shuffled list the index mark no
// longer equals the position.
void ConnectState::handle_set_repeat_context(bool on) {
    set_repeat_context(on);
    if (on && fill_up_context == ContextKind::Autoplay) fill_up_context = ContextKind::Default;
    const LoadedContext& ctx = get_context(ContextKind::Default);
    const std::string uri = player().track().uri();
    const auto& items = ctx.tracks.items;
    for (std::size_t p = 0; p < items.size(); ++p) {
        if (items[p].uri() == uri) {
            reset_playback_to_position(p);
            return;
        }
    }
    throw core::Error(StateError::can_not_find_track_in_context(std::nullopt, items.size()));
}

namespace {

void check_shuffle_allowed(const spotify::connectstate::PlayerState& player) {
    const auto& reasons = player.restrictions().disallow_toggling_shuffle_reasons();
    if (!reasons.empty()) throw core::Error(StateError::currently_disallowed("shuffle", reasons.Get(0)));
}

}  // namespace

void ConnectState::shuffle_new() {
    check_shuffle_allowed(player());
    const std::uint64_t seed = random_->uniform(kSeedLow, kSeedHigh);
    reshuffle_with_seed(seed, player().has_track() ? player().track().uri() : std::string());
}

void ConnectState::shuffle_restore(const std::string& initial_track_uri, std::uint64_t seed) {
    check_shuffle_allowed(player());
    reshuffle_with_seed(seed, initial_track_uri);
}

// reset_context must come first: it restores the original order, so a seed is applied to the same
// starting list each time, and it erases the two metadata keys that are written below. The keys
// record what shuffle_restore needs to repeat the order.
void ConnectState::reshuffle_with_seed(std::uint64_t seed, const std::string& initial_uri) {
    clear_prev_track();
    clear_next_tracks();
    reset_context(ContextReset::rewind_index());
    LoadedContext& ctx = require_context(ContextKind::Default);
    ctx.tracks.shuffle_seeded(seed, [&](const ProvidedTrack& t) { return t.uri() == initial_uri; });
    ctx.metadata["initial_track"] = initial_uri;
    ctx.metadata["shuffle_seed"] = std::to_string(seed);
    fill_up_next_tracks();
}

// Recomputes the reasons from the player state, so it has to run again after playback, the
// previous tracks or the current track change. When the state is neither playing nor paused as
// defined here, the pause and resume reasons are left as they were.
void ConnectState::update_restrictions() {
    auto& p = player_mut();
    const bool playing = p.is_playing() && !p.is_paused();
    // Paused also requires is_playing and is_buffering; is_paused alone is not enough.
    const bool paused = p.is_playing() && p.is_paused() && p.is_buffering();
    if (p.has_restrictions()) {
        auto* r = p.mutable_restrictions();
        if (playing) {
            r->clear_disallow_pausing_reasons();
            set_reasons(r->mutable_disallow_resuming_reasons(), "not_paused");
        }
        if (paused) {
            r->clear_disallow_resuming_reasons();
            set_reasons(r->mutable_disallow_pausing_reasons(), "not_playing");
        }
    } else {
        p.mutable_restrictions();
    }
    auto* r = p.mutable_restrictions();
    const char* no_prev = p.prev_tracks().empty() ? "no previous tracks" : nullptr;
    set_reasons(r->mutable_disallow_peeking_prev_reasons(), no_prev);
    set_reasons(r->mutable_disallow_skipping_prev_reasons(), no_prev);
    // Null clears the three lists below, so shuffle and repeat become available again once the
    // current track is no longer from autoplay.
    const char* autoplay = is_autoplay_track(p.track()) ? "autoplay" : nullptr;
    set_reasons(r->mutable_disallow_toggling_shuffle_reasons(), autoplay);
    set_reasons(r->mutable_disallow_toggling_repeat_context_reasons(), autoplay);
    set_reasons(r->mutable_disallow_toggling_repeat_track_reasons(), autoplay);
}

// Assigning empty messages keeps both fields present, so has_restrictions stays true and
// update_restrictions takes its first branch next time.
void ConnectState::clear_restrictions() {
    auto& p = player_mut();
    *p.mutable_restrictions() = spotify::connectstate::Restrictions();
    *p.mutable_context_restrictions() = spotify::connectstate::Restrictions();
}

}  // namespace orvex::connect
