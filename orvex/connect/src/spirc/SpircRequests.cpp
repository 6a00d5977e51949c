// The remote-control requests of other Spotify clients: record, carry out, reply.
#include "context.pb.h"
#include "play_origin.pb.h"
#include "player.pb.h"
#include "orvex/connect/src/spirc/SpircTask.h"
#include "orvex/core/src/config/Log.h"
#include "orvex/core/src/spclient/WebErrors.h"

namespace orvex::connect {

namespace pp = spotify::player::proto;

namespace {
// Turns each remote-control request into calls on the task's handlers and answers it with one
// Success or Failure. A request is first recorded in the device state, then dispatched by command
// kind, and the reply waits until the handler returns. Most commands change state in memory and
// set a flag for a later publication, while a transfer publishes before it is answered. A play
// command is first translated into a load request, and its load is awaited as part of the same
// request.
auto spirc_requests_log() { return core::logger("orvex_connect::spirc"); }
}  // namespace

boost::asio::awaitable<void> SpircTask::carry_out_request(core::Request request, core::Sender<core::Reply> reply) {
    connect_state_.set_last_command(request);
    spirc_requests_log()->debug("handling: '{}' from {}", request.command.text(), core::log_excerpt(request.sent_by_device_id));
    core::Reply outcome = core::Reply::Success;
    // A core::Error from the command becomes a Failure reply instead of leaving this coroutine, so
    // a rejected command does not by itself throw to the caller.
    try {
        co_await carry_out_command(request.command);
    } catch (const core::Error& e) {
        spirc_requests_log()->error("failed to handle request: {}", e.display());
        outcome = core::Reply::Failure;
    }
    if (!reply.send(outcome)) throw core::Error::internal("channel closed");
}

boost::asio::awaitable<void> SpircTask::carry_out_command(core::Command& command) {
    using K = core::CommandKind;
    switch (command.kind) {
    case K::Transfer: {
        auto& transfer = std::get<core::TransferCommand>(command.record);
        if (!transfer.data) {
            spirc_requests_log()->warn("transfer endpoint didn't contain any data to transfer");
            throw core::Error(SpircError::no_data());
        }
        handle_transfer(*transfer.data);
        // Publishing is awaited here, so a core::Error from it turns the reply into Failure. The
        // early return skips the pending flag, as the state has just been sent.
        co_await publish_state();
        co_return;
    }
    case K::Play:
        co_await carry_out_play(std::get<core::PlayCommand>(command.record));
        break;
    case K::Pause: handle_pause(); break;
    case K::SeekTo: {
        const auto& seek = std::get<core::SeekToCommand>(command.record);
        spirc_requests_log()->trace("seek to SeekToCommand {{ value: {}, position: {} }}", seek.value, seek.position);
        handle_seek(seek.value);
        break;
    }
    case K::SetShufflingContext: handle_shuffle(std::get<core::SetValueCommand>(command.record).value); break;
    case K::SetRepeatingTrack: handle_repeat_track(std::get<core::SetValueCommand>(command.record).value); break;
    case K::SetRepeatingContext: handle_repeat_context(std::get<core::SetValueCommand>(command.record).value); break;
    case K::AddToQueue: {
        const auto& add = std::get<core::AddToQueueCommand>(command.record);
        connect_state_.add_to_queue(add.track ? *add.track : spotify::connectstate::ProvidedTrack{}, true);
        emit_set_queue_event();
        break;
    }
    case K::SetQueue:
        connect_state_.handle_set_queue(std::get<core::SetQueueCommand>(command.record));
        emit_set_queue_event();
        break;
    case K::SetOptions: {
        const auto& options = std::get<core::SetOptionsCommand>(command.record);
        // An absent option leaves its setting alone, while a present false is passed on and
        // switches it off. Repeat settings are applied before shuffle.
        if (options.repeating_context) handle_repeat_context(*options.repeating_context);
        if (options.repeating_track) handle_repeat_track(*options.repeating_track);
        if (options.shuffling_context) handle_shuffle(*options.shuffling_context);
        break;
    }
    case K::UpdateContext: {
        const auto& update = std::get<core::UpdateContextCommand>(command.record);
        pp::Context context = update.context ? *update.context : pp::Context{};
        const std::string& current = connect_state_.player().context_uri();
        // Only a URI that differs from the current one is turned away; an update without a URI is
        // taken as meant for the current context. An ignored update still replies Success, since
        // nothing is thrown.
        if (context.has_uri() && context.uri() != current) {
            spirc_requests_log()->debug("ignoring context update for <{}>, because it isn't the current context <{}>",
                         debug_option(std::optional<std::string>(core::log_excerpt(context.uri()))), core::log_excerpt(current));
            co_return;
        }
        // This only queues the context for the resolver, so the Success reply does not mean it has
        // been resolved.
        resolver_.add(ResolveContext::from_context(std::move(context), UpdateKind::Default, ResolveAction::Replace));
        co_return;
    }
    case K::SkipNext: {
        const auto& skip = std::get<core::SkipNextCommand>(command.record);
        handle_next(skip.track ? std::optional<std::string>(skip.track->uri()) : std::nullopt);
        break;
    }
    case K::SkipPrev: handle_prev(); break;
    case K::Resume:
        // With a stopped status the track is loaded again, playing from position 0; any other
        // status goes through handle_play.
        if (play_status_.is<PlayStatus::Stopped>()) load_track(true, 0);
        else handle_play();
        break;
    case K::Unknown: throw core::Error(SpircError::unknown_endpoint(command.unknown.debug()));
    }
    // Reached only by the cases that break. Early returns and thrown errors leave the flag as it
    // was.
    state_update_pending_ = true;
}

boost::asio::awaitable<void> SpircTask::carry_out_play(core::PlayCommand& play) {
    if (!is_active()) handle_activate();
    pp::Context context = play.context ? *play.context : pp::Context{};
    LoadRequest request;
    // A URI takes precedence over pages. Pages are flattened into a track list only when there is
    // no URI, and a context with neither is refused.
    if (context.has_uri()) {
        request.context.value = PlayContext::ContextUri{context.uri()};
    } else if (context.pages_size() > 0) {
        PlayContext::TrackUris tracks;
        for (const auto& page : context.pages()) {
            for (const auto& track : page.tracks()) {
                // Tracks without a URI are dropped, so later ones move up: pages [a, no URI] and
                // [b] give the list a, b, with b at index 1 rather than 2.
                if (track.has_uri()) tracks.uris.push_back(track.uri());
            }
        }
        request.context.value = std::move(tracks);
    } else {
        throw core::Error(SpircError::no_uri("context"));
    }
    request.options.start_playing = true;
    request.options.seek_to = play.options.seek_to.value_or(0);
    if (play.options.player_options_override) request.options.context_options = Options::from(*play.options.player_options_override);
    std::optional<std::uint32_t> fallback;
    if (play.options.skip_to) {
        request.options.playing_track = PlayingTrack::try_from(*play.options.skip_to);
        // The plain index travels beside playing_track as a separate argument, and stays empty
        // when skip_to carries none.
        fallback = play.options.skip_to->track_index;
    }
    std::optional<pp::ContextPage> page;
    if (context.pages_size() > 0) {
        // The last page goes to the load whichever form the request took. With three pages, the
        // one at index 2 is passed on.
        page = context.pages(context.pages_size() - 1);
        context.mutable_pages()->RemoveLast();
    }
    co_await carry_out_load(std::move(request), fallback, std::move(page));
    // Copied only after the load returns, so a load that throws does not apply this command's
    // origin.
    if (play.play_origin) connect_state_.player_mut().mutable_play_origin()->CopyFrom(*play.play_origin);
}

}  // namespace orvex::connect
