// The current, previous and next tracks: fill-up from the contexts with delimiters, the user's
// queue in front of the context tracks, skipping forward and backward.
#include <algorithm>

#include "orvex/connect/src/state/ConnectState.h"
#include "orvex/connect/src/state/Pages.h"
#include "orvex/core/src/config/Log.h"

namespace orvex::connect {

using spotify::connectstate::ProvidedTrack;
using Tracks = google::protobuf::RepeatedPtrField<ProvidedTrack>;

namespace {

auto tracks_log() { return core::logger("orvex_connect::state::tracks"); }

// Appends, then swaps the new track down to its place: X at 1 in [A, B, C] goes through [A, B, X,
// C] to [A, X, B, C]. The order of the others is kept. The index must lie between 0 and the old
// size.
void insert_at(Tracks& tracks, int index, ProvidedTrack track) {
    *tracks.Add() = std::move(track);
    for (int i = tracks.size() - 1; i > index; --i) tracks.SwapElements(i, i - 1);
}

// The list must not be empty.
ProvidedTrack take_front(Tracks& tracks) {
    ProvidedTrack front = std::move(*tracks.Mutable(0));
    tracks.DeleteSubrange(0, 1);
    return front;
}

// Counts only the unbroken run of queued tracks at the front; a queued track behind a context
// track is not counted.
int leading_queued(const Tracks& tracks) {
    int n = 0;
    while (n < tracks.size() && is_queued(tracks.Get(n))) ++n;
    return n;
}

}  // namespace

// At the limit the oldest entry, at the front, makes room, so the newest track is always last.
void ConnectState::push_prev_track(ProvidedTrack track) {
    auto* prev = player_mut().mutable_prev_tracks();
    if (prev->size() >= kMaxPrevTracks) prev->DeleteSubrange(0, 1);
    *prev->Add() = std::move(track);
}

void ConnectState::clear_index() { player_mut().clear_index(); }

void ConnectState::set_index_track(std::uint32_t track) { player_mut().mutable_index()->set_track(track); }

void ConnectState::set_track(ProvidedTrack track) { *player_mut().mutable_track() = std::move(track); }

// Tells whether the track is the active context's "initial_track". With an iteration given this
// holds only for pass 0, so on a repeat the track is played at its normal place; without one the
// pass does not matter.
bool ConnectState::is_skip_track(const ProvidedTrack& track, std::optional<std::uint32_t> iteration) const {
    const LoadedContext* ctx = context_of(active_context);
    if (!ctx || ctx->metadata.empty()) return false;
    auto it = ctx->metadata.find("initial_track");
    return it != ctx->metadata.end() && it->second == track.uri() && (!iteration || *iteration == 0);
}

// Tops up next tracks from the position saved in the fill-up context until the list is full or the
// contexts run out. Each round either advances the position, adds a delimiter or stops, so even an
// empty repeating context ends the loop: it fills the list with delimiters.
void ConnectState::fill_up_next_tracks() {
    const LoadedContext& start = require_context(fill_up_context);
    std::uint32_t i = start.index.track();
    std::uint32_t iteration = start.index.page();
    auto* next = player_mut().mutable_next_tracks();
    while (next->size() < kMaxNextTracks) {
        // Looked up anew each round, because the fill-up context can change inside the loop.
        LoadedContext* ctx = context_of(fill_up_context);
        if (!ctx) throw core::Error(StateError::no_context(fill_up_context));
        if (i < ctx->tracks.items.size()) {
            const ProvidedTrack& track = ctx->tracks.items[i];
            if (is_unavailable(track) || is_skip_track(track, iteration)) {
                tracks_log()->debug("skipped track {} during fillup as it's unavailable or should be skipped", track.uri());
            } else {
                *next->Add() = track;
            }
            ++i;
        } else if (player().options().repeating_context()) {
            *next->Add() = make_delimiter_track(iteration);
            ++iteration;
            i = 0;
        } else if (fill_up_context == ContextKind::Default && autoplay_context) {
            // The default context's position is saved here because the write after the loop
            // reaches only the context that is current by then.
            ctx->index.set_track(i);
            fill_up_context = ContextKind::Autoplay;
            *next->Add() = make_delimiter_track(iteration);
            // Autoplay goes on from its own saved position, not from the start.
            i = autoplay_context->index.track();
        } else {
            break;
        }
    }
    tracks_log()->debug("finished filling up next_tracks ({})", next->size());
    // The next fill-up starts here, so tracks already handed out are not added twice.
    require_context(fill_up_context).index.set_track(i);
    update_queue_revision();
}

// Moves to the next playable track and returns its context index, or 0 when none is set.
// Delimiters passed on the way go to the previous tracks; unavailable tracks are dropped. When
// nothing is left the result is empty, and the old current track has already been taken out of the
// player.
std::optional<std::uint32_t> ConnectState::next_track() {
    // Skipping forward ends the repeat of a single track.
    if (player().options().repeating_track()) ensure_player_options().set_repeating_track(false);
    auto& p = player_mut();
    if (p.has_track()) {
        ProvidedTrack current = std::move(*p.mutable_track());
        p.clear_track();
        // A finished queue track is not remembered, so going back never returns to it.
        if (is_context_track(current) || is_autoplay_track(current)) push_prev_track(std::move(current));
    }
    for (;;) {
        auto* next = player_mut().mutable_next_tracks();
        if (next->empty()) return std::nullopt;
        ProvidedTrack track = take_front(*next);
        // Has to come before the provider checks below, since a delimiter carries the context
        // provider.
        if (is_delimiter(track)) {
            push_prev_track(std::move(track));
            continue;
        }
        if (is_unavailable(track)) continue;
        // A slot has just come free, so the list is filled again before the new track is set.
        fill_up_next_tracks();
        if (is_autoplay_track(track)) {
            set_active_context(ContextKind::Autoplay);
            clear_index();
        } else if (is_queued(track)) {
            clear_index();
        } else if (auto index = index_mark(track, kContextIndex)) {
            // The position comes from the track's own mark instead of adding one, so it stays
            // right when unavailable tracks were left out in between.
            set_index_track(static_cast<std::uint32_t>(*index));
        } else {
            tracks_log()->error("the given context track had no set context_index");
            clear_index();
        }
        set_track(std::move(track));
        update_restrictions();
        return player().has_index() ? player().index().track() : 0;
    }
}

// Steps back by moving tracks the other way: with previous [A], current B and next [C], the result
// is current A and next [B, C]. A current queue track is dropped. With no previous track the
// result is empty, and the former current track now heads the next tracks.
std::optional<ProvidedTrack> ConnectState::prev_track() {
    auto& p = player_mut();
    auto* next = p.mutable_next_tracks();
    if (p.has_track()) {
        ProvidedTrack current = std::move(*p.mutable_track());
        p.clear_track();
        if (is_context_track(current) || is_autoplay_track(current)) insert_at(*next, 0, std::move(current));
    }
    auto* prev = p.mutable_prev_tracks();
    // A delimiter at the end marks the border of a pass; it returns to the next tracks so that the
    // border is met again going forward.
    if (!prev->empty() && is_delimiter(prev->Get(prev->size() - 1))) {
        ProvidedTrack delimiter = std::move(*prev->Mutable(prev->size() - 1));
        prev->RemoveLast();
        if (next->size() >= kMaxNextTracks) next->RemoveLast();
        insert_at(*next, 0, std::move(delimiter));
    }
    while (next->size() > kMaxNextTracks) next->RemoveLast();
    if (prev->empty()) return std::nullopt;
    ProvidedTrack track = std::move(*prev->Mutable(prev->size() - 1));
    prev->RemoveLast();
    // Going back over the border from autoplay to a context track makes the default context active
    // again.
    if (active_context == ContextKind::Autoplay && is_context_track(track)) set_active_context(ContextKind::Default);
    fill_up_next_tracks();
    // Copied, not moved, because the track is also the return value.
    set_track(track);
    if (player().index().track() > 0) {
        set_index_track(player().index().track() - 1);
    } else {
        tracks_log()->debug("prev: trying to skip into negative, index update skipped");
    }
    update_restrictions();
    return track;
}

// The index counts in the active context. It is checked before anything changes, so a bad index
// throws and leaves the player as it was.
void ConnectState::set_current_track(std::size_t index) {
    const LoadedContext& ctx = require_context(active_context);
    const std::size_t count = ctx.tracks.items.size();
    if (index >= count) throw core::Error(StateError::can_not_find_track_in_context(index, count));
    const ProvidedTrack& track = ctx.tracks.items[index];
    tracks_log()->debug("set track to: {} at {} of {} tracks", track.uri(), index, count);
    set_track(track);
    set_index_track(static_cast<std::uint32_t>(index));
}

void ConnectState::set_current_track_random() {
    const LoadedContext& ctx = require_context(active_context);
    const std::size_t count = ctx.tracks.items.size();
    // Tracks that fail conversion are left out, so a stored context can still be empty.
    if (count == 0) throw core::Error(StateError::can_not_find_track_in_context(std::nullopt, 0));
    // The upper bound is exclusive, so 5 tracks give an index from 0 to 4; the check above keeps
    // the range from being empty.
    set_current_track(static_cast<std::size_t>(random_->uniform(0, count)));
}

// Rebuilds both lists around position n of the active context, or 0 without an index. For n = 3
// the index becomes 3, the previous tracks end with the one at 2 and the fill-up starts at 4.
// Queued tracks at the front of the next tracks survive.
void ConnectState::reset_playback_to_position(std::optional<std::size_t> index) {
    const std::size_t n = index.value_or(0);
    tracks_log()->debug("reset_playback with active ctx <{}> fill_up ctx <{}>", display(active_context), display(fill_up_context));
    set_index_track(static_cast<std::uint32_t>(n));
    LoadedContext& ctx = require_context(active_context);
    ctx.index.set_track(static_cast<std::uint32_t>(n + 1));
    fill_up_context = active_context;
    const ProvidedTrack current = player().has_track() ? player().track() : ProvidedTrack();
    // A queued track or the context's initial track stays current; otherwise the track at n
    // replaces it.
    if (!is_queued(current) && !is_skip_track(current, std::nullopt)) set_current_track(n);
    clear_prev_track();
    if (n > 0) {
        for (auto& track : previous_track_window(require_context(active_context).tracks.items, n, kMaxPrevTracks))
            *player_mut().add_prev_tracks() = std::move(track);
        tracks_log()->debug("has {} prev tracks", player().prev_tracks_size());
    }
    // The old context tracks must go before the fill-up, which only appends and would otherwise
    // put the new ones behind them.
    clear_next_tracks();
    fill_up_next_tracks();
    update_restrictions();
}

// Places the track behind those already queued and before the context tracks: [q0, A, B] becomes
// [q0, q1, A, B]. The running counter gives each entry its own uid, even when the same track is
// queued twice. If the list grows too long, its tail is cut. Callers adding several tracks can
// pass false and renew the revision once.
void ConnectState::add_to_queue(ProvidedTrack track, bool update_revision) {
    track.set_uid("q" + std::to_string(queue_count++));
    set_provider(track, Provider::Queue);
    if (!has_mark(track, kIsQueued)) mark_queued(track, true);
    auto* next = player_mut().mutable_next_tracks();
    insert_at(*next, leading_queued(*next), std::move(track));
    while (next->size() > kMaxNextTracks) next->RemoveLast();
    if (update_revision) update_queue_revision();
    update_restrictions();
}

// Replaces the whole list. The is_queued mark, not the incoming provider, decides what counts as
// queued, and those tracks get fresh uids. A track without a uri takes the current track's. The
// revision is left to the caller.
void ConnectState::set_next_tracks(std::vector<ProvidedTrack> tracks) {
    const std::string current_uri = player().track().uri();
    auto* next = player_mut().mutable_next_tracks();
    next->Clear();
    for (auto& track : tracks) {
        if (has_mark(track, kIsQueued)) {
            set_provider(track, Provider::Queue);
            track.set_uid("q" + std::to_string(queue_count++));
        }
        if (track.uri().empty()) track.set_uri(current_uri);
        *next->Add() = std::move(track);
    }
}

void ConnectState::set_prev_tracks(std::vector<ProvidedTrack> tracks) {
    auto* prev = player_mut().mutable_prev_tracks();
    prev->Clear();
    for (auto& track : tracks) *prev->Add() = std::move(track);
}

void ConnectState::handle_set_queue(const core::SetQueueCommand& command) {
    auto copies = [](const std::vector<core::TrackMessage>& list) {
        std::vector<ProvidedTrack> out;
        for (const auto& t : list) {
            // Entries without a message are skipped.
            if (t) out.push_back(*t);
        }
        return out;
    };
    set_next_tracks(copies(command.next_tracks));
    set_prev_tracks(copies(command.prev_tracks));
    update_queue_revision();
}

void ConnectState::clear_queue() {
    remove_queued(*player_mut().mutable_next_tracks());
    // Removing queued tracks frees slots, which context tracks now fill.
    fill_up_next_tracks();
    update_queue_revision();
}

// Keeps the leading queued run and deletes the rest: [q0, q1, A, B] becomes [q0, q1].
void ConnectState::clear_next_tracks() {
    auto* next = player_mut().mutable_next_tracks();
    const int keep = leading_queued(*next);
    next->DeleteSubrange(keep, next->size() - keep);
}

void ConnectState::clear_prev_track() { player_mut().mutable_prev_tracks()->Clear(); }

void ConnectState::mark_unavailable(const core::SpotifyUri& id) {
    const std::string uri = id.to_uri();
    tracks_log()->debug("marking {} as unavailable", uri);
    auto drop = [&](Tracks& tracks) {
        // Removes every entry with this uri, not just the first; a repeating context can put the
        // same track in the list more than once.
        tracks.erase(std::remove_if(tracks.begin(), tracks.end(), [&](const ProvidedTrack& t) { return t.uri() == uri; }),
                     tracks.end());
    };
    drop(*player_mut().mutable_next_tracks());
    drop(*player_mut().mutable_prev_tracks());
    unavailable_uris.push_back(uri);
    fill_up_next_tracks();
    update_queue_revision();
}

// Oldest first, with the current track last. Without a current track the last entry is an empty
// string, so the result is never empty.
std::vector<std::string> ConnectState::recent_track_uris() const {
    auto uris = track_uri_list(player().prev_tracks());
    uris.push_back(player().has_track() ? player().track().uri() : std::string());
    return uris;
}

std::optional<core::SpotifyUri> ConnectState::preview_next_track() const {
    const ProvidedTrack* candidate = nullptr;
    // Lives as long as the function because candidate may point to it.
    const ProvidedTrack empty;
    if (repeat_track()) {
        candidate = player().has_track() ? &player().track() : &empty;
    } else if (!player().next_tracks().empty()) {
        candidate = &player().next_tracks(0);
    }
    if (!candidate) return std::nullopt;
    try {
        // A uri that cannot be parsed means no preview rather than an error for the caller.
        return core::SpotifyUri::from_uri(candidate->uri());
    } catch (const core::Error&) {
        return std::nullopt;
    }
}

}  // namespace orvex::connect
