// The plugin's library tasks: browse and search answers, likes, lyrics, the account name, the
// liked state of what plays, the player's events as host events, and the play and open
// follow-ups. Each runs as its own task on the run time and reports through the event writer.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ondrel_spotify/src/main/Dispatch.h"
#include "ondrel_spotify/src/main/Lyrics.h"
#include "ondrel_spotify/src/main/PluginState.h"
#include "orvex/connect/src/spirc/Spirc.h"
#include "orvex/core/src/dealer/Channel.h"
#include "orvex/core/src/runtime/Runtime.h"
#include "orvex/core/src/session/Session.h"
#include "orvex/playback/src/player/PlayerEvent.h"

namespace ondrel_spotify {

inline const std::string like_refusal_text = "Spotify didn't take it";
inline const std::string disconnected_text = "Disconnected from Spotify";
// Collection items per write request.
inline constexpr std::size_t like_batch = 100;

// One "items" event: the listing of `id` under the 60 s limit, or its error.
boost::asio::awaitable<void> run_browse(orvex::core::Session session, PluginState& state, std::optional<std::string> id);
// One "results" event: the tracks of the search URI of `query` under the 60 s limit, or the error.
boost::asio::awaitable<void> run_search(orvex::core::Session session, PluginState& state, std::string query);
// Writes the changed likes in chunks of 100; then "liked" (and "changed" when anything was written).
boost::asio::awaitable<void> set_liked(orvex::core::Session session, PluginState& state, std::vector<std::string> ids,
                                       bool liked);
// Loads the liked set, then sends the liked state of the announced track when it is known.
boost::asio::awaitable<void> report_current_liked(orvex::core::Session session, PluginState& state);
// One "account" event: the profile's display name, else the user name.
boost::asio::awaitable<void> report_account(orvex::core::Session session, PluginState& state);

// One "lyrics" event for the track `uri` whose base62 id is `id`.
boost::asio::awaitable<void> fetch_lyrics(orvex::core::Session session, PluginState& state, std::string uri, std::string id);

// Turns the player's events into track, state, position, status, lyrics and error events until the
// channel ends. Lyrics requests run as tasks of their own on `runtime`.
boost::asio::awaitable<void> forward_player_events(orvex::core::Receiver<orvex::playback::PlayerEvent> events,
                                                   PluginState& state, orvex::core::Session session,
                                                   orvex::core::Runtime& runtime);

// After 3 s: opens the collection unless a track has started or the play was withdrawn.
boost::asio::awaitable<void> start_collection_after_transfer(PluginState& state, orvex::connect::Spirc spirc,
                                                             std::string collection_uri);
// Lists `id` (remembering its tracks), then opens it.
boost::asio::awaitable<void> list_then_open(orvex::core::Session session, PluginState& state, orvex::connect::Spirc spirc,
                                            std::string id, std::optional<std::string> start);

// The tasks the dispatch starts, on the run time that was current when the device became ready.
class LibraryTasks final : public PluginTasks {
public:
    explicit LibraryTasks(PluginState& state) : state_(state) {}
    void start_background(orvex::core::Session session, orvex::core::Receiver<orvex::playback::PlayerEvent> events,
                          orvex::connect::Spirc spirc) override;
    void start_collection_after_transfer(std::string collection_uri) override;
    void list_then_open(std::string id, std::optional<std::string> start) override;
    void run_browse(std::optional<std::string> id) override;
    void run_search(std::string query) override;
    void set_liked(std::vector<std::string> ids, bool liked) override;

private:
    PluginState& state_;
    orvex::core::Runtime* runtime_ = nullptr;
    std::optional<orvex::core::Session> session_;
    std::optional<orvex::connect::Spirc> spirc_;
};

}  // namespace ondrel_spotify
