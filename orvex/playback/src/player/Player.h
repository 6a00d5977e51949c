// The player handle. Every operation builds one PlayerCommand, puts it on the player thread's queue
// and returns at once; the player thread (PlayerInternal) acts on the commands in order and
// reports what happens as PlayerEvents to every registered listener. Shared between the Connect
// task and the plugin; any thread may call any operation, and none fails towards its caller.
// Destroying the last reference closes the queue and joins the player thread, so it must not happen
// on the player thread itself.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "orvex/core/src/date/Clock.h"
#include "orvex/core/src/dealer/Channel.h"
#include "orvex/core/src/session/Session.h"
#include "orvex/playback/src/config/PlaybackSettings.h"
#include "orvex/playback/src/loader/PlayerLoadedTrackData.h"
#include "orvex/playback/src/mixer/Mixer.h"
#include "orvex/playback/src/player/CommandQueue.h"
#include "orvex/playback/src/player/PlayerCommand.h"
#include "orvex/playback/src/player/PlayerEvent.h"
#include "orvex/playback/src/sink/AudioSink.h"

namespace orvex::playback {

// Called once, on the player thread, for the player's sink.
using SinkBuilder = std::function<std::unique_ptr<AudioSink>()>;

// What the player is built with beyond its settings.
struct PlayerParts {
    core::Session session;
    std::unique_ptr<VolumeGetter> volume_getter;
    SinkBuilder sink_builder;
    // Runs every load and preload, each on a load thread of its own.
    TrackLoader loader;
    // "Now" of the player (its monotonic clock); the session's clocks when null.
    const core::Clocks* clocks = nullptr;
};

class Player {
public:
    // Logs the normalisation settings when normalisation is on, starts the player thread and
    // returns the handle. Throws std::system_error when the thread cannot be started.
    static std::shared_ptr<Player> spawn(PlaybackSettings settings, PlayerParts parts);

    // A handle without a player thread whose commands go to `queue`, which the caller reads: what
    // the player is told, for the tests of its callers.
    static std::shared_ptr<Player> over_queue(std::shared_ptr<CommandQueue> queue);

    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;
    // Logs "Shutting down player thread ...", closes the queue and joins the thread (logging
    // "Player thread Error: ..." when it ended abnormally).
    ~Player();

    void load(core::SpotifyUri track_id, bool start_playing, std::uint32_t position_ms);
    void preload(core::SpotifyUri track_id);
    void play();
    void pause();
    void stop();
    void seek(std::uint32_t position_ms);
    void emit_volume_changed_event(std::uint16_t volume);
    void emit_session_connected_event(std::string connection_id, std::string user_name);
    void emit_session_disconnected_event(std::string connection_id, std::string user_name);
    void emit_session_client_changed_event(std::string client_id, std::string client_name, std::string client_brand_name,
                                           std::string client_model_name);
    void emit_filter_explicit_content_changed_event(bool filter);
    void emit_shuffle_changed_event(bool shuffle);
    void emit_repeat_changed_event(bool repeat_context, bool repeat_track);
    void emit_auto_play_changed_event(bool auto_play);
    void emit_set_queue_event(std::string context_uri, std::optional<TextPair> context_pair, std::vector<TextPair> prev_tracks,
                              std::vector<TextPair> next_tracks);

    // A new listener: it receives every event the player thread sends after it takes the
    // registration, in order. The channel reports closed once the player thread has ended and the
    // queued events are drained.
    core::Receiver<PlayerEvent> get_player_event_channel();

    // Commands of the player that no operation above sends.
    void set_session(core::Session session);
    void set_sink_event_callback(std::optional<SinkEventCallback> callback);
    void set_auto_normalise_as_album(bool value);

private:
    struct Thread {
        std::thread thread;
        std::exception_ptr failure;  // written by the thread before it ends, read after the join
    };
    Player(std::shared_ptr<CommandQueue> queue, std::unique_ptr<Thread> thread);
    // Sends, or logs "Player Commands Error: channel closed" when the player thread is gone.
    void command(PlayerCommand::Value value);

    std::optional<CommandQueue::Sender> commands_;
    std::unique_ptr<Thread> thread_;
};

}  // namespace orvex::playback
