// Everything the Connect device knows about itself and about what it plays: the PutStateRequest it
// publishes (device info, player state, active flag, last command), the default and autoplay
// contexts the tracks come from, the queue, the shuffle and the restrictions.
//
// A plain value owned by the connect control task: every method runs on that task, takes the state
// exclusively and never blocks. Failing operations throw orvex::core::Error converted from a
// StateError (or pass on the id parser's error). The sources are split by aspect: ConnectState.cpp
// (record and creation), Tracks.cpp, Context.cpp, Options.cpp (options and restrictions),
// Transfer.cpp; Provider.cpp holds the providers and marks, Pages.cpp the page operations.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connect.pb.h"
#include "context.pb.h"
#include "transfer_state.pb.h"
#include "orvex/connect/src/config/ConnectConfig.h"
#include "orvex/connect/src/config/ConnectErrors.h"
#include "orvex/connect/src/shuffle/ShuffleVec.h"
#include "orvex/connect/src/state/PlayStatus.h"
#include "orvex/connect/src/state/Provider.h"
#include "orvex/connect/src/state/Random.h"
#include "orvex/core/src/dealer/Command.h"
#include "orvex/core/src/id/SpotifyUri.h"

namespace orvex::core {
class Session;
class SpClient;
struct Request;
}  // namespace orvex::core

namespace orvex::connect {

using ContextKind = UpdateKind;

inline constexpr int kMaxNextTracks = 80;
inline constexpr int kMaxPrevTracks = 10;

// A resolved context as the state keeps it.
struct LoadedContext {
    ShuffleVec<spotify::connectstate::ProvidedTrack> tracks;
    std::optional<spotify::player::proto::Restrictions> restrictions;
    std::map<std::string, std::string> metadata;  // plus "shuffle_seed" and "initial_track" while shuffled
    // track: the fill position (context index of the next track to copy); page: the pass counter.
    spotify::connectstate::ContextIndex index;
};

// How reset_context treats the loaded contexts.
struct ContextReset {
    enum class Kind { Full, RewindIndex, IfChanged };
    Kind kind = Kind::Full;
    std::string uri;  // for IfChanged
    static ContextReset full() { return {Kind::Full, {}}; }
    static ContextReset rewind_index() { return {Kind::RewindIndex, {}}; }
    static ContextReset if_changed(std::string uri) { return {Kind::IfChanged, std::move(uri)}; }
};

// The session's identities the device announces.
struct DeviceIdentity {
    std::string device_id;
    std::string client_id;
    std::string session_id;
    static DeviceIdentity of(const core::Session& session);
};

// The body of the POST that pulls playback to this device.
struct TransferRequest {
    core::TransferOptions transfer_options;
    // Compact JSON: {"transfer_options":{...}} with the present options in their order.
    std::string to_json() const;
    std::string debug() const;
};

class ConnectState {
public:
    ConnectState(const ConnectConfig& config, const DeviceIdentity& identity,
                 std::shared_ptr<RandomSource> random = thread_random());

    // ---- Record (ConnectState.cpp) ----
    // Clears playback: inactive, fresh player state keeping the session id; contexts, unavailable
    // URIs, the transfer shuffle, the last command and the device info stay.
    void reset();
    const spotify::connectstate::PlayerState& player() const;
    spotify::connectstate::PlayerState& player_mut();
    const spotify::connectstate::DeviceInfo& device_info() const;
    const spotify::connectstate::PutStateRequest& request() const { return request_; }
    spotify::connectstate::PutStateRequest& request_mut() { return request_; }
    std::uint16_t volume_step_size() const noexcept { return volume_step_size_; }
    bool is_active() const noexcept { return request_.active(); }
    // Marks the device active (recording when) or inactive.
    void set_active(bool active, std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
    void set_volume(std::uint32_t volume);
    void update_position(std::uint32_t position_ms, std::int64_t timestamp_ms);
    void update_position_in_relation(std::int64_t timestamp_ms);
    void set_now(std::uint64_t now_ms);
    void set_last_command(const core::Request& request);
    void update_queue_revision();

    // ---- Publication (Publish.cpp) ----
    // The published playing, paused and buffering flags and the speed of a play status.
    void set_status(const PlayStatus& status);
    bool is_playing() const;
    // PUTs the state with `reason` as its update reason for this one PUT; the response body.
    boost::asio::awaitable<std::vector<std::uint8_t>> put_state_with_reason(core::SpClient& spclient, int reason);
    // Resets playback and both contexts, then announces the inactive device.
    boost::asio::awaitable<std::vector<std::uint8_t>> deactivate(core::SpClient& spclient);

    // ---- Track lists and queue (Tracks.cpp) ----
    std::optional<std::uint32_t> next_track();
    std::optional<spotify::connectstate::ProvidedTrack> prev_track();
    void fill_up_next_tracks();
    void set_current_track(std::size_t index);
    void set_current_track_random();
    void reset_playback_to_position(std::optional<std::size_t> index);
    void add_to_queue(spotify::connectstate::ProvidedTrack track, bool update_revision);
    void set_next_tracks(std::vector<spotify::connectstate::ProvidedTrack> tracks);
    void set_prev_tracks(std::vector<spotify::connectstate::ProvidedTrack> tracks);
    void handle_set_queue(const core::SetQueueCommand& command);
    void clear_queue();
    void clear_next_tracks();
    void clear_prev_track();
    void mark_unavailable(const core::SpotifyUri& id);
    std::vector<std::string> recent_track_uris() const;
    std::optional<core::SpotifyUri> preview_next_track() const;
    void set_track(spotify::connectstate::ProvidedTrack track);
    bool is_skip_track(const spotify::connectstate::ProvidedTrack& track, std::optional<std::uint32_t> iteration) const;

    // ---- Contexts (Context.cpp) ----
    const LoadedContext& get_context(ContextKind kind) const;
    // Stores a resolved context; gives the URIs of set-aside pages still to resolve, if any.
    std::optional<std::vector<std::string>> update_context(spotify::player::proto::Context context, ContextKind kind);
    void fill_context_from_page(spotify::player::proto::ContextPage page);
    bool merge_context(const std::optional<spotify::player::proto::ContextPage>& page);
    void reset_context(const ContextReset& how);
    void set_active_context(ContextKind kind);
    spotify::connectstate::ProvidedTrack context_to_provided_track(
        const spotify::player::proto::ContextTrack& track, const std::optional<std::string>& context_uri,
        std::optional<std::size_t> context_index, const std::map<std::string, std::string>* page_metadata,
        std::optional<Provider> provider) const;
    static std::optional<std::string> find_valid_uri(const std::optional<std::string>& context_uri,
                                                     const spotify::player::proto::ContextPage* first_page);

    // ---- Options and restrictions (Options.cpp) ----
    void set_shuffle(bool on);
    void set_repeat_context(bool on);
    void set_repeat_track(bool on);
    bool repeat_track() const;
    void reset_options();
    void handle_shuffle(bool on);
    void handle_set_repeat_context(bool on);
    void shuffle_new();
    void shuffle_restore(const std::string& initial_track_uri, std::uint64_t seed);
    void reshuffle_with_seed(std::uint64_t seed, const std::string& initial_uri);
    void update_restrictions();
    void clear_restrictions();

    // ---- Transfer (Transfer.cpp) ----
    void handle_initial_transfer(spotify::player::proto::TransferState& transfer,
                                 const std::optional<std::string>& context_uri);
    spotify::connectstate::ProvidedTrack current_track_from_transfer(const spotify::player::proto::TransferState& transfer) const;
    void finish_transfer(const spotify::player::proto::TransferState& transfer);

    // ---- Fields the control task and the resolver read and write ----
    std::optional<LoadedContext> context;           // the default context
    std::optional<LoadedContext> autoplay_context;  // the autoplay continuation
    std::vector<std::string> unavailable_uris;
    struct TransferShuffle {
        std::string initial_track;
        std::uint64_t seed = 0;
    };
    std::optional<TransferShuffle> transfer_shuffle;
    std::optional<std::chrono::system_clock::time_point> active_since;
    std::uint64_t queue_count = 0;
    ContextKind active_context = ContextKind::Default;
    ContextKind fill_up_context = ContextKind::Default;

    RandomSource& random() { return *random_; }

private:
    LoadedContext* context_of(ContextKind kind);
    const LoadedContext* context_of(ContextKind kind) const;
    LoadedContext& require_context(ContextKind kind);
    spotify::connectstate::ContextPlayerOptions& ensure_player_options();
    void push_prev_track(spotify::connectstate::ProvidedTrack track);
    void clear_index();
    void set_index_track(std::uint32_t track);
    LoadedContext loaded_context_from_page(const spotify::player::proto::ContextPage& page,
                                           std::map<std::string, std::string> metadata,
                                           std::optional<spotify::player::proto::Restrictions> restrictions,
                                           const std::optional<std::string>& uri, std::optional<std::size_t> start,
                                           std::optional<Provider> provider) const;
    struct FoundIndex {
        std::uint32_t position;
        bool fallback;
    };
    std::optional<FoundIndex> find_current_index(const std::vector<spotify::connectstate::ProvidedTrack>& new_tracks);
    std::string new_uid() const;

    spotify::connectstate::PutStateRequest request_;
    std::uint16_t volume_step_size_ = 1024;
    std::shared_ptr<RandomSource> random_;
};

// Copies every field of `from` into the field of the same name of `to` (messages of the two
// packages with the same shapes, such as the context and connect-state restrictions); a field
// without a namesake is not carried.
void copy_by_field_name(const google::protobuf::Message& from, google::protobuf::Message& to);

}  // namespace orvex::connect
