// Packet handling of the player thread: one packet per pass from the decoder through the sample
// pipeline into the sink, with position corrections and reports, the end of a track and the
// moment the next track is due.
#include "orvex/core/src/config/Log.h"
#include "orvex/playback/src/player/PlayerInternal.h"

namespace orvex::playback {

// Each pass takes one packet from the playing track, records its position, compares that with the
// clock, and hands the samples through the pipeline to the sink. A missing packet or a decoder
// error moves the track into EndOfTrack with its decoder kept, so that a repeat can reuse it. A
// sink error pauses instead. Replacing state_ destroys the PlayingTrack that local references
// point into, so the code returns or reads the state again after doing so.
const std::shared_ptr<spdlog::logger>& player_log();

void PlayerInternal::handle_packet() {
    start_sink();
    // Looked up after start_sink, which can change the state; a pointer taken earlier could
    // dangle.
    auto* playing = std::get_if<state::Playing>(&state_);
    if (!playing) return;  // starting the sink failed and paused the player
    PlayingTrack& track = playing->track;

    std::optional<std::pair<PacketPosition, DecodedPacket>> next;
    try {
        next = track.decoder->next_packet();
    } catch (const core::Error& e) {
        // A decoder that keeps failing would otherwise report the end of the track on every pass;
        // it ends the track once, as the end of its stream does.
        player_log()->error("Skipping to next track, unable to get next packet for track <{}>: {}", track.track_id.debug(),
                            e.error()->debug());
        playing_to_end_of_track();
        return;
    }
    if (!next) {
        playing_to_end_of_track();
        return;
    }
    auto& [position, packet] = *next;
    const std::uint32_t new_position = position.position_ms;
    // Kept before the overwrite, as correct_position needs both positions to measure a jump.
    const std::uint32_t old_position = track.stream_position_ms;
    track.stream_position_ms = new_position;

    // In passthrough mode raw packets are expected, and neither position corrections nor reports
    // are sent.
    if (!settings_.passthrough) {
        if (std::holds_alternative<DecodedPacket::Raw>(packet.data)) {
            player_log()->error("Skipping to next track, unable to decode samples for track <{}>: Raw", track.track_id.debug());
            broadcast(event::EndOfTrack{track.play_request_id, track.track_id});
        } else {
            correct_position(*playing, position.skipped, old_position, new_position);
            const auto at = now();
            if (settings_.position_report_interval && at - last_position_report_ > *settings_.position_report_interval) {
                last_position_report_ = at;
                broadcast(event::PositionReport{track.play_request_id, track.track_id, new_position});
            }
        }
    }
    // The normalisation factor was fixed when the track started, while the volume is read anew for
    // each packet, so a volume change applies from the next one.
    if (auto* samples = std::get_if<DecodedPacket::Samples>(&packet.data); samples && !samples->empty())
        pipeline_.apply(*samples, track.normalisation_factor, volume_getter_->attenuation_factor());
    if (packet.is_empty()) return;
    try {
        sink_->write_packet(std::move(packet), converter_);
    } catch (const SinkError& e) {
        player_log()->error("{}", e.display());
        handle_pause();
    }
}

void PlayerInternal::correct_position(state::Playing& playing, bool skipped, std::uint32_t old_position,
                                      std::uint32_t new_position) {
    const auto at = now();
    const auto position = std::chrono::milliseconds(new_position);
    bool correct = !playing.nominal_start.has_value();
    if (!correct) {
        // The order check keeps the unsigned subtraction from wrapping on a backward move. A skip
        // from 10000 to 10999 ms is tolerated, one to 11000 is corrected.
        const bool jumped = skipped && new_position >= old_position && new_position - old_position >= 1000;
        // Positive when playback lags behind the clock. With a nominal start at 100 s, a packet
        // for 5000 ms handled at 106.2 s is 1200 ms late, and the start moves to 101.2 s. Early
        // packets give a negative value and count as on time.
        const auto lateness = at - *playing.nominal_start - position;
        const bool late = lateness >= std::chrono::milliseconds(1000);
        correct = jumped || late;
    }
    if (!correct) return;
    playing.nominal_start = at - position;
    broadcast(event::PositionCorrected{playing.track.play_request_id, playing.track.track_id, new_position});
}

void PlayerInternal::playing_to_end_of_track() {
    auto* playing = std::get_if<state::Playing>(&state_);
    if (!playing) exit_broken_invariant("Called playing_to_end_of_track in non-playing state: " + debug(state_));
    PlayingTrack& t = playing->track;
    PlayerLoadedTrackData loaded{std::move(t.decoder),    t.normalisation_data, std::move(t.stream_loader_controller),
                                 std::move(t.audio_item), t.bytes_per_second,   t.duration_ms,
                                 t.stream_position_ms,    t.is_explicit};
    // Built completely before the assignment, because `t` lives inside state_ and is destroyed by
    // it. The event then reads its fields from the new state.
    state::EndOfTrack ended{std::move(t.track_id), t.play_request_id, std::move(loaded)};
    state_ = std::move(ended);
    const auto& end = std::get<state::EndOfTrack>(state_);
    broadcast(event::EndOfTrack{end.play_request_id, end.track_id});
}

void PlayerInternal::check_preload_due() {
    PlayingTrack* track = nullptr;
    if (auto* p = std::get_if<state::Playing>(&state_)) track = &p->track;
    if (auto* p = std::get_if<state::Paused>(&state_)) track = &p->track;
    if (!track || track->preload_requested) return;
    // Signed, so a position past the stated duration gives a negative remainder instead of a huge
    // one: 200000 minus 200500 is -500, which still counts as due.
    const std::int64_t remaining = std::int64_t(track->duration_ms) - std::int64_t(track->stream_position_ms);
    if (remaining >= 30000 || !track->stream_loader_controller.range_to_end_available()) return;
    // Limits the event to once per PlayingTrack; start_playback clears the flag, so a repeated
    // track announces it again.
    track->preload_requested = true;
    broadcast(event::PreloadDue{track->play_request_id, track->track_id});
}

}  // namespace orvex::playback
