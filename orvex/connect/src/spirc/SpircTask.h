// The connect control task: the one task that makes this program a Spotify Connect device. It owns
// the device state and is its only writer; it serves the dealer's pushes and remote-control
// requests, the Spirc handle's commands and the player's events, resolves contexts one at a time
// and publishes the device state. Its sources are split by aspect: SpircLoop.cpp (the wait, the
// connection id, cluster updates, shut-down), SpircCommands.cpp, SpircRequests.cpp, SpircLoad.cpp,
// SpircPublish.cpp, SpircTransport.cpp, SpircTransfer.cpp, SpircEvents.cpp, SpircUpdates.cpp.
//
// Every method runs on the task's own coroutine, one at a time; no locks. Other threads reach it
// only through its channels.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connect.pb.h"
#include "social_connect_v2.pb.h"
#include "transfer_state.pb.h"
#include "orvex/connect/src/config/ConnectConfig.h"
#include "orvex/connect/src/resolver/ContextResolver.h"
#include "orvex/connect/src/spirc/SpircCommand.h"
#include "orvex/connect/src/state/ConnectState.h"
#include "orvex/connect/src/state/PlayStatus.h"
#include "orvex/core/src/dealer/Channel.h"
#include "orvex/core/src/dealer/Registry.h"
#include "orvex/core/src/session/Session.h"
#include "orvex/playback/src/mixer/Mixer.h"
#include "orvex/playback/src/player/Player.h"

namespace spotify::playlist4 {
class PlaylistModificationInfo;
}
namespace spotify::user_attributes {
class UserAttributesUpdate;
class UserAttributesMutation;
}  // namespace spotify::user_attributes

namespace orvex::connect {

// The dealer's inputs of the device and its requests (the first nine inputs of the task's wait).
struct DealerInputs {
    core::Subscription connection_id_update;      // "hm://pusher/v1/connections/"
    core::Subscription cluster_update;            // "hm://connect-state/v1/cluster"
    core::RequestStream requests;                 // "hm://connect-state/v1/player/command"
    core::Subscription volume_update;             // "hm://connect-state/v1/connect/volume"
    core::Subscription logout_request;            // "hm://connect-state/v1/connect/logout"
    core::Subscription playlist_update;           // "hm://playlist/v2/playlist/"
    core::Subscription user_attributes_update;    // "spotify:user:attributes:update"
    core::Subscription user_attributes_mutation;  // "spotify:user:attributes:mutated"
    core::Subscription session_update;            // "social-connect/v2/session_update"
};

// Everything the task is built from.
struct SpircTaskParts {
    ConnectConfig config;
    core::Session session;
    std::shared_ptr<playback::Player> player;
    std::shared_ptr<playback::Mixer> mixer;
    DealerInputs dealer;
    core::Receiver<SpircCommand> commands;
    core::Receiver<playback::PlayerEvent> player_events;
    // Starts and closes the session's dealer; both throw Error.
    std::function<boost::asio::awaitable<void>()> start_dealer;
    std::function<boost::asio::awaitable<void>()> close_dealer;
    // Draws each pass's first branch, the shuffle seeds and random positions.
    std::shared_ptr<RandomSource> random = thread_random();
    std::uint64_t spirc_id = 0;
};

// A session update as it came: read as a SessionUpdate, or the raw JSON text when it does not read.
struct SessionUpdateItem {
    std::optional<socialconnect::SessionUpdate> update;
    std::string raw_json;
};

class SpircTask {
public:
    explicit SpircTask(SpircTaskParts parts);
    // Logs "drop Spirc[<id>]".
    ~SpircTask();
    SpircTask(const SpircTask&) = delete;
    SpircTask& operator=(const SpircTask&) = delete;

    // The inputs of the task's wait, in the order a pass tries them from its random first one: the
    // dealer's nine, the Spirc handle's commands, the player's events, the end of the state
    // publication's delay, the end of the volume publication's delay, the next context's fetch.
    enum class Input {
        connection_id_update, cluster_update, request, volume_update, logout_request, playlist_update,
        user_attributes_update, user_attributes_mutation, session_update,
        command, player_event, state_delay, volume_delay, next_context,
    };
    static constexpr std::size_t kInputCount = 14;

    // Starts the dealer, serves every input until the task ends, then shuts the device down.
    static boost::asio::awaitable<void> run_loop(std::unique_ptr<SpircTask> task);

    // Unix milliseconds on the service's clock: the session's wall clock plus its time delta.
    std::int64_t now_ms() const;

    // ---- Commands (SpircCommands.cpp) ----
    boost::asio::awaitable<void> execute_command(SpircCommand command);

    // ---- Requests (SpircRequests.cpp) ----
    // Carries out one remote-control request and sends its reply; throws Internal "channel
    // closed" when the reply channel is gone.
    boost::asio::awaitable<void> carry_out_request(core::Request request, core::Sender<core::Reply> reply);

    // ---- Load (SpircLoad.cpp) ----
    boost::asio::awaitable<void> carry_out_load(LoadRequest request, std::optional<std::uint32_t> fallback_index,
                                                std::optional<spotify::player::proto::ContextPage> page);
    void load_track_list_context(const std::vector<std::string>& uris);

    // ---- Publication (SpircPublish.cpp) ----
    boost::asio::awaitable<void> publish_state();
    boost::asio::awaitable<void> disconnect_device();

    // ---- Transport (SpircTransport.cpp) ----
    void load_track(bool start_playing, std::uint32_t position_ms);
    void set_volume(std::uint16_t volume);
    void handle_play();
    void handle_pause();
    void handle_play_pause();
    void handle_next(std::optional<std::string> track_uri);
    void handle_prev();
    void handle_seek(std::uint32_t position_ms);
    void handle_stop();
    void handle_shuffle(bool shuffle);
    void handle_repeat_context(bool repeat);
    void handle_repeat_track(bool repeat);
    void handle_volume_up();
    void handle_volume_down();
    void handle_activate();

    // ---- Transfer (SpircTransfer.cpp) ----
    void handle_transfer(spotify::player::proto::TransferState transfer);

    // ---- Player events (SpircEvents.cpp) ----
    void handle_player_event(const playback::PlayerEvent& event);
    void preload_next_track();
    void handle_track_unavailable(const core::SpotifyUri& track);

    // ---- Context and background updates (SpircUpdates.cpp) ----
    // Whether the state's set-up finished with this context.
    bool handle_next_context(std::optional<spotify::player::proto::Context> context, const core::Error* failure);
    void add_autoplay_resolving_when_required();
    void emit_set_queue_event();
    void handle_session_update(const SessionUpdateItem& item);
    void handle_playlist_modification(const spotify::playlist4::PlaylistModificationInfo& info);
    void handle_user_attributes_update(const spotify::user_attributes::UserAttributesUpdate& update);
    void handle_user_attributes_mutation(const spotify::user_attributes::UserAttributesMutation& mutation);

    // Read by tests and the loop.
    ConnectState& state() noexcept { return connect_state_; }
    ContextResolver& resolver() noexcept { return resolver_; }
    const PlayStatus& play_status() const noexcept { return play_status_; }

private:
    boost::asio::awaitable<void> serve();
    boost::asio::awaitable<void> shut_down();
    // One item of one of the dealer's inputs; true when it ends the loop.
    boost::asio::awaitable<bool> serve_dealer_input(Input input, std::optional<core::Message> message,
                                                    std::optional<core::RequestItem> request);
    // Handles one connection id; throws when the reason-3 PUT or the take-over fails.
    boost::asio::awaitable<void> handle_connection_id(std::string connection_id);
    boost::asio::awaitable<void> handle_cluster_update(const spotify::connectstate::ClusterUpdate& update);
    boost::asio::awaitable<void> add_to_queue(const core::SpotifyUri& uri);
    boost::asio::awaitable<void> carry_out_command(core::Command& command);
    boost::asio::awaitable<void> carry_out_play(core::PlayCommand& play);
    // The fetch inside a load: resolve the next entry at once and hand over its outcome.
    boost::asio::awaitable<void> resolve_next_now();
    void update_position(std::uint32_t position_ms);
    bool is_active() const noexcept { return connect_state_.is_active(); }
    const spotify::connectstate::ProvidedTrack& current_track() const;

    ConnectConfig config_;
    core::Session session_;
    std::shared_ptr<playback::Player> player_;
    std::shared_ptr<playback::Mixer> mixer_;
    DealerInputs dealer_;
    std::optional<core::Receiver<SpircCommand>> commands_;
    std::optional<core::Receiver<playback::PlayerEvent>> player_events_;
    std::function<boost::asio::awaitable<void>()> start_dealer_;
    std::function<boost::asio::awaitable<void>()> close_dealer_;
    std::shared_ptr<RandomSource> random_;
    std::uint64_t spirc_id_;

    ConnectState connect_state_;
    ContextResolver resolver_;
    PlayStatus play_status_;
    std::optional<std::uint64_t> play_request_id_;
    std::optional<spotify::player::proto::TransferState> transfer_state_;
    bool emit_set_queue_events_;

    bool connection_established_ = false;
    bool shutdown_requested_ = false;
    bool state_update_pending_ = false;
    bool volume_update_pending_ = false;
};

}  // namespace orvex::connect
