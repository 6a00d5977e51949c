/*
 * Implements the player handle as a thin front for a thread that owns the real player. Spawning
 * creates the queue, the handle with its sender and then the thread, which builds a PlayerInternal
 * and runs it until the queue closes. The public operations pack their arguments into a command
 * and pass it to one common send routine. Destruction drops the sender, which ends the loop, and
 * then joins the thread and logs any failure it left behind.
 */
#include "orvex/playback/src/player/Player.h"

#include <atomic>

#include "orvex/core/src/config/Log.h"
#include "orvex/playback/src/player/PlayerInternal.h"

namespace orvex::playback {

const std::shared_ptr<spdlog::logger>& player_log();

namespace {

std::atomic<std::uint64_t> player_counter{0};

void log_settings(const PlaybackSettings& s) {
    if (!s.normalisation) return;
    const auto& log = player_log();
    log->debug("Normalisation Type: {}", debug(s.normalisation_type));
    log->debug("Normalisation Pregain: {:.1f} dB", s.normalisation_pregain_db);
    log->debug("Normalisation Threshold: {:.1f} dBFS", s.normalisation_threshold_dbfs);
    log->debug("Normalisation Method: {}", debug(s.normalisation_method));
    if (s.normalisation_method == NormalisationMethod::Dynamic) {
        // The settings hold attack and release as smoothing coefficients, so they are turned back
        // into durations for the log.
        const auto ms = [](double cf) { return std::chrono::duration<double, std::milli>(coefficient_to_duration(cf)).count(); };
        log->debug("Normalisation Attack: {:.0f} ms", ms(s.normalisation_attack_cf));
        log->debug("Normalisation Release: {:.0f} ms", ms(s.normalisation_release_cf));
        log->debug("Normalisation Knee: {} dB", s.normalisation_knee_db);
    }
}

// Rethrows the stored exception to recover its type; the last handler covers thrown values that
// are not std::exception.
std::string failure_text(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const core::Error& e) {
        return e.debug();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

}  // namespace

std::shared_ptr<Player> Player::spawn(PlaybackSettings settings, PlayerParts parts) {
    log_settings(settings);
    auto queue = std::make_shared<CommandQueue>();
    auto thread = std::make_unique<Thread>();
    // The Thread object stays at this address when its unique_ptr moves into the handle, and the
    // handle's destructor joins before freeing it, so the thread can write through t until it
    // ends.
    Thread* t = thread.get();
    // The handle's sender exists before the thread starts, so the thread never sees a queue closed
    // for want of senders before the handle is gone.
    std::shared_ptr<Player> player(new Player(queue, std::move(thread)));
    t->thread = std::thread([t, queue, settings = std::move(settings), parts = std::move(parts)]() mutable {
        try {
            const std::uint64_t id = player_counter.fetch_add(1);
            player_log()->debug("new Player [{}]", id);
            {
                // The inner scope destroys PlayerInternal, which joins its load threads, before
                // the finished line is logged and the queue is closed to senders.
                PlayerInternal internal(std::move(settings), std::move(parts), queue, id);
                internal.run();
            }
            player_log()->debug("PlayerInternal thread finished.");
        } catch (...) {
            // An exception must not leave the thread function, as that would terminate the
            // process; it is kept for the destructor to log after the join.
            t->failure = std::current_exception();
        }
        // Reached after a normal end and after a failure alike, so later sends return false
        // instead of filling a queue that nobody reads.
        queue->close_receiver();
    });
    return player;
}

Player::Player(std::shared_ptr<CommandQueue> queue, std::unique_ptr<Thread> thread)
    : commands_(std::in_place, std::move(queue)), thread_(std::move(thread)) {}

// The handle still counts as a sender, so the reader of the queue sees it close when the handle
// goes; with no Thread, the destructor has nothing to join.
std::shared_ptr<Player> Player::over_queue(std::shared_ptr<CommandQueue> queue) {
    return std::shared_ptr<Player>(new Player(std::move(queue), nullptr));
}

Player::~Player() {
    player_log()->debug("Shutting down player thread ...");
    // Must come before the join: the player loop returns once no sender is left, and joining first
    // would wait forever. Commands already queued are still handled, because the queue reports
    // closed only when it is empty.
    commands_.reset();
    if (thread_ && thread_->thread.joinable()) {
        thread_->thread.join();
        if (thread_->failure) player_log()->error("Player thread Error: {}", failure_text(thread_->failure));
    }
}

void Player::command(PlayerCommand::Value value) {
    if (!commands_) return;
    if (!commands_->send(PlayerCommand{std::move(value)})) player_log()->error("Player Commands Error: channel closed");
}

void Player::load(core::SpotifyUri track_id, bool start_playing, std::uint32_t position_ms) {
    command(command::Load{std::move(track_id), start_playing, position_ms});
}
void Player::preload(core::SpotifyUri track_id) { command(command::Preload{std::move(track_id)}); }
void Player::play() { command(command::Play{}); }
void Player::pause() { command(command::Pause{}); }
void Player::stop() { command(command::Stop{}); }
void Player::seek(std::uint32_t position_ms) { command(command::Seek{position_ms}); }
void Player::emit_volume_changed_event(std::uint16_t volume) { command(command::EmitVolumeChangedEvent{volume}); }
void Player::emit_session_connected_event(std::string connection_id, std::string user_name) {
    command(command::EmitSessionConnectedEvent{std::move(connection_id), std::move(user_name)});
}
void Player::emit_session_disconnected_event(std::string connection_id, std::string user_name) {
    command(command::EmitSessionDisconnectedEvent{std::move(connection_id), std::move(user_name)});
}
void Player::emit_session_client_changed_event(std::string client_id, std::string client_name, std::string client_brand_name,
                                               std::string client_model_name) {
    command(command::EmitSessionClientChangedEvent{std::move(client_id), std::move(client_name), std::move(client_brand_name),
                                                   std::move(client_model_name)});
}
void Player::emit_filter_explicit_content_changed_event(bool filter) {
    command(command::EmitFilterExplicitContentChangedEvent{filter});
}
void Player::emit_shuffle_changed_event(bool shuffle) { command(command::EmitShuffleChangedEvent{shuffle}); }
void Player::emit_repeat_changed_event(bool repeat_context, bool repeat_track) {
    command(command::EmitRepeatChangedEvent{repeat_context, repeat_track});
}
void Player::emit_auto_play_changed_event(bool auto_play) { command(command::EmitAutoPlayChangedEvent{auto_play}); }
void Player::emit_set_queue_event(std::string context_uri, std::optional<TextPair> context_pair,
                                  std::vector<TextPair> prev_tracks, std::vector<TextPair> next_tracks) {
    command(command::EmitSetQueueEvent{std::move(context_uri), std::move(context_pair), std::move(prev_tracks),
                                       std::move(next_tracks)});
}
void Player::set_session(core::Session session) { command(command::SetSession{std::move(session)}); }
void Player::set_sink_event_callback(std::optional<SinkEventCallback> callback) {
    command(command::SetSinkEventCallback{std::move(callback)});
}
void Player::set_auto_normalise_as_album(bool value) { command(command::SetAutoNormaliseAsAlbum{value}); }

core::Receiver<PlayerEvent> Player::get_player_event_channel() {
    // The sending end travels through the queue like any other command, so the listener misses
    // events caused by commands sent before it.
    auto [sender, receiver] = core::make_channel<PlayerEvent>();
    command(command::AddEventSender{std::move(sender)});
    // A structured binding is not moved implicitly on return, hence the explicit move.
    return std::move(receiver);
}

}  // namespace orvex::playback
