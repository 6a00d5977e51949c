// The handlers that move playback: load, play, pause, skip, seek, stop, shuffle, repeat, volume
// and activation. Each keeps the player, the published state and the play status in step.
#include "orvex/connect/src/spirc/SpircTask.h"
#include "orvex/core/src/cache/Cache.h"
#include "orvex/core/src/config/Log.h"
#include "orvex/core/src/spclient/WebErrors.h"

namespace orvex::connect {

namespace {
auto spirc_transport_log() { return core::logger("orvex_connect::spirc"); }
}  // namespace

// With no track set, protobuf gives its default message, so the URI reads as empty. The reference
// points into the player state; copy what must outlive a change of track.
const spotify::connectstate::ProvidedTrack& SpircTask::current_track() const { return connect_state_.player().track(); }

void SpircTask::update_position(std::uint32_t position_ms) { connect_state_.update_position(position_ms, now_ms()); }

// Starts loading the current track of the state, so callers first move the state to the track they
// want. The URI is parsed before anything is changed, so a parse error leaves the player and the
// play status as they were.
void SpircTask::load_track(bool start_playing, std::uint32_t position_ms) {
    if (!connect_state_.player().has_track()) {
        spirc_transport_log()->debug("current track is none, stopping playback");
        handle_stop();
        return;
    }
    core::SpotifyUri uri = core::SpotifyUri::from_uri(current_track().uri());
    player_->load(std::move(uri), start_playing, position_ms);
    update_position(position_ms);
    if (start_playing) play_status_ = PlayStatus{PlayStatus::LoadingPlay{position_ms}};
    else play_status_ = PlayStatus{PlayStatus::LoadingPause{position_ms}};
    // Runs after play_status_ is assigned, because the published flags are derived from the status
    // passed in.
    connect_state_.set_status(play_status_);
}

void SpircTask::set_volume(std::uint16_t volume) {
    spirc_transport_log()->debug("SpircTask::set_volume({})", volume);
    // Both the published and the mixer volume must match to skip the work; if only one differs,
    // both are set again. An unchanged volume causes no cache write, event or pending update.
    if (connect_state_.device_info().volume() == volume && mixer_->volume() == volume) return;
    volume_update_pending_ = true;
    connect_state_.set_volume(volume);
    mixer_->set_volume(volume);
    if (const auto& cache = session_.cache()) cache->save_volume(volume);
    // While the device is inactive no event is sent; handle_activate reports the volume when it
    // becomes active.
    if (is_active()) player_->emit_volume_changed_event(volume);
}

// Acts only on a paused track or one loading towards pause; in any other status it returns without
// touching the player or the volume.
void SpircTask::handle_play() {
    if (auto* paused = play_status_.get<PlayStatus::Paused>()) {
        // Copied out first: the pointer leads into play_status_, which is replaced below.
        const auto position = paused->position_ms;
        const bool preloading = paused->preloading_triggered;
        player_->play();
        update_position(position);
        // The nominal start is the time at which the track would have begun had it played without
        // a break. Example: resumed at 100000 from position 30000 it is 70000, so a pause at
        // 110000 yields 40000.
        play_status_ = PlayStatus{PlayStatus::Playing{now_ms() - position, preloading}};
    } else if (auto* loading = play_status_.get<PlayStatus::LoadingPause>()) {
        const auto position = loading->position_ms;
        player_->play();
        play_status_ = PlayStatus{PlayStatus::LoadingPlay{position}};
    } else {
        return;
    }
    // Brings the published volume in line with the mixer's; set_volume does nothing when they
    // already agree.
    set_volume(mixer_->volume());
}

// The counterpart of handle_play: a playing track becomes paused, a loading one will come up
// paused, and any other status is left alone.
void SpircTask::handle_pause() {
    if (auto* playing = play_status_.get<PlayStatus::Playing>()) {
        const bool preloading = playing->preloading_triggered;
        player_->pause();
        // Turns the nominal start back into a position, which is then both published and kept in
        // the status for the next handle_play.
        const auto position = static_cast<std::uint32_t>(now_ms() - playing->nominal_start_time);
        update_position(position);
        play_status_ = PlayStatus{PlayStatus::Paused{position, preloading}};
    } else if (auto* loading = play_status_.get<PlayStatus::LoadingPlay>()) {
        const auto position = loading->position_ms;
        player_->pause();
        play_status_ = PlayStatus{PlayStatus::LoadingPause{position}};
    }
}

void SpircTask::handle_play_pause() {
    if (play_status_.is<PlayStatus::LoadingPlay>() || play_status_.is<PlayStatus::Playing>()) handle_pause();
    else if (play_status_.is<PlayStatus::LoadingPause>() || play_status_.is<PlayStatus::Paused>()) handle_play();
}

// Without a URI it advances by one track. With one it advances until that track is current, and if
// it is current already, the track is simply loaded again from the start.
void SpircTask::handle_next(std::optional<std::string> track_uri) {
    // Read before the state advances, so that a paused player stays paused on the new track.
    const bool keep_playing = connect_state_.player().is_playing() && !connect_state_.player().is_paused();
    bool has_next = true;
    if (!track_uri) {
        has_next = connect_state_.next_track().has_value();
    } else if (current_track().uri() != *track_uri) {
        // Every track of the context and the queue comes by once within this many advances; a URI
        // that has not come by then is not coming (a repeated context would cycle for ever).
        std::size_t budget = 2 * (kMaxNextTracks + 1);
        // Example: with a context of 50 tracks the limit is 2 * 81 + 100 = 262 advances.
        if (connect_state_.context) budget += 2 * connect_state_.context->tracks.items.size();
        for (;;) {
            // Running out of tracks and running out of budget end the same way: the track counts
            // as not found and playback stops.
            if (budget-- == 0 || !connect_state_.next_track()) {
                has_next = false;
                break;
            }
            if (current_track().uri() == *track_uri) break;
        }
    }
    if (!has_next) {
        spirc_transport_log()->info("Not playing next track because there are no more tracks left in queue.");
        handle_stop();
        return;
    }
    // Advancing has used up a next track, so this is the moment to see whether the queue is
    // running low.
    add_autoplay_resolving_when_required();
    load_track(keep_playing, 0);
}

// From 3000 ms on it goes back to the start of the current track; before that it moves to the
// previous one. Example: at 2999 ms it skips back, at 3000 ms it seeks to 0. A status without a
// position counts as 0.
void SpircTask::handle_prev() {
    std::uint32_t position = 0;
    if (auto* loading_play = play_status_.get<PlayStatus::LoadingPlay>()) position = loading_play->position_ms;
    else if (auto* loading_pause = play_status_.get<PlayStatus::LoadingPause>()) position = loading_pause->position_ms;
    else if (auto* paused = play_status_.get<PlayStatus::Paused>()) position = paused->position_ms;
    else if (auto* playing = play_status_.get<PlayStatus::Playing>())
        position = static_cast<std::uint32_t>(static_cast<std::uint64_t>(now_ms() - playing->nominal_start_time));
    if (position >= 3000) {
        handle_seek(0);
        return;
    }
    // Read before prev_track, which works on the same player state.
    const bool repeat_context = connect_state_.player().options().repeating_context();
    if (connect_state_.prev_track()) {
        load_track(connect_state_.player().is_playing() && !connect_state_.player().is_paused(), 0);
        return;
    }
    connect_state_.reset_playback_to_position(std::nullopt);
    if (!repeat_context) handle_stop();
}

// A target past the end is refused, not cut down to the duration; a target equal to the duration
// passes. With a duration of 0 only a seek to 0 gets through.
void SpircTask::handle_seek(std::uint32_t position_ms) {
    const std::int64_t duration = connect_state_.player().duration();
    // Compared as 64-bit signed numbers, so a large position cannot turn negative.
    if (duration < static_cast<std::int64_t>(position_ms)) {
        spirc_transport_log()->warn("tried to seek to {}ms of {}ms", position_ms, duration);
        return;
    }
    update_position(position_ms);
    player_->seek(position_ms);
    // The status carries its own position, which a later play or pause reads, so it has to follow
    // the seek. For a playing track the nominal start moves instead: a seek to 30000 at time
    // 100000 sets it to 70000.
    if (auto* loading_play = play_status_.get<PlayStatus::LoadingPlay>()) loading_play->position_ms = position_ms;
    else if (auto* loading_pause = play_status_.get<PlayStatus::LoadingPause>()) loading_pause->position_ms = position_ms;
    else if (auto* paused = play_status_.get<PlayStatus::Paused>()) paused->position_ms = position_ms;
    else if (auto* playing = play_status_.get<PlayStatus::Playing>()) playing->nominal_start_time = now_ms() - position_ms;
}

void SpircTask::handle_stop() {
    player_->stop();
    update_position(0);
    connect_state_.clear_next_tracks();
    // The player has stopped by now, so a failure to rebuild the track lists is only logged and
    // does not reach the callers, for which stopping is often the last step.
    try {
        connect_state_.reset_playback_to_position(std::nullopt);
    } catch (const core::Error& e) {
        spirc_transport_log()->warn("failed filling up next_track during stopping: {}", e.display());
    }
}

void SpircTask::handle_shuffle(bool shuffle) {
    player_->emit_shuffle_changed_event(shuffle);
    connect_state_.handle_shuffle(shuffle);
}

void SpircTask::handle_repeat_context(bool repeat) {
    // The event carries both repeat flags: the new value comes from the argument, since the state
    // still holds the old one, and the other flag is read from the options.
    player_->emit_repeat_changed_event(repeat, connect_state_.player().options().repeating_track());
    connect_state_.handle_set_repeat_context(repeat);
}

void SpircTask::handle_repeat_track(bool repeat) {
    player_->emit_repeat_changed_event(connect_state_.player().options().repeating_context(), repeat);
    connect_state_.set_repeat_track(repeat);
}

void SpircTask::handle_volume_up() {
    // Added in 32 bits so that the sum cannot wrap before it is capped. Example: 65000 plus a step
    // of 1024 is 66024, which becomes 65535.
    const std::uint32_t volume = (connect_state_.device_info().volume() & 0xFFFF) + connect_state_.volume_step_size();
    set_volume(static_cast<std::uint16_t>(std::min<std::uint32_t>(volume, 65535)));
}

void SpircTask::handle_volume_down() {
    const std::uint32_t volume = connect_state_.device_info().volume() & 0xFFFF;
    const std::uint32_t step = connect_state_.volume_step_size();
    // Compared before subtracting because the values are unsigned. Example: 500 less a step of
    // 1024 gives 0, not a huge number.
    set_volume(static_cast<std::uint16_t>(volume > step ? volume - step : 0));
}

// Tells the player's listeners the whole current picture: session, client, volume, autoplay,
// filter, shuffle and repeat. The events go out on every call, also when the device was active
// before.
void SpircTask::handle_activate() {
    // An already active device keeps its first activation time.
    if (!is_active()) connect_state_.set_active(true, session_.options().clocks->wall_now());
    player_->emit_session_connected_event(session_.connection_id(), session_.username());
    player_->emit_session_client_changed_event(session_.client_id(), session_.client_name(), session_.client_brand_name(),
                                               session_.client_model_name());
    player_->emit_volume_changed_event(static_cast<std::uint16_t>(connect_state_.device_info().volume()));
    player_->emit_auto_play_changed_event(session_.autoplay());
    player_->emit_filter_explicit_content_changed_event(session_.filter_explicit_content());
    const auto& options = connect_state_.player().options();
    player_->emit_shuffle_changed_event(options.shuffling_context());
    player_->emit_repeat_changed_event(options.repeating_context(), options.repeating_track());
}

}  // namespace orvex::connect
