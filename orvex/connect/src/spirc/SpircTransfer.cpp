// Taking over the playback that another client moves to this device.
#include "orvex/connect/src/spirc/SpircTask.h"
#include "orvex/connect/src/state/Pages.h"
#include "orvex/core/src/config/Log.h"
#include "orvex/core/src/spclient/WebErrors.h"

namespace orvex::connect {

namespace pp = spotify::player::proto;

namespace {

auto spirc_transfer_log() { return core::logger("orvex_connect::spirc"); }

// The search goes on from the place of the cut, so the text before it is not scanned again. The
// needle must not be empty: an empty one is found at every offset and the loop would not end.
void erase_all(std::string& text, std::string_view what) {
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at)) text.erase(at, what.size());
}

}  // namespace

// Resets the contexts, sets the current track, then either queues the context URI for resolving or
// builds a context from the tracks sent along. Only then is the device activated and the track
// loaded, at a position worked out from the sender's report.
void SpircTask::handle_transfer(pp::TransferState transfer) {
    const pp::Context& transferred = transfer.current_session().context();
    if (!transferred.has_uri()) throw core::Error(SpircError::no_uri("transfer context"));
    std::optional<std::string> context_uri;
    // An empty URI and "-" both count as no context; the tracks then have to come from the
    // transferred pages.
    if (!transferred.uri().empty() && transferred.uri() != "-") context_uri = transferred.uri();

    connect_state_.reset_context(context_uri ? ContextReset::if_changed(*context_uri) : ContextReset::full());
    try {
        auto track = connect_state_.current_track_from_transfer(transfer);
        spirc_transfer_log()->debug("found initial track <{}>", core::log_excerpt(track.uri()));
        connect_state_.set_track(std::move(track));
    } catch (const core::Error& e) {
        // A missing track does not end the transfer: the code below goes on with whatever track
        // the state holds, and load_track stops playback if there is none.
        spirc_transfer_log()->warn("didn't find initial track: {}", e.display());
    }

    bool autoplay = false;
    if (is_autoplay_track(current_track())) {
        autoplay = true;
        // Example: "spotify:station:playlist:x" becomes "spotify:playlist:x". Both the default and
        // the autoplay resolve below use the shortened URI.
        if (context_uri) erase_all(*context_uri, "station:");
    }
    const std::string fallback = current_track().uri();
    const auto fallback_opt = fallback.empty() ? std::nullopt : std::optional<std::string>(fallback);
    // Taken before the fallback can be put into context_uri, so it still tells further down
    // whether a default resolve was queued.
    const bool had_context_uri = context_uri.has_value();

    if (context_uri) {
        resolver_.add(ResolveContext::from_uri(*context_uri, UpdateKind::Default, ResolveAction::Replace, fallback_opt));
    } else {
        auto tracks = transfer_context_tracks(transferred.pages());
        if (tracks.empty()) {
            spirc_transfer_log()->warn("tried to transfer with an invalid state, using fallback as ctx_uri ({})", core::log_excerpt(fallback));
            context_uri = fallback;
        } else {
            // The loose tracks are wrapped as the single page of a made-up context and stored at
            // once, without a trip through the resolver.
            pp::Context context;
            context.set_uri("spotify:web-api");
            context.set_url("context://spotify:web-api");
            auto* page = context.add_pages();
            for (auto& track : tracks) *page->add_tracks() = std::move(track);
            connect_state_.update_context(std::move(context), UpdateKind::Default);
            emit_set_queue_event();
        }
    }

    handle_activate();
    const std::int64_t now = now_ms();
    connect_state_.handle_initial_transfer(transfer, context_uri);
    connect_state_.set_active_context(autoplay ? UpdateKind::Autoplay : UpdateKind::Default);

    // The position: a paused one as it is; a playing one moved on by the time since the sender
    // stamped it. Without a stamp no time is added, and a sum below 0 starts at 0.
    const pp::Playback& playback = transfer.playback();
    // The playback values are copied out here because transfer is moved away further down.
    const bool paused = playback.is_paused();
    std::int64_t position = 0;
    if (playback.has_position_as_of_timestamp()) {
        const std::int64_t reported = playback.position_as_of_timestamp();
        if (paused) {
            position = reported;
        } else if (reported > 0) {
            // Example: 30000 reported and stamped 2000 ms ago gives 32000. A playing position
            // reported as 0 or less does not get here and stays 0.
            position = reported + (playback.has_timestamp() ? now - playback.timestamp() : 0);
            if (position < 0) position = 0;
        }
    }

    if (autoplay || is_autoplay_track(current_track())) {
        if (context_uri) {
            spirc_transfer_log()->debug("currently in autoplay context, async resolving autoplay for {}", core::log_excerpt(*context_uri));
            resolver_.add(ResolveContext::from_uri(*context_uri, UpdateKind::Autoplay, ResolveAction::Replace, fallback_opt));
        } else {
            spirc_transfer_log()->warn("couldn't resolve autoplay context without a context uri");
        }
    }

    // With a resolve queued, the transfer is kept for handle_next_context, which passes it to
    // try_finish. Without one the context is already loaded, so the track is looked up by URI
    // right here; among duplicates the first one wins.
    if (had_context_uri) {
        transfer_state_ = std::move(transfer);
    } else if (!connect_state_.context) {
        spirc_transfer_log()->warn("continuing transfer in an unknown state. {}", StateError::no_context(UpdateKind::Default).display());
        transfer_state_ = std::move(transfer);
    } else {
        const auto& tracks = connect_state_.context->tracks.items;
        std::optional<std::size_t> index;
        for (std::size_t i = 0; i < tracks.size() && !index; ++i) {
            if (tracks[i].uri() == current_track().uri()) index = i;
        }
        if (!index) throw core::Error(StateError::can_not_find_track_in_context(std::nullopt, tracks.size()));
        connect_state_.reset_playback_to_position(*index);
    }

    // Checked before the narrowing cast: 4294967295 is the largest 32-bit value. A negative
    // position can only be a paused one, since a playing one was raised to 0 above.
    if (position < 0 || position > 4294967295LL)
        throw core::Error::failed_precondition("out of range integral type conversion attempted");
    load_track(!paused, static_cast<std::uint32_t>(position));
}

}  // namespace orvex::connect
