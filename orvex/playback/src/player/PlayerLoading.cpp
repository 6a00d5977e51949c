// Track loading of the player thread: reuse of the current or preloaded track, the preload slot,
// the load threads and the start of playback.
#include "orvex/core/src/config/Log.h"
#include "orvex/playback/src/player/PlayerInternal.h"

namespace orvex::playback {

// A load command first tries to reuse a decoder the player already holds: that of the current or
// ended track, then the preloaded one, moved straight into start_playback. When none matches,
// state_ becomes Loading with a Loader, whose promise a load thread completes or drops before it
// wakes the command queue. The polling methods take the result once, on the player thread, so load
// threads never touch state_ or preload_. Tracks are moved from holder to holder, so ids and
// positions must be taken out before the variant that owns them is replaced.
const std::shared_ptr<spdlog::logger>& player_log();

namespace {

[[noreturn]] void aborted_seek(const core::Error& e) { throw core::Error(core::ErrorKind::Aborted, e.error()); }

// Seeks a track's decoder to `position_ms` unless it stands there; a refusal fails the command
// with kind Aborted.
void seek_to(AudioDecoder& decoder, std::uint32_t& stream_position_ms, std::uint32_t position_ms) {
    if (position_ms == stream_position_ms) return;
    try {
        // Stores the position the decoder returns rather than the one asked for. If the seek
        // throws, the assignment doesn't happen and the old position stays.
        stream_position_ms = decoder.seek(position_ms);
    } catch (const core::Error& e) {
        aborted_seek(e);
    }
}

// Leaves `t` hollow, with its decoder moved out, so the caller must replace the state that holds
// it. The normalisation factor and the preload flag aren't carried over; start_playback sets both
// afresh.
PlayerLoadedTrackData loaded_from(PlayingTrack& t) {
    return PlayerLoadedTrackData{std::move(t.decoder), t.normalisation_data, std::move(t.stream_loader_controller),
                                 std::move(t.audio_item), t.bytes_per_second, t.duration_ms, t.stream_position_ms,
                                 t.is_explicit};
}

}  // namespace

// Never blocks: the zero wait only asks whether the result is there. get() makes the future
// invalid, which is what finished() reports and why a second call gives nothing.
std::optional<std::optional<PlayerLoadedTrackData>> Loader::poll() {
    if (!result_.valid()) return std::nullopt;
    if (result_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return std::nullopt;
    try {
        return result_.get();
    } catch (const std::future_error&) {
        return std::optional<PlayerLoadedTrackData>();  // the thread ended without a result
    }
}

void PlayerInternal::handle_command_load(core::SpotifyUri track_id, std::optional<std::uint64_t> play_request_id, bool play,
                                         std::uint32_t position_ms) {
    // The counter advances even when the caller brings its own number. With the counter at 5, a
    // load without a number gets 5 and one with 42 keeps 42; either way the counter is then 6.
    const std::uint64_t number = play_request_id.value_or(play_request_id_counter_);
    ++play_request_id_counter_;
    broadcast(event::PlayRequestIdAssigned{number});
    if (!settings_.gapless) stop_sink(play);

    PlayingTrack* current = nullptr;
    if (auto* p = std::get_if<state::Playing>(&state_)) current = &p->track;
    if (auto* p = std::get_if<state::Paused>(&state_)) current = &p->track;
    // The seek comes before any change to state_ or the preload slot, so a refused seek leaves the
    // track where it was. Once its parts are moved out, Invalid marks the state as hollow until
    // start_playback sets the next one.
    if (current && current->track_id == track_id) {
        // Already playing this track: seek it and start again under the new number.
        seek_to(*current->decoder, current->stream_position_ms, position_ms);
        PlayerLoadedTrackData loaded = loaded_from(*current);
        state_ = state::Invalid{};
        preload_ = preload::Empty{};
        start_playback(std::move(track_id), number, std::move(loaded), play);
        return;
    }
    if (auto* ended = std::get_if<state::EndOfTrack>(&state_); ended && ended->track_id == track_id) {
        // Repeating the same track.
        seek_to(*ended->loaded_track.decoder, ended->loaded_track.stream_position_ms, position_ms);
        PlayerLoadedTrackData loaded = std::move(ended->loaded_track);
        state_ = state::Invalid{};
        preload_ = preload::Empty{};
        start_playback(std::move(track_id), number, std::move(loaded), play);
        return;
    }
    // Invalid holds no track to reuse and is refused here. Stopped, Loading, and a playing, paused
    // or ended track with another id go on to the preload slot.
    if (std::holds_alternative<state::Invalid>(state_))
        throw core::Error::internal("Player::handle_command_load called from invalid state: " + debug(state_));

    if (auto* ready = std::get_if<preload::Ready>(&preload_); ready && ready->track_id == track_id) {
        // Taken out before the slot is emptied, since that assignment destroys what Ready holds.
        std::unique_ptr<PlayerLoadedTrackData> loaded = std::move(ready->loaded_track);
        preload_ = preload::Empty{};
        seek_to(*loaded->decoder, loaded->stream_position_ms, position_ms);
        start_playback(std::move(track_id), number, std::move(*loaded), play);
        return;
    }

    broadcast(event::Loading{number, track_id, position_ms});
    std::shared_ptr<Loader> loader;
    // A running preload was started at position 0, so it can only stand in for a load from 0. A
    // load of the same track at 30000 ms starts a thread of its own; the preload's thread still
    // runs to its end, but nobody reads its result.
    if (auto* loading = std::get_if<preload::Loading>(&preload_); loading && loading->track_id == track_id && position_ms == 0)
        loader = std::move(loading->loader);
    preload_ = preload::Empty{};
    if (!loader) loader = load_track(track_id, position_ms);
    state_ = state::Loading{std::move(track_id), number, play, std::move(loader)};
}

void PlayerInternal::handle_command_preload(core::SpotifyUri track_id) {
    player_log()->debug("Preloading track");
    const core::SpotifyUri* slot_track = nullptr;
    if (auto* s = std::get_if<preload::Loading>(&preload_)) slot_track = &s->track_id;
    if (auto* s = std::get_if<preload::Ready>(&preload_)) slot_track = &s->track_id;
    // The slot holds one track: a request for the same one keeps it, any other drops it. The drop
    // happens even if the new request then turns out to be the current track and loads nothing.
    if (slot_track) {
        if (*slot_track == track_id) return;
        preload_ = preload::Empty{};
    }
    const core::SpotifyUri* current = nullptr;
    if (auto* p = std::get_if<state::Playing>(&state_)) current = &p->track.track_id;
    if (auto* p = std::get_if<state::Paused>(&state_)) current = &p->track.track_id;
    if (auto* p = std::get_if<state::EndOfTrack>(&state_)) current = &p->track_id;
    if (current && *current == track_id) return;
    auto loader = load_track(track_id, 0);
    preload_ = preload::Loading{std::move(track_id), std::move(loader)};
}

std::shared_ptr<Loader> PlayerInternal::load_track(const core::SpotifyUri& track_id, std::uint32_t position_ms) {
    std::promise<std::optional<PlayerLoadedTrackData>> promise;
    auto loader = std::make_shared<Loader>(promise.get_future());
    auto handles = load_handles_;
    // Held until the thread is entered in the map. A load that finishes at once then waits at its
    // own lock instead of looking for an entry that isn't there yet.
    std::lock_guard lock(handles->mutex);
    // The thread captures what it needs and not `this`; the queue and the handles are shared
    // pointers, so they live as long as it does.
    std::thread thread([load = loader_, session = session_, track_id, position_ms, promise = std::move(promise),
                        queue = commands_, handles]() mutable {
        try {
            promise.set_value(load(session, track_id, position_ms));
        } catch (const std::exception& e) {
            // The promise goes without a value: the player sees a failed load.
            player_log()->error("Track loader failed: {}", e.what());
        }
        { auto dropped = std::move(promise); }
        // The promise is gone by now, so a load that threw has already made the future ready.
        // Waking earlier could let the player poll, find nothing and go back to waiting.
        queue->wake();
        std::thread self;
        {
            std::lock_guard own(handles->mutex);
            if (auto found = handles->threads.find(std::this_thread::get_id()); found != handles->threads.end()) {
                self = std::move(found->second);
                handles->threads.erase(found);
            }
        }
        // A thread can't join itself, and destroying a joinable std::thread ends the process, so
        // it detaches its own handle. If the entry was no longer in the map, `self` is empty and
        // nothing is detached.
        if (self.joinable()) self.detach();
    });
    const auto id = thread.get_id();
    // Assigning over a joinable std::thread would end the process, so an entry left under a reused
    // id is detached first.
    if (auto old = handles->threads.find(id); old != handles->threads.end() && old->second.joinable()) old->second.detach();
    handles->threads[id] = std::move(thread);
    return loader;
}

// Requires state_ to be Loading. After a failed load the state stays Loading with a drained
// loader, and the finished() check keeps later passes from announcing Unavailable again.
void PlayerInternal::poll_load() {
    auto& loading = std::get<state::Loading>(state_);
    if (loading.loader->finished()) return;
    auto result = loading.loader->poll();
    if (!result) return;
    if (!*result) {
        player_log()->error("Skipping to next track, unable to load track <{}>: ()", loading.track_id.debug());
        broadcast(event::Unavailable{loading.play_request_id, loading.track_id});
        return;
    }
    // Copied because start_playback replaces state_, which destroys what `loading` refers to.
    core::SpotifyUri track_id = loading.track_id;
    const std::uint64_t number = loading.play_request_id;
    const bool play = loading.play_when_loaded;
    start_playback(std::move(track_id), number, std::move(**result), play);
    if (std::holds_alternative<state::Loading>(state_)) exit_broken_invariant("The state wasn't changed by start_playback()");
}

void PlayerInternal::poll_preload() {
    auto& loading = std::get<preload::Loading>(preload_);
    auto result = loading.loader->poll();
    if (!result) return;
    if (!*result) {
        player_log()->debug("Unable to preload {}", loading.track_id.debug());
        // Moved out before the slot is emptied, as the events below still need it. They pair the
        // failed track's id with the request number of the track now playing or paused; in other
        // states the failure is only logged.
        core::SpotifyUri track_id = std::move(loading.track_id);
        preload_ = preload::Empty{};
        if (auto* p = std::get_if<state::Playing>(&state_)) broadcast(event::Unavailable{p->track.play_request_id, track_id});
        if (auto* p = std::get_if<state::Paused>(&state_)) broadcast(event::Unavailable{p->track.play_request_id, track_id});
        return;
    }
    broadcast(event::Preloaded{loading.track_id});
    preload_ = preload::Ready{std::move(loading.track_id), std::make_unique<PlayerLoadedTrackData>(std::move(**result))};
}

// Expects a loaded track with its decoder in place and leaves state_ as Playing or Paused. The
// item is announced first because it is moved into the new PlayingTrack further down.
void PlayerInternal::start_playback(core::SpotifyUri track_id, std::uint64_t play_request_id, PlayerLoadedTrackData loaded,
                                    bool play) {
    broadcast(event::TrackItemChanged{loaded.audio_item});
    const double factor = calculate_normalisation_factor(settings_, loaded.normalisation_data, auto_normalise_as_album_);
    PlayingTrack track{std::move(track_id),
                       play_request_id,
                       std::move(loaded.decoder),
                       std::move(loaded.audio_item),
                       loaded.normalisation_data,
                       factor,
                       std::move(loaded.stream_loader_controller),
                       loaded.bytes_per_second,
                       loaded.duration_ms,
                       loaded.stream_position_ms,
                       false,
                       loaded.is_explicit};
    if (play) {
        start_sink();
        broadcast(event::Playing{play_request_id, track.track_id, track.stream_position_ms});
        // The moment at which position 0 would have been heard: starting at 30000 ms gives a time
        // 30 seconds ago. correct_position measures lateness against it.
        const auto start = now() - std::chrono::milliseconds(track.stream_position_ms);
        state_ = state::Playing{std::move(track), start};
    } else {
        stop_sink(false);
        // Position and id are copied before the track moves into the state, because the event goes
        // out after that.
        const std::uint32_t position = track.stream_position_ms;
        core::SpotifyUri id = track.track_id;
        state_ = state::Paused{std::move(track)};
        broadcast(event::Paused{play_request_id, std::move(id), position});
    }
}

}  // namespace orvex::playback
