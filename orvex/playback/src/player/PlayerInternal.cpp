// The player thread's loop, its commands and the sink's start and stop.
#include "orvex/playback/src/player/PlayerInternal.h"

#include <cstdlib>

#include "orvex/audio/src/fetch/AudioFetchParams.h"
#include "orvex/core/src/config/Log.h"

namespace orvex::playback {

namespace {

// Joins several lambdas into one callable for std::visit, which picks the call operator that
// matches the held alternative; an alternative without a match is a compile error.
template <class... F>
struct Overload : F... {
    using F::operator()...;
};
// Spelled out for compilers without deduction from aggregate bases (clang 14).
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace

// The static is initialised once, even when several threads call first. Player.cpp declares this
// function by hand, so a changed signature must be changed there too.
const std::shared_ptr<spdlog::logger>& player_log() {
    static const auto log = core::logger("orvex_playback::player");
    return log;
}

// Ends the whole process, not just the player thread. std::_Exit runs no destructors or exit
// handlers, so without the flush a buffered log line could be lost.
void exit_broken_invariant(const std::string& message) {
    player_log()->error("{}", message);
    player_log()->flush();
    std::_Exit(1);
}

// Paused and Playing keep the id and request number inside their track, the other states with a
// track hold them directly; the lambda gives both the same form, such as Loading { track_id: ...,
// play_request_id: 3 }.
std::string debug(const PlayerState& state) {
    const auto track = [](const char* name, const core::SpotifyUri& id, std::uint64_t number) {
        return std::string(name) + " { track_id: " + id.debug() + ", play_request_id: " + std::to_string(number) + " }";
    };
    return std::visit(Overload{
                          [](const state::Stopped&) { return std::string("Stopped"); },
                          [](const state::Invalid&) { return std::string("Invalid"); },
                          [&](const state::Loading& s) { return track("Loading", s.track_id, s.play_request_id); },
                          [&](const state::Paused& s) { return track("Paused", s.track.track_id, s.track.play_request_id); },
                          [&](const state::Playing& s) { return track("Playing", s.track.track_id, s.track.play_request_id); },
                          [&](const state::EndOfTrack& s) { return track("EndOfTrack", s.track_id, s.play_request_id); },
                      },
                      state);
}

// Members are initialised in the order the class declares them, so session_ must be declared
// before clocks_, which may read its options, and settings_ before the members built from it. The
// sink is built here on the player thread; an exception from the builder ends that thread and is
// logged by the handle.
PlayerInternal::PlayerInternal(PlaybackSettings settings, PlayerParts parts, std::shared_ptr<CommandQueue> commands,
                               std::uint64_t player_id)
    : settings_(std::move(settings)),
      session_(std::move(parts.session)),
      volume_getter_(std::move(parts.volume_getter)),
      loader_(std::move(parts.loader)),
      clocks_(parts.clocks ? parts.clocks : session_.options().clocks),
      commands_(std::move(commands)),
      player_id_(player_id),
      converter_(settings_.ditherer),
      sink_(parts.sink_builder()),
      pipeline_(settings_),
      last_position_report_(clocks_->monotonic_now()) {}

PlayerInternal::~PlayerInternal() {
    player_log()->debug("drop PlayerInternal[{}]", player_id_);
    std::map<std::thread::id, std::thread> running;
    {
        std::lock_guard lock(load_handles_->mutex);
        // The threads are taken out under the lock but joined after it is released; a load thread
        // that needed this mutex in order to finish would otherwise block the join forever.
        running.swap(load_handles_->threads);
    }
    for (auto& [id, thread] : running) {
        if (thread.joinable()) thread.join();
    }
}

// Each pass takes at most one command, polls pending loads and, when playing, handles one packet,
// so commands are picked up between packets. The state is tested anew at each step because the
// step before may have changed it. The loop ends when the last sender is gone and the queue is
// empty.
void PlayerInternal::run() {
    for (;;) {
        bool took_command = false;
        auto next = commands_->try_recv();
        if (std::holds_alternative<CommandQueue::Closed>(next)) return;
        if (auto* taken = std::get_if<PlayerCommand>(&next)) {
            took_command = true;
            player_log()->debug("command={}", taken->debug());
            try {
                handle_command(std::move(*taken));
            } catch (const core::Error& e) {
                player_log()->error("Error handling command: {}", e.display());
            }
        }
        if (std::holds_alternative<state::Loading>(state_)) poll_load();
        if (std::holds_alternative<preload::Loading>(preload_)) poll_preload();
        if (std::holds_alternative<state::Playing>(state_)) handle_packet();
        if (std::holds_alternative<state::Invalid>(state_)) exit_broken_invariant("PlayerState::is_playing in invalid state");
        if (std::holds_alternative<state::Paused>(state_) || std::holds_alternative<state::Playing>(state_)) check_preload_due();
        // While playing the loop does not sleep, and after a command it looks for the next one at
        // once, so it waits only when a pass found nothing to do.
        if (std::holds_alternative<state::Playing>(state_) || took_command) continue;
        if (std::holds_alternative<state::Invalid>(state_)) exit_broken_invariant("PlayerState::is_playing in invalid state");
        // A load that finishes between the poll above and this wait is not missed: the queue
        // remembers the wake-up and returns immediately, and the next pass polls again.
        commands_->wait();
    }
}

// Each listener gets a copy, so the event must not be moved from inside the loop. A listener whose
// send fails is removed in the same sweep.
void PlayerInternal::broadcast(PlayerEvent::Value event) {
    std::erase_if(event_senders_, [&](const core::Sender<PlayerEvent>& sender) { return !sender.send(PlayerEvent{event}); });
}

void PlayerInternal::handle_command(PlayerCommand taken) {
    using namespace command;
    // The handlers take their alternative by non-const reference so that strings and lists can be
    // moved on; the command is spent afterwards.
    std::visit(Overload{
                   [&](Load& c) { handle_command_load(std::move(c.track_id), std::nullopt, c.play, c.position_ms); },
                   [&](Preload& c) { handle_command_preload(std::move(c.track_id)); },
                   [&](Play&) { handle_play(); },
                   [&](Pause&) { handle_pause(); },
                   [&](Stop&) { handle_player_stop(); },
                   [&](Seek& c) { handle_command_seek(c.position_ms); },
                   [&](SetSession& c) { session_ = std::move(c.session); },
                   [&](AddEventSender& c) { event_senders_.push_back(std::move(c.sender)); },
                   [&](SetSinkEventCallback& c) { sink_event_callback_ = std::move(c.callback); },
                   [&](EmitVolumeChangedEvent& c) { broadcast(event::VolumeChanged{c.volume}); },
                   [&](SetAutoNormaliseAsAlbum& c) { auto_normalise_as_album_ = c.value; },
                   [&](EmitSessionDisconnectedEvent& c) {
                       broadcast(event::SessionDisconnected{std::move(c.connection_id), std::move(c.user_name)});
                   },
                   [&](EmitSessionConnectedEvent& c) {
                       broadcast(event::SessionConnected{std::move(c.connection_id), std::move(c.user_name)});
                   },
                   [&](EmitSessionClientChangedEvent& c) {
                       broadcast(event::SessionClientChanged{std::move(c.client_id), std::move(c.client_name),
                                                             std::move(c.client_brand_name), std::move(c.client_model_name)});
                   },
                   [&](EmitFilterExplicitContentChangedEvent& c) { handle_explicit_filter(c.filter); },
                   [&](EmitShuffleChangedEvent& c) { broadcast(event::ShuffleChanged{c.shuffle}); },
                   [&](EmitRepeatChangedEvent& c) { broadcast(event::RepeatChanged{c.repeat_context, c.repeat_track}); },
                   [&](EmitAutoPlayChangedEvent& c) { broadcast(event::AutoPlayChanged{c.auto_play}); },
                   [&](EmitSetQueueEvent& c) {
                       broadcast(event::SetQueue{std::move(c.context_uri), std::move(c.context_pair), std::move(c.prev_tracks),
                                                 std::move(c.next_tracks)});
                   },
               },
               taken.value);
}

// Does not change the player's state: the track stays loaded, and moving on is up to whoever
// listens for EndOfTrack. Stopped, loading and finished states have no PlayingTrack to check.
void PlayerInternal::handle_explicit_filter(bool filter) {
    broadcast(event::FilterExplicitContentChanged{filter});
    if (!filter) return;
    const PlayingTrack* track = nullptr;
    if (auto* p = std::get_if<state::Playing>(&state_)) track = &p->track;
    if (auto* p = std::get_if<state::Paused>(&state_)) track = &p->track;
    if (!track || !track->is_explicit) return;
    player_log()->warn("Currently loaded track is explicit, which client setting forbids -- skipping to next track.");
    broadcast(event::EndOfTrack{track->play_request_id, track->track_id});
}

void PlayerInternal::handle_play() {
    if (auto* loading = std::get_if<state::Loading>(&state_)) {
        // During a load there is nothing to start yet, so just the wish is recorded; a later pause
        // can take it back the same way.
        loading->play_when_loaded = true;
    } else if (std::holds_alternative<state::Paused>(state_)) {
        paused_to_playing();
    } else {
        player_log()->error("Player::play called from invalid state: {}", debug(state_));
    }
}

void PlayerInternal::handle_pause() {
    if (auto* loading = std::get_if<state::Loading>(&state_)) {
        loading->play_when_loaded = false;
    } else if (std::holds_alternative<state::Paused>(state_)) {
        // The track is already paused, but its sink may be merely Interrupted; this closes it
        // fully.
        stop_sink(false);
    } else if (std::holds_alternative<state::Playing>(state_)) {
        playing_to_paused();
    } else {
        player_log()->error("Player::pause called from invalid state: {}", debug(state_));
    }
}

void PlayerInternal::paused_to_playing() {
    auto* paused = std::get_if<state::Paused>(&state_);
    if (!paused) exit_broken_invariant("PlayerState::paused_to_playing in invalid state: " + debug(state_));
    // Read before the track is moved out on the next line.
    const auto position = std::chrono::milliseconds(paused->track.stream_position_ms);
    // nominal_start is the moment at which position 0 would have played: resuming at 30000 ms when
    // the clock shows 100 s gives 70 s. The new state is built in a local first, because assigning
    // to state_ destroys the Paused object that the track comes from.
    state::Playing playing{std::move(paused->track), now() - position};
    state_ = std::move(playing);
    const auto& track = std::get<state::Playing>(state_).track;
    broadcast(event::Playing{track.play_request_id, track.track_id, track.stream_position_ms});
    // Must come last: if the sink fails to start, it calls handle_pause, which needs the state to
    // be Playing already and replaces state_, leaving the track reference above dangling.
    start_sink();
}

void PlayerInternal::playing_to_paused() {
    auto* playing = std::get_if<state::Playing>(&state_);
    if (!playing) exit_broken_invariant("PlayerState::playing_to_paused in invalid state: " + debug(state_));
    state::Paused paused{std::move(playing->track)};
    // From here the playing pointer is no longer valid, so the track is fetched again below for
    // the event.
    state_ = std::move(paused);
    stop_sink(false);
    const auto& track = std::get<state::Paused>(state_).track;
    broadcast(event::Paused{track.play_request_id, track.track_id, track.stream_position_ms});
}

void PlayerInternal::handle_player_stop() {
    // The callers pass a copy of the id, so it does not refer into state_ when the last step
    // replaces that.
    const auto stopped = [&](std::uint64_t number, const core::SpotifyUri& id) {
        stop_sink(false);
        broadcast(event::Stopped{number, id});
        state_ = state::Stopped{};
    };
    std::visit(Overload{
                   [](state::Stopped&) {},
                   [&](state::Loading& s) { stopped(s.play_request_id, core::SpotifyUri(s.track_id)); },
                   [&](state::Paused& s) { stopped(s.track.play_request_id, core::SpotifyUri(s.track.track_id)); },
                   [&](state::Playing& s) { stopped(s.track.play_request_id, core::SpotifyUri(s.track.track_id)); },
                   [&](state::EndOfTrack& s) { stopped(s.play_request_id, core::SpotifyUri(s.track_id)); },
                   [](state::Invalid&) { exit_broken_invariant("PlayerInternal::handle_player_stop in invalid state"); },
               },
               state_);
}

void PlayerInternal::handle_command_seek(std::uint32_t position_ms) {
    if (auto* loading = std::get_if<state::Loading>(&state_)) {
        // Repeats the load with the same request id and play wish, so only the start position
        // changes. The id is copied because the load may replace the state it is stored in.
        handle_command_load(core::SpotifyUri(loading->track_id), loading->play_request_id, loading->play_when_loaded, position_ms);
        return;
    }
    if (std::holds_alternative<state::Stopped>(state_) || std::holds_alternative<state::EndOfTrack>(state_)) {
        player_log()->error("Player::seek called from invalid state: {}", debug(state_));
        return;
    }
    if (std::holds_alternative<state::Invalid>(state_)) exit_broken_invariant("PlayerState::decoder in invalid state");
    // Loading, Stopped, EndOfTrack and Invalid have been dealt with above, so a state that is not
    // Playing must be Paused here.
    PlayingTrack& track = std::holds_alternative<state::Playing>(state_) ? std::get<state::Playing>(state_).track
                                                                           : std::get<state::Paused>(state_).track;
    try {
        track.stream_position_ms = track.decoder->seek(position_ms);
        broadcast(event::SeekCompleted{track.play_request_id, track.track_id, track.stream_position_ms});
    } catch (const core::Error& e) {
        player_log()->error("PlayerInternal::handle_command_seek error: {}", e.error()->display());
    }
    // A paused track needs no read-ahead and has no nominal start to correct; paused_to_playing
    // computes that from the stored position.
    if (!std::holds_alternative<state::Playing>(state_)) return;
    // Ask for the read-ahead before playing on from the new position.
    const float seconds = static_cast<float>(audio::AudioFetchParams::get().read_ahead_while_playing.count());
    // Converts the read-ahead from time to bytes: 5 seconds at 40000 bytes per second would be
    // 200000.
    const std::size_t wanted = audio::saturating_size(seconds * static_cast<float>(track.bytes_per_second));
    track.stream_loader_controller.fetch_next_and_wait(wanted, wanted);
    // The clock is read after the fetch, so the time spent waiting for data does not count as
    // played.
    if (auto* playing = std::get_if<state::Playing>(&state_)) playing->nominal_start = now() - std::chrono::milliseconds(position_ms);
}

// The callback hears Running before the sink begins, but sink_state_ changes only after begin
// succeeds. On failure the pause therefore finds a sink that is not Running and does not call
// finish on it.
void PlayerInternal::start_sink() {
    if (sink_state_ == SinkState::Running) return;
    player_log()->trace("== Starting sink ==");
    if (sink_event_callback_) (*sink_event_callback_)(SinkState::Running);
    try {
        sink_->begin();
        sink_state_ = SinkState::Running;
    } catch (const SinkError& e) {
        player_log()->error("{}", e.display());
        handle_pause();
    }
}

// A temporary stop leaves the sink Interrupted, a full one Closed. Going from Interrupted to
// Closed only changes the state and tells the callback, since finish has already run; repeating a
// stop that is already in effect does nothing.
void PlayerInternal::stop_sink(bool temporarily) {
    switch (sink_state_) {
    case SinkState::Running:
        player_log()->trace("== Stopping sink ==");
        try {
            sink_->finish();
        } catch (const SinkError& e) {
            // A sink that cannot be stopped ends the process, so the lines below run only after a
            // successful finish.
            exit_broken_invariant(e.display());
        }
        sink_state_ = temporarily ? SinkState::Interrupted : SinkState::Closed;
        if (sink_event_callback_) (*sink_event_callback_)(sink_state_);
        break;
    case SinkState::Closed: break;
    case SinkState::Interrupted:
        if (temporarily) break;
        sink_state_ = SinkState::Closed;
        if (sink_event_callback_) (*sink_event_callback_)(sink_state_);
        break;
    }
}

}  // namespace orvex::playback
