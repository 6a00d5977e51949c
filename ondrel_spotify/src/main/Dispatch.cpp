#include "ondrel_spotify/src/main/Dispatch.h"

#include "ondrel_spotify/src/library/OpenTracks.h"
#include "ondrel_spotify/src/library/Uris.h"

namespace ondrel_spotify {

namespace {

// A play while no track is active: the first one asks Spotify to move playback here and starts the
// follow-up; later ones wait for that follow-up (or a pause or stop) to clear the flag.
void inactive_play(const orvex::connect::Spirc& spirc, PluginState& state, PluginTasks& tasks, const std::string& username) {
    if (state.pending_play.exchange(true)) return;
    spirc.transfer(std::nullopt);
    tasks.start_collection_after_transfer(collection_uri(username));
}

}  // namespace

void dispatch_command(const orvex::connect::Spirc& spirc, PluginState& state, PluginTasks& tasks,
                      const std::string& username, Command command) {
    using namespace command;
    std::visit(
        [&](auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, Play>) {
                if (state.active.load()) spirc.play();
                else inactive_play(spirc, state, tasks, username);
            } else if constexpr (std::is_same_v<T, PlayPause>) {
                if (state.active.load()) spirc.play_pause();
                else inactive_play(spirc, state, tasks, username);
            } else if constexpr (std::is_same_v<T, Pause>) {
                state.pending_play.store(false);
                spirc.pause();
            } else if constexpr (std::is_same_v<T, Next>) {
                spirc.next();
            } else if constexpr (std::is_same_v<T, Previous>) {
                spirc.prev();
            } else if constexpr (std::is_same_v<T, Stop>) {
                // There is no stop of its own: a pause, then back to the start.
                state.pending_play.store(false);
                spirc.pause();
                spirc.set_position_ms(0);
            } else if constexpr (std::is_same_v<T, Seek>) {
                spirc.set_position_ms(c.position_ms);
            } else if constexpr (std::is_same_v<T, Open>) {
                if (c.id && c.tracks.empty() && classify_uri(state, *c.id)) {
                    tasks.list_then_open(*c.id, c.start);
                    return;
                }
                open_tracks(spirc, state, c.id, std::move(c.tracks), c.start);
            } else if constexpr (std::is_same_v<T, Queue>) {
                if (!state.active.load()) {
                    state.emit_event({{"event", "status"}, {"text", queue_refusal_text}});
                    return;
                }
                // A text that is no Spotify URI fails with InvalidArgument and its parse error.
                spirc.add_to_queue(orvex::core::SpotifyUri::from_uri(c.id));
            } else if constexpr (std::is_same_v<T, Browse>) {
                tasks.run_browse(c.id);
            } else if constexpr (std::is_same_v<T, Search>) {
                tasks.run_search(c.query);
            } else if constexpr (std::is_same_v<T, Like>) {
                tasks.set_liked(std::move(c.ids), c.liked);
            }
        },
        command.value);
}

}  // namespace ondrel_spotify
