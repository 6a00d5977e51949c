// Loading a context or a list of tracks: reset, resolve when new, position, options, start.
#include "orvex/connect/src/resolver/FetchNextContext.h"
#include "orvex/connect/src/spirc/SpircTask.h"
#include "orvex/core/src/config/Log.h"
#include "orvex/core/src/spclient/WebErrors.h"

namespace orvex::connect {

namespace pp = spotify::player::proto;

namespace {

// Turns a load request into a current track and starts it. carry_out_load resets the old context,
// fills the new one either from a plain track list or by resolving a URI, works out the starting
// index, applies shuffle and repeat, and then loads the track or stops if there is none. The order
// is fixed: the index search reads the default context, so that must be filled first. Resolving is
// awaited within the load, through resolve_next_now, rather than left to the run loop's background
// fetch.
auto spirc_load_log() { return core::logger("orvex_connect::spirc"); }

constexpr const char* kWebApiContext = "spotify:web-api";

// Gives the bare form, such as Index(4); the debug log line in carry_out_load adds the surrounding
// Some itself.
std::string playing_track_text(const PlayingTrack& track) {
    return std::visit(
        [](const auto& t) -> std::string {
            using T = std::decay_t<decltype(t)>;
            if constexpr (std::is_same_v<T, PlayingTrack::Index>) return "Index(" + std::to_string(t.value) + ")";
            else if constexpr (std::is_same_v<T, PlayingTrack::Uri>) return "Uri(" + core::debug_quote(core::log_excerpt(t.value)) + ")";
            else return "Uid(" + core::debug_quote(core::log_excerpt(t.value)) + ")";
        },
        track.value);
}

}  // namespace

// fallback_index is used when a requested URI or uid is not found, and page supplies tracks that
// came with the request; a load command passes neither. Throws when the page yields no valid URI
// for the context.
boost::asio::awaitable<void> SpircTask::carry_out_load(LoadRequest request, std::optional<std::uint32_t> fallback_index,
                                                       std::optional<pp::ContextPage> page) {
    // Points into request, which this coroutine holds by value, so it stays valid across the await
    // below.
    const auto* context_uri = std::get_if<PlayContext::ContextUri>(&request.context.value);
    // A named context is reset with its URI for comparison; a track list has no URI to compare and
    // is reset in full.
    connect_state_.reset_context(context_uri ? ContextReset::if_changed(context_uri->uri) : ContextReset::full());
    // Shuffle and repeat go back to their defaults here, so a request without Options does not
    // inherit them from the previous context.
    connect_state_.reset_options();
    const bool autoplay = request.options.context_options && std::holds_alternative<AutoplayMarker>(*request.options.context_options);

    if (!context_uri) {
        load_track_list_context(std::get<PlayContext::TrackUris>(request.context.value).uris);
    } else {
        const std::string& uri = context_uri->uri;
        if (!is_active()) handle_activate();
        connect_state_.set_active_context(autoplay ? UpdateKind::Autoplay : UpdateKind::Default);
        std::string picked = uri;
        // A page that came along may offer a usable URI in place of the requested one; finding
        // none ends the load before the resolver is touched.
        if (page) {
            const auto valid = ConnectState::find_valid_uri(uri, &*page);
            if (!valid) throw core::Error(SpircError::invalid_uri(uri));
            picked = *valid;
        }
        const std::string& current = connect_state_.player().context_uri();
        // Resolving is skipped only if the loaded context, the requested URI and the picked URI
        // all agree. If the page picked a different one, the context is resolved even though its
        // name is unchanged.
        if (current == uri && picked == uri) {
            spirc_load_log()->debug("context <{}> didn't change, no resolving required", core::log_excerpt(current));
        } else {
            spirc_load_log()->debug("resolving context for load command");
            // Pending resolves belong to the context being replaced, and clearing them makes the
            // one added next the first to be fetched.
            resolver_.clear();
            resolver_.add(ResolveContext::from_uri(uri, autoplay ? UpdateKind::Autoplay : UpdateKind::Default, ResolveAction::Replace,
                                                   picked.empty() ? std::nullopt : std::optional<std::string>(picked)));
            // Awaited here because the index search and the track selection below need the
            // resolved tracks.
            co_await resolve_next_now();
        }
    }

    // The autoplay branch may have switched the active context; the steps from here on work on the
    // default one.
    connect_state_.set_active_context(UpdateKind::Default);
    connect_state_.merge_context(page);
    connect_state_.clear_next_tracks();
    connect_state_.clear_restrictions();
    spirc_load_log()->debug("play track <{}>",
                 request.options.playing_track ? "Some(" + playing_track_text(*request.options.playing_track) + ")" : "None");

    std::optional<std::size_t> index;
    if (request.options.playing_track) {
        const auto& track = request.options.playing_track->value;
        if (auto* at = std::get_if<PlayingTrack::Index>(&track)) {
            index = at->value;
        } else {
            const LoadedContext& ctx = connect_state_.get_context(UpdateKind::Default);
            const bool by_uri = std::holds_alternative<PlayingTrack::Uri>(track);
            const std::string& wanted = by_uri ? std::get<PlayingTrack::Uri>(track).value : std::get<PlayingTrack::Uid>(track).value;
            const auto& tracks = ctx.tracks.items;
            // The first match wins: in the list A, B, A a search for A gives 0. A track that
            // occurs twice can be addressed exactly by its index or uid.
            for (std::size_t i = 0; i < tracks.size() && !index; ++i) {
                if ((by_uri ? tracks[i].uri() : tracks[i].uid()) == wanted) index = i;
            }
            if (!index) {
                spirc_load_log()->warn("Failed to resolve index by {}, using fallback index: {} (Error: {})",
                            playing_track_text(*request.options.playing_track),
                            debug_option(fallback_index ? std::optional<std::uint64_t>(*fallback_index) : std::nullopt),
                            StateError::can_not_find_track_in_context(std::nullopt, tracks.size()).display());
                // An unknown track does not fail the load: it starts at the fallback index, or at
                // 0 without one.
                index = fallback_index.value_or(0);
            }
        }
    }

    // Null both for missing options and for the autoplay marker; either way the unshuffled branch
    // below is taken.
    const Options* options = request.options.context_options ? std::get_if<Options>(&*request.options.context_options) : nullptr;
    if (options) {
        spirc_load_log()->debug("loading with shuffle: <{}>, repeat track: <{}> context: <{}>", options->shuffle, options->repeat_track,
                     options->repeat);
        connect_state_.set_shuffle(options->shuffle);
        connect_state_.set_repeat_context(options->repeat);
        connect_state_.set_repeat_track(options->repeat_track);
    }
    // The current track is chosen before the rest is shuffled, so a requested track stays the one
    // that starts. Without an index a random one is taken.
    if (options && options->shuffle) {
        if (index) connect_state_.set_current_track(*index);
        else connect_state_.set_current_track_random();
        // While contexts are still waiting to be resolved, only the queue revision is renewed; the
        // shuffle and the autoplay check are left out at this point.
        if (resolver_.has_next()) {
            connect_state_.update_queue_revision();
        } else {
            connect_state_.shuffle_new();
            add_autoplay_resolving_when_required();
        }
    } else {
        connect_state_.set_current_track(index.value_or(0));
        // Receives the optional itself, not the 0 used above, so it can tell a requested first
        // track from no request at all.
        connect_state_.reset_playback_to_position(index);
        add_autoplay_resolving_when_required();
    }

    // An empty list or context leaves no current track, and then the player is stopped rather than
    // asked to load.
    if (connect_state_.player().has_track()) {
        load_track(request.options.start_playing, request.options.seek_to);
    } else {
        spirc_load_log()->info("No active track, stopping");
        handle_stop();
    }
}

// Wraps the URIs in a context of one page under a fixed URI, so the later steps treat them like a
// resolved context. Three URIs give one page of three tracks; an empty list gives an empty page.
void SpircTask::load_track_list_context(const std::vector<std::string>& uris) {
    pp::Context context;
    context.set_uri(kWebApiContext);
    context.set_url(std::string("context://") + kWebApiContext);
    auto* page = context.add_pages();
    for (const auto& uri : uris) page->add_tracks()->set_uri(uri);
    connect_state_.update_context(std::move(context), UpdateKind::Default);
    emit_set_queue_event();
}

// Fetches the resolver's next entry and applies the outcome at once. Errors do not leave this
// method: the load goes on with whatever tracks it has.
boost::asio::awaitable<void> SpircTask::resolve_next_now() {
    std::optional<pp::Context> context;
    std::optional<core::Error> failure;
    try {
        context = co_await fetch_next_context(session_.spclient(), FetchTarget::next_of(resolver_), {});
    } catch (const core::Error& e) {
        // A copy is kept because e ends with its handler, while handle_next_context takes the
        // success and the failure through the same call.
        failure = e;
    }
    handle_next_context(std::move(context), failure ? &*failure : nullptr);
}

}  // namespace orvex::connect
