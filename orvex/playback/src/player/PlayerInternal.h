// The player thread's engine. It owns the current track (PlayerState), the one-track preload slot,
// the sink and the listeners, takes commands from the queue one at a time, pulls packets from the
// current track's decoder through the sample pipeline into the sink, and reports every change as a
// PlayerEvent. Runs as a plain loop on the player thread; where a pass would have nothing to do it
// waits on the command queue, which a finished load also wakes. Every load runs on a load thread
// of its own; the destructor joins those still running.
#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

#include "orvex/playback/src/convert/Converter.h"
#include "orvex/playback/src/pipeline/SamplePipeline.h"
#include "orvex/playback/src/player/Player.h"

namespace orvex::playback {

// The pending result of one load thread: completes once, with a track or without one.
class Loader {
public:
    explicit Loader(std::future<std::optional<PlayerLoadedTrackData>> result) : result_(std::move(result)) {}
    // Nothing while the load runs; then its result once (later calls give nothing).
    std::optional<std::optional<PlayerLoadedTrackData>> poll();
    bool finished() const noexcept { return !result_.valid(); }

private:
    std::future<std::optional<PlayerLoadedTrackData>> result_;
};

// The fields of a track that plays or is paused.
struct PlayingTrack {
    core::SpotifyUri track_id;
    std::uint64_t play_request_id = 0;
    std::unique_ptr<AudioDecoder> decoder;
    metadata::AudioItem audio_item;
    NormalisationData normalisation_data;
    double normalisation_factor = 1.0;
    audio::StreamLoaderController stream_loader_controller;
    std::size_t bytes_per_second = 0;
    std::uint32_t duration_ms = 0;
    std::uint32_t stream_position_ms = 0;
    bool preload_requested = false;
    bool is_explicit = false;
};

namespace state {
struct Stopped {};
struct Loading {
    core::SpotifyUri track_id;
    std::uint64_t play_request_id;
    bool play_when_loaded;
    std::shared_ptr<Loader> loader;
};
struct Paused {
    PlayingTrack track;
};
struct Playing {
    PlayingTrack track;
    std::optional<std::chrono::steady_clock::time_point> nominal_start;
};
struct EndOfTrack {
    core::SpotifyUri track_id;
    std::uint64_t play_request_id;
    PlayerLoadedTrackData loaded_track;
};
struct Invalid {};
}  // namespace state

using PlayerState = std::variant<state::Stopped, state::Loading, state::Paused, state::Playing, state::EndOfTrack, state::Invalid>;

// Stopped, Invalid; Paused { track_id: SpotifyUri(...), play_request_id: 3 }
std::string debug(const PlayerState& state);

namespace preload {
struct Empty {};
struct Loading {
    core::SpotifyUri track_id;
    std::shared_ptr<Loader> loader;
};
struct Ready {
    core::SpotifyUri track_id;
    std::unique_ptr<PlayerLoadedTrackData> loaded_track;
};
}  // namespace preload
using PreloadSlot = std::variant<preload::Empty, preload::Loading, preload::Ready>;

class PlayerInternal {
public:
    PlayerInternal(PlaybackSettings settings, PlayerParts parts, std::shared_ptr<CommandQueue> commands, std::uint64_t player_id);
    // Logs its debug line, then joins the load threads still running.
    ~PlayerInternal();

    // The loop, until the command queue is closed and drained.
    void run();

private:
    // PlayerCommands.cpp
    void handle_command(PlayerCommand taken);
    void handle_play();
    void handle_pause();
    void handle_player_stop();
    void handle_command_seek(std::uint32_t position_ms);
    void handle_explicit_filter(bool filter);
    void paused_to_playing();
    void playing_to_paused();
    void start_sink();
    void stop_sink(bool temporarily);
    void broadcast(PlayerEvent::Value event);
    std::chrono::steady_clock::time_point now() const { return clocks_->monotonic_now(); }

    // PlayerPackets.cpp
    void handle_packet();
    void playing_to_end_of_track();
    void correct_position(state::Playing& playing, bool skipped, std::uint32_t old_position, std::uint32_t new_position);
    void check_preload_due();

    // PlayerLoading.cpp
    void handle_command_load(core::SpotifyUri track_id, std::optional<std::uint64_t> play_request_id, bool play,
                             std::uint32_t position_ms);
    void handle_command_preload(core::SpotifyUri track_id);
    std::shared_ptr<Loader> load_track(const core::SpotifyUri& track_id, std::uint32_t position_ms);
    void poll_load();
    void poll_preload();
    void start_playback(core::SpotifyUri track_id, std::uint64_t play_request_id, PlayerLoadedTrackData loaded_track, bool play);

    PlaybackSettings settings_;
    core::Session session_;
    std::unique_ptr<VolumeGetter> volume_getter_;
    TrackLoader loader_;
    const core::Clocks* clocks_;
    std::shared_ptr<CommandQueue> commands_;
    std::uint64_t player_id_;
    Converter converter_;
    std::unique_ptr<AudioSink> sink_;
    SamplePipeline pipeline_;

    PlayerState state_ = state::Stopped{};
    PreloadSlot preload_ = preload::Empty{};
    SinkState sink_state_ = SinkState::Closed;
    std::optional<SinkEventCallback> sink_event_callback_;
    std::vector<core::Sender<PlayerEvent>> event_senders_;
    std::chrono::steady_clock::time_point last_position_report_;
    bool auto_normalise_as_album_ = false;
    std::uint64_t play_request_id_counter_ = 0;

    // Load threads by id; shared with the threads, which remove their own entry when done.
    struct LoadHandles {
        std::mutex mutex;
        std::map<std::thread::id, std::thread> threads;  // guarded by mutex
    };
    std::shared_ptr<LoadHandles> load_handles_ = std::make_shared<LoadHandles>();
};

// Logs `message` at error (target orvex_playback::player), flushes and ends the process with
// status 1: a broken invariant of the player.
[[noreturn]] void exit_broken_invariant(const std::string& message);

}  // namespace orvex::playback
