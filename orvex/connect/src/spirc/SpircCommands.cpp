// The Spirc handle's commands as the control task carries them out.
#include <sstream>

#include "orvex/connect/src/spirc/SpircTask.h"
#include "orvex/core/src/config/Log.h"
#include "orvex/core/src/spclient/SpClient.h"
#include "orvex/core/src/spclient/WebErrors.h"

namespace orvex::connect {

namespace {

// Runs the handle's commands inside the control task and renders them as text for the log.
// execute_command first deals with shutdown, activation and transfer, which do not need an active
// device, then turns the rest away unless the device is active, and last passes the command to its
// handler. Its paths end in publish_state, except a transfer that was sent and a disconnect. The
// one error handled here is a failed context lookup in add_to_queue; others leave through
// execute_command to the run loop, which logs them and goes on.
auto spirc_commands_log() { return core::logger("orvex_connect::spirc"); }

// Spelled out because std::to_string would promote the bool and print true as 1.
std::string flag(bool b) { return b ? "true" : "false"; }

// Keeps the optional visible in the text: no track gives None, index 4 gives Some(Index(4)). URIs
// and uids pass through log_excerpt and are quoted.
std::string playing_track_debug(const std::optional<PlayingTrack>& track) {
    if (!track) return "None";
    return std::visit(
        [](const auto& t) -> std::string {
            using T = std::decay_t<decltype(t)>;
            // The last branch takes whatever is neither Index nor Uri, so a further alternative
            // would be printed as a Uid until it gets its own branch.
            if constexpr (std::is_same_v<T, PlayingTrack::Index>) return "Some(Index(" + std::to_string(t.value) + "))";
            else if constexpr (std::is_same_v<T, PlayingTrack::Uri>) return "Some(Uri(" + core::debug_quote(core::log_excerpt(t.value)) + "))";
            else return "Some(Uid(" + core::debug_quote(core::log_excerpt(t.value)) + "))";
        },
        track->value);
}

}  // namespace

// Builds the text by hand, field by field; the separators and braces are part of the string
// pieces, so a new field needs both its name and its comma added here.
std::string LoadRequest::debug() const {
    std::string out = "LoadRequest { context: ";
    if (auto* uri = std::get_if<PlayContext::ContextUri>(&context.value)) {
        out += "ContextUri(" + core::debug_quote(core::log_excerpt(uri->uri)) + ")";
    } else {
        // Only the number of tracks is written, so a list of 500 URIs still gives the short
        // TrackUris(500 tracks). The std::get cannot throw: the variant has two alternatives and
        // the other was ruled out above.
        out += "TrackUris(" + std::to_string(std::get<PlayContext::TrackUris>(context.value).uris.size()) + " tracks)";
    }
    out += ", options: LoadRequestOptions { start_playing: " + flag(options.start_playing) +
           ", seek_to: " + std::to_string(options.seek_to) + ", context_options: ";
    if (!options.context_options) {
        out += "None";
    } else if (auto* o = std::get_if<Options>(&*options.context_options)) {
        out += "Some(Options(Options { shuffle: " + flag(o->shuffle) + ", repeat: " + flag(o->repeat) +
               ", repeat_track: " + flag(o->repeat_track) + " }))";
    } else {
        // The options variant holds either Options or AutoplayMarker, so what is left here is the
        // marker, which carries no fields to print.
        out += "Some(Autoplay)";
    }
    // The two closing braces end LoadRequestOptions and then LoadRequest.
    return out + ", playing_track: " + playing_track_debug(options.playing_track) + " } }";
}

// Picks the text by the type of the stored alternative at compile time. The final else stands for
// ClearQueue, so a command type added to the variant without a branch here would be logged under
// that name.
std::string SpircCommand::debug() const {
    namespace c = spirc_command;
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, c::Play>) return "Play";
            else if constexpr (std::is_same_v<T, c::PlayPause>) return "PlayPause";
            else if constexpr (std::is_same_v<T, c::Pause>) return "Pause";
            else if constexpr (std::is_same_v<T, c::Prev>) return "Prev";
            else if constexpr (std::is_same_v<T, c::Next>) return "Next";
            else if constexpr (std::is_same_v<T, c::VolumeUp>) return "VolumeUp";
            else if constexpr (std::is_same_v<T, c::VolumeDown>) return "VolumeDown";
            else if constexpr (std::is_same_v<T, c::Shutdown>) return "Shutdown";
            else if constexpr (std::is_same_v<T, c::Shuffle>) return "Shuffle(" + flag(v.value) + ")";
            else if constexpr (std::is_same_v<T, c::Repeat>) return "Repeat(" + flag(v.value) + ")";
            else if constexpr (std::is_same_v<T, c::RepeatTrack>) return "RepeatTrack(" + flag(v.value) + ")";
            else if constexpr (std::is_same_v<T, c::Disconnect>) return "Disconnect { pause: " + flag(v.pause) + " }";
            else if constexpr (std::is_same_v<T, c::SetPosition>) return "SetPosition(" + std::to_string(v.position_ms) + ")";
            else if constexpr (std::is_same_v<T, c::SetVolume>) return "SetVolume(" + std::to_string(v.volume) + ")";
            else if constexpr (std::is_same_v<T, c::Activate>) return "Activate";
            else if constexpr (std::is_same_v<T, c::Transfer>)
                return v.request ? "Transfer(Some(" + v.request->debug() + "))" : std::string("Transfer(None)");
            else if constexpr (std::is_same_v<T, c::Load>) return "Load(" + v.request.debug() + ")";
            else if constexpr (std::is_same_v<T, c::AddToQueue>) return "AddToQueue(" + v.uri.debug() + ")";
            else return "ClearQueue";
        },
        value);
}

// The order of the checks matters: shutdown, activate and transfer must come before the is_active
// test, or an inactive device could never be started or shut down. The command is taken by value
// because it has to outlive the suspensions below.
boost::asio::awaitable<void> SpircTask::execute_command(SpircCommand command) {
    namespace c = spirc_command;
    spirc_commands_log()->trace("Received SpircCommand::{}", command.debug());
    if (command.is<c::Shutdown>()) {
        spirc_commands_log()->trace("Received SpircCommand::Shutdown");
        // Pausing comes before the disconnect, so the player is dealt with while the device still
        // has its state.
        handle_pause();
        co_await disconnect_device();
        // The flag is raised before the publication: if publish_state throws, the run loop logs
        // the error and still ends on its own condition. It also tells shut_down that the
        // disconnect has been done.
        shutdown_requested_ = true;
        // Drops the receiving end, so no further command is taken from the channel.
        commands_.reset();
        co_await publish_state();
        co_return;
    }
    if (command.is<c::Activate>()) {
        if (is_active()) {
            spirc_commands_log()->warn("SpircCommand::{} will be ignored while already active", command.debug());
        } else {
            spirc_commands_log()->trace("Received SpircCommand::{}", command.debug());
            handle_activate();
        }
        co_await publish_state();
        co_return;
    }
    if (auto* transfer = std::get_if<c::Transfer>(&command.value)) {
        if (is_active()) {
            spirc_commands_log()->warn("SpircCommand::{} will be ignored while already active", command.debug());
            co_await publish_state();
            co_return;
        }
        // Without a request the body stays empty rather than becoming an empty JSON text, so the
        // call can tell the two cases apart.
        std::optional<core::Bytes> body;
        if (transfer->request) {
            const std::string json = transfer->request->to_json();
            body = core::Bytes(json.begin(), json.end());
        }
        const std::string& id = session_.config().device_id;
        // This device's own id is given for both device arguments. Nothing is published
        // afterwards, since this path changes no local state.
        co_await session_.spclient().transfer_playback(id, id, std::move(body));
        co_return;
    }
    // From here on the commands act on the device's playback and need it active. An ignored
    // command still publishes the state, but reports nothing to the handle's caller.
    if (!is_active()) {
        spirc_commands_log()->warn("SpircCommand::{} will be ignored while Not Active", command.debug());
        co_await publish_state();
        co_return;
    }
    if (auto* disconnect = std::get_if<c::Disconnect>(&command.value)) {
        // The pause is optional and has to precede the disconnect. This path returns without the
        // common publication at the end.
        if (disconnect->pause) handle_pause();
        co_await disconnect_device();
        co_return;
    }
    // The visitor is itself a coroutine that uses the captured this and a reference into command.
    // Both the closure and the command live until this co_await has finished, so the visit must be
    // awaited in the same expression. Shutdown, Activate, Transfer and Disconnect have no branch
    // because they returned earlier; another type without a branch would do nothing but publish.
    co_await std::visit(
        [this](auto& v) -> boost::asio::awaitable<void> {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, c::Play>) handle_play();
            else if constexpr (std::is_same_v<T, c::PlayPause>) handle_play_pause();
            else if constexpr (std::is_same_v<T, c::Pause>) handle_pause();
            else if constexpr (std::is_same_v<T, c::Prev>) handle_prev();
            else if constexpr (std::is_same_v<T, c::Next>) handle_next(std::nullopt);
            else if constexpr (std::is_same_v<T, c::VolumeUp>) handle_volume_up();
            else if constexpr (std::is_same_v<T, c::VolumeDown>) handle_volume_down();
            else if constexpr (std::is_same_v<T, c::Shuffle>) handle_shuffle(v.value);
            else if constexpr (std::is_same_v<T, c::Repeat>) handle_repeat_context(v.value);
            else if constexpr (std::is_same_v<T, c::RepeatTrack>) handle_repeat_track(v.value);
            else if constexpr (std::is_same_v<T, c::SetPosition>) handle_seek(v.position_ms);
            else if constexpr (std::is_same_v<T, c::SetVolume>) set_volume(v.volume);
            else if constexpr (std::is_same_v<T, c::Load>) co_await carry_out_load(std::move(v.request), std::nullopt, std::nullopt);
            else if constexpr (std::is_same_v<T, c::AddToQueue>) co_await add_to_queue(v.uri);
            else if constexpr (std::is_same_v<T, c::ClearQueue>) {
                connect_state_.clear_queue();
                emit_set_queue_event();
            }
            co_return;
        },
        command.value);
    // Reached only when the handler did not throw; a failed load, for example, leaves before this
    // and is not published from here.
    co_await publish_state();
}

// Queues a single item under its own URI, but an album or playlist track by track. Other kinds
// fall through without effect; the handle refuses them before posting.
boost::asio::awaitable<void> SpircTask::add_to_queue(const core::SpotifyUri& uri) {
    using U = core::SpotifyUri;
    const auto queue_one = [this](std::string track_uri) {
        spotify::connectstate::ProvidedTrack track;
        track.set_uri(std::move(track_uri));
        connect_state_.add_to_queue(std::move(track), true);
    };
    const auto& v = uri.value();
    if (std::holds_alternative<U::Episode>(v) || std::holds_alternative<U::Track>(v) || std::holds_alternative<U::Local>(v)) {
        queue_one(uri.to_uri());
        emit_set_queue_event();
    } else if (std::holds_alternative<U::Album>(v) || std::holds_alternative<U::Playlist>(v)) {
        std::optional<spotify::player::proto::Context> context;
        try {
            context = co_await session_.spclient().resolve_context_json(uri.to_uri());
        } catch (const core::Error& e) {
            // A failed lookup is logged and leaves context empty, so nothing is queued and no
            // queue event is sent, while the caller still publishes.
            spirc_commands_log()->error("failed to resolve context for {}: {}", uri.kind_text(), e.display());
        }
        if (context) {
            for (const auto& page : context->pages()) {
                for (const auto& track : page.tracks()) {
                    // Tracks without a URI are skipped. Two pages of 50 tracks with URIs make 100
                    // queue entries in page order, followed by one event for all of them.
                    if (track.has_uri()) queue_one(track.uri());
                }
            }
            emit_set_queue_event();
        }
    }
}

}  // namespace orvex::connect
