// Following the player's events: the play status, the published position and duration, the end of
// a track, unavailable tracks and the preload of the next one.
#include "orvex/connect/src/spirc/SpircTask.h"
#include "orvex/core/src/config/Log.h"

namespace orvex::connect {

namespace ev = playback::event;

namespace {
// Keeps the device's play status and published position in step with what the player reports. An
// event first passes a check against the id of the current load, then changes the play status or
// position, or moves on to another track. Changes are not sent from here: they raise
// state_update_pending_, and the run loop publishes after a short delay, so a burst of events ends
// in one update. The end of a track and an unavailable current track lead to handle_next, while a
// due preload and an unavailable track lead to preload_next_track.
auto spirc_events_log() { return core::logger("orvex_connect::spirc"); }
}  // namespace

// Two kinds of event are handled before the id check; the others must carry the id of the load
// that is current.
void SpircTask::handle_player_event(const playback::PlayerEvent& event) {
    if (auto* assigned = std::get_if<ev::PlayRequestIdAssigned>(&event.value)) {
        // Must precede the id check, because this is the value that the check compares with.
        play_request_id_ = assigned->play_request_id;
        return;
    }
    if (auto* changed = std::get_if<ev::TrackItemChanged>(&event.value)) {
        connect_state_.player_mut().set_duration(changed->audio_item.duration_ms);
        state_update_pending_ = true;
        return;
    }
    // The rest belongs to the current load only.
    const std::optional<std::uint64_t> id = std::visit(
        [](const auto& e) -> std::optional<std::uint64_t> {
            // Tests at compile time whether the event type has a play_request_id field. Types
            // without one give nullopt and are dropped by the next check.
            if constexpr (requires { e.play_request_id; }) return e.play_request_id;
            else return std::nullopt;
        },
        event.value);
    // Protects the current load from late events: once request 8 is assigned, an EndOfTrack still
    // arriving from request 7 cannot skip the new track. Before the first assignment everything
    // here is dropped.
    if (!id || !play_request_id_ || *id != *play_request_id_) return;

    const auto playing_or_corrected = [this](std::uint32_t position_ms) {
        spirc_events_log()->trace("==> Playing");
        // The moment at which the track would have started had it played without a break: at clock
        // 1,000,000 ms and position 30,000 ms this is 970,000. It stays constant during steady
        // playback, so comparing it reveals a jump.
        const std::int64_t start = now_ms() - position_ms;
        if (play_status_.is<PlayStatus::LoadingPlay>() || play_status_.is<PlayStatus::LoadingPause>()) {
            update_position(position_ms);
            play_status_ = PlayStatus{PlayStatus::Playing{start, false}};
            state_update_pending_ = true;
        } else if (auto* playing = play_status_.get<PlayStatus::Playing>()) {
            // Differences up to 100 ms count as jitter and cause no update: a start shifted by 60
            // ms is ignored, one shifted by 250 ms is taken over and published.
            if (std::llabs(playing->nominal_start_time - start) > 100) {
                playing->nominal_start_time = start;
                update_position(position_ms);
                state_update_pending_ = true;
            }
        }
    };

    std::visit(
        [&](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, ev::Stopped>) {
                spirc_events_log()->trace("==> Stopped");
                // A repeated stop changes nothing and so asks for no publication.
                if (!play_status_.is<PlayStatus::Stopped>()) {
                    play_status_ = PlayStatus{PlayStatus::Stopped{}};
                    state_update_pending_ = true;
                }
            } else if constexpr (std::is_same_v<T, ev::Loading>) {
                // The position comes from the loading status, which remembers where playback is to
                // begin; any other status starts at 0.
                if (auto* loading_play = play_status_.get<PlayStatus::LoadingPlay>()) {
                    update_position(loading_play->position_ms);
                    spirc_events_log()->trace("==> LoadingPlay");
                } else if (auto* loading_pause = play_status_.get<PlayStatus::LoadingPause>()) {
                    update_position(loading_pause->position_ms);
                    spirc_events_log()->trace("==> LoadingPause");
                } else {
                    update_position(0);
                    spirc_events_log()->trace("==> Loading");
                }
                state_update_pending_ = true;
            } else if constexpr (std::is_same_v<T, ev::Playing> || std::is_same_v<T, ev::PositionCorrected>) {
                playing_or_corrected(e.position_ms);
            } else if constexpr (std::is_same_v<T, ev::Paused>) {
                spirc_events_log()->trace("==> Paused");
                // A pause reported after the stop must not bring the status back to Paused. The
                // return leaves only this visitor.
                if (play_status_.is<PlayStatus::Stopped>()) return;
                update_position(e.position_ms);
                play_status_ = PlayStatus{PlayStatus::Paused{e.position_ms, false}};
                state_update_pending_ = true;
            } else if constexpr (std::is_same_v<T, ev::SeekCompleted>) {
                spirc_events_log()->trace("==> Seeked");
                update_position(e.position_ms);
                state_update_pending_ = true;
            } else if constexpr (std::is_same_v<T, ev::PreloadDue>) {
                preload_next_track();
            } else if constexpr (std::is_same_v<T, ev::EndOfTrack>) {
                // With repeat-track on, the current track's URI is handed over; otherwise nullopt
                // asks for an ordinary advance.
                if (connect_state_.repeat_track()) handle_next(current_track().uri());
                else handle_next(std::nullopt);
                state_update_pending_ = true;
            } else if constexpr (std::is_same_v<T, ev::Unavailable>) {
                // The track may be the current one or one that was only being preloaded. It is
                // marked in both cases, but playback moves on only if it is the current one.
                handle_track_unavailable(e.track_id);
                if (current_track().uri() == e.track_id.to_uri()) handle_next(std::nullopt);
                state_update_pending_ = true;
            }
        },
        event.value);
}

void SpircTask::preload_next_track() {
    // The status records that the preload was started. While loading or stopped there is no such
    // flag to set, yet the preload below is still attempted.
    if (auto* playing = play_status_.get<PlayStatus::Playing>()) playing->preloading_triggered = true;
    else if (auto* paused = play_status_.get<PlayStatus::Paused>()) paused->preloading_triggered = true;
    // With no next track to preview, the player is not asked to preload.
    if (auto next = connect_state_.preview_next_track()) player_->preload(std::move(*next));
}

void SpircTask::handle_track_unavailable(const core::SpotifyUri& track) {
    connect_state_.mark_unavailable(track);
    // Runs after the marking, so the next track is chosen from the updated state and can replace
    // an unusable preload.
    preload_next_track();
}

}  // namespace orvex::connect
