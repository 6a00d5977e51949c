/*
 * Answers the host's library commands and turns player events into host events, using coroutines
 * that ask Spotify through the session and report through PluginState::emit_event. The free
 * functions do the work; the LibraryTasks methods at the end only copy what a task needs into a
 * lambda and spawn it detached. start_background has to come first, since it stores the run time,
 * session and device handle that the other methods need, and until then those return without
 * effect. The tasks hold the PluginState by reference, so it must outlive them.
 */
#include "ondrel_spotify/src/main/LibraryTasks.h"

#include <chrono>

#include "collection.pb.h"
#include "ondrel_spotify/src/library/Collection.h"
#include "ondrel_spotify/src/library/ContextResolve.h"
#include "ondrel_spotify/src/library/Items.h"
#include "ondrel_spotify/src/library/Listing.h"
#include "ondrel_spotify/src/library/OpenTracks.h"
#include "ondrel_spotify/src/library/Replies.h"
#include "ondrel_spotify/src/library/Requests.h"
#include "ondrel_spotify/src/library/Uris.h"
#include "ondrel_spotify/src/main/StartUp.h"
#include "ondrel_spotify/src/main/TrackRecord.h"
#include "orvex/core/src/config/Log.h"
#include "orvex/core/src/id/SpotifyId.h"
#include "orvex/core/src/spclient/SpClient.h"

namespace ondrel_spotify {

namespace {

namespace core = orvex::core;
using nlohmann::json;

auto library_tasks_log() { return core::logger("ondrel_spotify"); }

// Gives the timer of the run time that the calling coroutine runs on. Calling it from a thread
// without a current run time is a programming error and ends in fatal, not in an Error that the
// tasks could catch.
core::Timer& run_time_timer() {
    core::Runtime* runtime = core::Runtime::current();
    if (!runtime) core::fatal("a library task runs off the run time");
    return runtime->timer();
}

// The ids as a debug list: ["a", "b"].
std::string debug_list(const std::vector<std::string>& ids) {
    std::string out = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i > 0) out += ", ";
        out += core::debug_quote(ids[i]);
    }
    return out + "]";
}

std::string debug_option(const std::optional<std::string>& id) {
    return id ? "Some(" + core::debug_quote(*id) + ")" : "None";
}

void emit_state(PluginState& state, const char* word, std::uint32_t position_ms) {
    state.emit_event({{"event", "state"}, {"state", word}, {"position_ms", position_ms}});
}

}  // namespace

// Sends one answer for both outcomes: the listing, or an empty list with the error text. Both
// carry the same `id`, with null for an absent one, so the answer can be matched to its request.
boost::asio::awaitable<void> run_browse(core::Session session, PluginState& state, std::optional<std::string> id) {
    try {
        json items = co_await with_listing_limit(run_time_timer(), list_items(session, state, id));
        state.emit_event({{"event", "items"}, {"id", id ? json(*id) : json(nullptr)}, {"items", std::move(items)}});
    } catch (const core::Error& e) {
        library_tasks_log()->warn("browsing {}: {}", debug_option(id), e.display());
        state.emit_event({{"event", "items"},
                          {"id", id ? json(*id) : json(nullptr)},
                          {"items", json::array()},
                          {"error", e.display()}});
    }
}

namespace {

// Resolves the search and loads its items in one coroutine, so that run_search can put a single
// time limit around both steps.
boost::asio::awaitable<std::pair<std::string, json>> search_listing(core::Session session, PluginState& state,
                                                                    std::string query) {
    std::string uri = search_uri(query);
    ContextTrackList found = co_await resolve_context_tracks(session, state, uri);
    // Has to come before the move below, because it copies the list that track_items then takes
    // over. The list also stays remembered when loading the items fails. A first page of 0 means
    // that it is played unchanged, whatever the start.
    remember_context_tracks(state, uri, found.uris, 0);
    json items = co_await track_items(session, state, std::move(found.uris));
    co_return std::pair{std::move(uri), std::move(items)};
}

}  // namespace

boost::asio::awaitable<void> run_search(core::Session session, PluginState& state, std::string query) {
    try {
        // Passes a copy of `query`, because both the result event and the error event below still
        // need the text.
        auto [uri, items] = co_await with_listing_limit(run_time_timer(), search_listing(session, state, query));
        state.emit_event({{"event", "results"}, {"query", query}, {"id", uri}, {"items", std::move(items)}});
    } catch (const core::Error& e) {
        library_tasks_log()->warn("searching: {}", e.display());
        // Has no "id" member, unlike the success event: the search URI is only handed back
        // together with the items.
        state.emit_event({{"event", "results"}, {"query", query}, {"items", json::array()}, {"error", e.display()}});
    }
}

// Writes only the tracks that tracks_to_change selects, but reports all of `ids` to the host. When
// nothing is selected the loop sends no request and the "liked" event still follows, so the host
// gets its answer either way.
boost::asio::awaitable<void> set_liked(core::Session session, PluginState& state, std::vector<std::string> ids, bool liked) {
    const std::vector<std::string> selected = tracks_to_change(state, ids, liked);
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 counts as 0. The time is taken once, so the items of all chunks
    // share one stamp.
    const std::int64_t seconds = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
    // Keeps the low 32 bits of the seconds, because the message field is a 32-bit integer.
    const auto added_at = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(seconds)));
    try {
        // Steps through the selection in chunks of like_batch, the last one cut by std::min: 250
        // tracks go out as 0 to 99, 100 to 199 and 200 to 249.
        for (std::size_t at = 0; at < selected.size(); at += like_batch) {
            const std::vector<std::string> chunk(selected.begin() + static_cast<std::ptrdiff_t>(at),
                                                 selected.begin() + static_cast<std::ptrdiff_t>(std::min(selected.size(), at + like_batch)));
            orvex::protocol::collection::CollectionWriteRequest request;
            request.set_username(session.username());
            request.set_set_name("collection");
            for (const auto& uri : chunk) {
                auto* item = request.add_items();
                item->set_uri(uri);
                // An addition carries its time and a removal carries the removed flag; an item
                // never has both.
                if (liked) item->set_added_at(added_at);
                else item->set_removed(true);
            }
            std::string body;
            if (!request.SerializeToString(&body))
                throw core::Error(core::ErrorKind::Internal, "the collection write does not encode");
            core::HttpHeaders headers;
            headers.add("Content-Type", collection_content_type);
            co_await session.spclient().request_default("POST", "/collection/v2/write", std::move(headers),
                                                        core::Bytes(body.begin(), body.end()));
            // Runs only after the request came back without throwing, so the local set follows
            // what was accepted chunk by chunk, even when a later chunk fails.
            state.liked_tracks.apply(chunk, liked);
        }
    } catch (const core::Error& e) {
        library_tasks_log()->warn("liking {}: {}", debug_list(ids), e.display());
        // The host gets a fixed text, while the detailed error goes to the log only.
        state.emit_event({{"event", "liked"}, {"ids", ids}, {"error", like_refusal_text}});
        co_return;
    }
    state.emit_event({{"event", "liked"}, {"ids", ids}, {"liked", liked}});
    // Announces that the collection's content changed, which is only so when something was
    // written. Liking tracks that need no change yields "liked" alone.
    if (!selected.empty())
        state.emit_event({{"event", "changed"}, {"ids", json::array({collection_uri(session.username())})}});
}

// Supplies the liked state for a track that was announced before the liked set was loaded, since
// such a track event goes out without a "liked" member. The current track is read after the wait,
// so the answer is about what is current then and not at the start. Unknown sends nothing, because
// a missing or partial set can't prove a No.
boost::asio::awaitable<void> report_current_liked(core::Session session, PluginState& state) {
    co_await refresh_liked_tracks(session, state);
    const auto uri = state.current_track.get();
    if (!uri) co_return;
    const Liked liked = state.liked_tracks.state(*uri);
    if (liked == Liked::Unknown) co_return;
    state.emit_event({{"event", "liked"}, {"ids", json::array({*uri})}, {"liked", liked == Liked::Yes}});
}

boost::asio::awaitable<void> report_account(core::Session session, PluginState& state) {
    const std::string username = session.username();
    // The user name stands in from the start, so a failed profile request still leads to an
    // "account" event.
    std::string name = username;
    try {
        const core::Bytes body = co_await session.spclient().get_json(
            "GET", "/user-profile-view/v3/profile/" + path_segment(username) + "?playlist_limit=0&artist_limit=0");
        name = profile_name(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()), username);
    } catch (const core::Error& e) {
        library_tasks_log()->warn("profile: {}", e.display());
    }
    state.emit_event({{"event", "account"}, {"name", name}});
}

// Starts from null lines and fills them only on success, so a malformed id, a failed request or a
// reply without usable lines still ends in one "lyrics" event for `uri`.
boost::asio::awaitable<void> fetch_lyrics(core::Session session, PluginState& state, std::string uri, std::string id) {
    json lines = nullptr;
    std::optional<core::SpotifyId> parsed;
    try {
        parsed = core::SpotifyId::from_base62(id);
    } catch (const core::Error&) {
    }
    if (parsed) {
        try {
            const core::Bytes body =
                co_await session.spclient().get_json("GET", "/color-lyrics/v2/track/" + parsed->to_base62());
            lines = parse_lyrics(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
        } catch (const core::Error& e) {
            // NotFound is the ordinary answer for a track without lyrics, so it is not logged.
            if (e.kind() != core::ErrorKind::NotFound) library_tasks_log()->warn("lyrics of {}: {}", uri, e.display());
        }
    }
    state.emit_event({{"event", "lyrics"}, {"id", uri}, {"lines", std::move(lines)}});
}

// Handles one event at a time in the order received, which keeps the host events in that order
// too. Event types without a branch below are ignored. An empty result from recv means that the
// channel has ended, and the task ends with it.
boost::asio::awaitable<void> forward_player_events(core::Receiver<orvex::playback::PlayerEvent> events, PluginState& state,
                                                   core::Session session, core::Runtime& runtime) {
    namespace ev = orvex::playback::event;
    for (;;) {
        auto next = co_await events.recv();
        if (!next) break;
        std::visit(
            [&](auto& e) {
                using T = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<T, ev::Stopped>) {
                    // Cleared before the events go out, so that the next TrackItemChanged counts
                    // as a fresh start and removes the status text set here.
                    state.active.store(false);
                    state.emit_event({{"event", "track"}, {"track", nullptr}});
                    emit_state(state, "stopped", 0);
                    state.emit_event({{"event", "status"}, {"text", ready_text}});
                } else if constexpr (std::is_same_v<T, ev::Loading>) {
                    emit_state(state, "loading", e.position_ms);
                } else if constexpr (std::is_same_v<T, ev::Playing>) {
                    emit_state(state, "playing", e.position_ms);
                } else if constexpr (std::is_same_v<T, ev::Paused>) {
                    emit_state(state, "paused", e.position_ms);
                } else if constexpr (std::is_same_v<T, ev::PositionCorrected> || std::is_same_v<T, ev::SeekCompleted>) {
                    state.emit_event({{"event", "position"}, {"position_ms", e.position_ms}});
                } else if constexpr (std::is_same_v<T, ev::TrackItemChanged>) {
                    // exchange returns the old value, so the status text is cleared only by the
                    // first track after a stop and not at each track change.
                    if (!state.active.exchange(true)) state.emit_event({{"event", "status"}, {"text", nullptr}});
                    const std::string uri = e.audio_item.uri;
                    // Must stay ahead of the liked lookup below. report_current_liked loads the
                    // set first and then reads the current track, so with this order at least one
                    // of the two sees the other's result, and a track announced during the load
                    // doesn't miss its liked state.
                    state.current_track.set(uri);
                    json record = track_event_json(e.audio_item);
                    switch (state.liked_tracks.state(uri)) {
                    case Liked::Yes: record["liked"] = true; break;
                    case Liked::No: record["liked"] = false; break;
                    // Leaves "liked" out of the record, so that the host can tell "not known" from
                    // "not liked".
                    case Liked::Unknown: break;
                    }
                    state.emit_event({{"event", "track"}, {"track", std::move(record)}});
                    if (has_kind(uri, "spotify:track:")) {
                        // Runs as its own task, because waiting for the lyrics here would hold
                        // back the player events that follow. "spotify:track:" has 14 characters,
                        // so substr(14) leaves just the base62 id.
                        runtime.spawn_detached([session, &state, uri]() -> boost::asio::awaitable<void> {
                            co_await fetch_lyrics(session, state, uri, uri.substr(14));
                        });
                    } else {
                        // Episodes and other kinds get their empty lyrics answer at once, without
                        // a request.
                        state.emit_event({{"event", "lyrics"}, {"id", uri}, {"lines", nullptr}});
                    }
                } else if constexpr (std::is_same_v<T, ev::SessionDisconnected>) {
                    state.emit_event({{"event", "error"}, {"message", disconnected_text}});
                }
            },
            next->value);
    }
}

boost::asio::awaitable<void> start_collection_after_transfer(PluginState& state, orvex::connect::Spirc spirc,
                                                             std::string collection_uri) {
    co_await run_time_timer().sleep_for(std::chrono::seconds(3));
    // The exchange has to stand first: it uses up the pending play even when a track is already
    // active. With the operands swapped, the flag would stay set after a successful transfer. A
    // flag that is already false means that the play was withdrawn.
    if (!state.pending_play.exchange(false) || state.active.load()) co_return;
    try {
        open_tracks(spirc, state, collection_uri, {}, std::nullopt);
    } catch (const core::Error& e) {
        library_tasks_log()->warn("{}", e.display());
    }
}

// The returned items are dropped; the listing is made for the track list that it leaves in the
// state for open_tracks. A failed listing is only logged, and the open is tried regardless.
boost::asio::awaitable<void> list_then_open(core::Session session, PluginState& state, orvex::connect::Spirc spirc,
                                            std::string id, std::optional<std::string> start) {
    try {
        co_await list_items(session, state, id);
    } catch (const core::Error& e) {
        library_tasks_log()->warn("listing {} again: {}", id, e.display());
    }
    try {
        open_tracks(spirc, state, id, {}, start);
    } catch (const core::Error& e) {
        library_tasks_log()->warn("{}", e.display());
    }
}

// Stores the handles for the later commands, then starts the account, liked state and player event
// tasks. The run time is kept as a plain pointer and not owned, so it must outlive this object's
// use of it.
void LibraryTasks::start_background(core::Session session, core::Receiver<orvex::playback::PlayerEvent> events,
                                    orvex::connect::Spirc spirc) {
    runtime_ = core::Runtime::current();
    if (!runtime_) core::fatal("the library tasks start off the run time");
    session_ = session;
    spirc_ = spirc;
    // Local references let the lambdas capture the state and the run time themselves instead of
    // `this`, so the tasks don't depend on the LibraryTasks object.
    PluginState& state = state_;
    core::Runtime& runtime = *runtime_;
    // A coroutine lambda reads its captures from the lambda object, not from the coroutine frame,
    // so that object has to live until the task ends.
    runtime.spawn_detached([session, &state]() -> boost::asio::awaitable<void> { co_await report_account(session, state); });
    runtime.spawn_detached(
        [session, &state]() -> boost::asio::awaitable<void> { co_await report_current_liked(session, state); });
    // The lambda is mutable because the receiver is moved out of its capture into the coroutine.
    runtime.spawn_detached([events = std::move(events), session, &state, &runtime]() mutable -> boost::asio::awaitable<void> {
        co_await forward_player_events(std::move(events), state, session, runtime);
    });
}

void LibraryTasks::start_collection_after_transfer(std::string collection_uri) {
    // A set runtime_ implies that session_ and spirc_ hold values too, since start_background
    // fills all three together. The dereferences here and in the methods below rely on that.
    if (!runtime_) return;
    runtime_->spawn_detached([&state = state_, spirc = *spirc_, uri = std::move(collection_uri)]() -> boost::asio::awaitable<void> {
        // The namespace is spelled out because the method of the same name hides the free
        // function.
        co_await ondrel_spotify::start_collection_after_transfer(state, spirc, uri);
    });
}

void LibraryTasks::list_then_open(std::string id, std::optional<std::string> start) {
    if (!runtime_) return;
    runtime_->spawn_detached([&state = state_, session = *session_, spirc = *spirc_, id = std::move(id),
                              start = std::move(start)]() -> boost::asio::awaitable<void> {
        co_await ondrel_spotify::list_then_open(session, state, spirc, id, start);
    });
}

void LibraryTasks::run_browse(std::optional<std::string> id) {
    if (!runtime_) return;
    runtime_->spawn_detached([&state = state_, session = *session_, id = std::move(id)]() -> boost::asio::awaitable<void> {
        co_await ondrel_spotify::run_browse(session, state, id);
    });
}

void LibraryTasks::run_search(std::string query) {
    if (!runtime_) return;
    runtime_->spawn_detached([&state = state_, session = *session_, query = std::move(query)]() -> boost::asio::awaitable<void> {
        co_await ondrel_spotify::run_search(session, state, query);
    });
}

void LibraryTasks::set_liked(std::vector<std::string> ids, bool liked) {
    if (!runtime_) return;
    // Captures its own copy of the session and takes over `ids`, so nothing refers to the caller's
    // arguments once this returns.
    runtime_->spawn_detached([&state = state_, session = *session_, ids = std::move(ids), liked]() -> boost::asio::awaitable<void> {
        co_await ondrel_spotify::set_liked(session, state, ids, liked);
    });
}

}  // namespace ondrel_spotify
