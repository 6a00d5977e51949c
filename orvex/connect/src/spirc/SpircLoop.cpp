// The control task's run loop: the dealer start, the wait over its fourteen inputs (one row each
// below), what each input does, the delayed publications and the shut-down sequence.
#include <boost/asio/this_coro.hpp>
#include <google/protobuf/util/json_util.h>

#include <array>

#include "playlist_modification.pb.h"
#include "user_attributes.pb.h"
#include "orvex/connect/src/resolver/FetchNextContext.h"
#include "orvex/connect/src/spirc/Spirc.h"
#include "orvex/connect/src/spirc/SpircTask.h"
#include "orvex/core/src/config/Log.h"
#include "orvex/core/src/runtime/Runtime.h"
#include "orvex/core/src/spclient/SpClient.h"
#include "orvex/core/src/spclient/WebErrors.h"

namespace orvex::connect {

namespace pp = spotify::player::proto;
namespace cs = spotify::connectstate;

namespace {

// Drives the device from start to end as one coroutine. After the dealer has started, serve
// repeats a pass: it waits until one of the inputs is ready, serves that one and begins again, so
// handlers never overlap and can share the task's state without locks. Changes mark a publication
// as pending, and it is sent after a quiet period; waiting contexts are fetched in a side task
// when no publication is pending. Commands stay in their channel until a connection id has been
// registered. A lost session, a requested shutdown, a closed input or a failed registration ends
// serve, and shut_down follows.
auto spirc_loop_log() { return core::logger("orvex_connect::spirc"); }

// Counted from the start of a pass, and each served input starts a new pass. An event at 150 ms
// therefore delays the state publication to 350 ms or later, which gathers a burst into one
// update.
constexpr auto kStateDelay = std::chrono::milliseconds(200);
constexpr auto kVolumeDelay = std::chrono::milliseconds(500);

// One row per input of the wait, in the order a pass tries them from its random first one. The
// dealer's inputs name their channel; a null subscription marks the request stream among them.
struct InputRow {
    // Repeats the row's position in the enum; the static_assert below checks the two against each
    // other.
    SpircTask::Input input;
    const char* name;
    bool from_dealer;
    // A member pointer rather than a reference, so the table can be constexpr and be applied to
    // the dealer_ of the running task.
    core::Subscription DealerInputs::*subscription;
};

using SpircInput = SpircTask::Input;
// Adding an input takes a row here at the enum's position, a case in ready and a branch that
// serves it. For a dealer channel the member pointer is also what connects it to the wake-up in
// serve.
constexpr std::array<InputRow, SpircTask::kInputCount> kInputs = {{
    {SpircInput::connection_id_update, "connection_id_update", true, &DealerInputs::connection_id_update},
    {SpircInput::cluster_update, "cluster_update", true, &DealerInputs::cluster_update},
    {SpircInput::request, "request", true, nullptr},
    {SpircInput::volume_update, "volume_update", true, &DealerInputs::volume_update},
    {SpircInput::logout_request, "logout_request", true, &DealerInputs::logout_request},
    {SpircInput::playlist_update, "playlist_update", true, &DealerInputs::playlist_update},
    {SpircInput::user_attributes_update, "user_attributes_update", true, &DealerInputs::user_attributes_update},
    {SpircInput::user_attributes_mutation, "user_attributes_mutation", true, &DealerInputs::user_attributes_mutation},
    {SpircInput::session_update, "session_update", true, &DealerInputs::session_update},
    {SpircInput::command, "command", false, nullptr},
    {SpircInput::player_event, "player_event", false, nullptr},
    {SpircInput::state_delay, "state_delay", false, nullptr},
    {SpircInput::volume_delay, "volume_delay", false, nullptr},
    {SpircInput::next_context, "next_context", false, nullptr},
}};

// row_of uses the enum value as an array index, so a row out of place would serve the wrong
// channel. Checking at compile time turns that mistake into a build error.
constexpr bool rows_follow_the_enum() {
    for (std::size_t i = 0; i < kInputs.size(); ++i)
        if (static_cast<std::size_t>(kInputs[i].input) != i) return false;
    return true;
}
static_assert(rows_follow_the_enum(), "one row per input, in the enum's order");

constexpr const InputRow& row_of(SpircTask::Input input) { return kInputs[static_cast<std::size_t>(input)]; }

// What the integer conversion of a volume outside 0..65535 reports.
constexpr const char* kIntConversionError = "out of range integral type conversion attempted";

// Reads a binary dealer payload as the protobuf type M. A payload of another kind and bytes that
// do not parse both throw a ProtobufError, which the callers log before dropping the message.
template <class M>
M decode(const core::Message& message) {
    if (message.payload.kind != core::DecodedPayload::Kind::Raw)
        throw core::Error(core::ProtobufError("expected a binary payload, got " + message.payload.debug()));
    M decoded;
    if (!decoded.ParseFromArray(message.payload.raw.data(), static_cast<int>(message.payload.raw.size())))
        throw core::Error(core::ProtobufError("failed to decode " + std::string(M::descriptor()->name())));
    return decoded;
}

// Accepts JSON payloads only. Text that does not fit SessionUpdate is not an error: the item then
// carries the raw JSON with update left unset.
SessionUpdateItem decode_session_update(const core::Message& message) {
    if (message.payload.kind != core::DecodedPayload::Kind::Json)
        throw core::Error(core::ProtobufError("expected a JSON payload, got " + message.payload.debug()));
    SessionUpdateItem item;
    item.raw_json = message.payload.json;
    google::protobuf::util::JsonParseOptions options;
    // Fields that the local schema does not know would otherwise make the whole parse fail.
    options.ignore_unknown_fields = true;
    socialconnect::SessionUpdate update;
    if (google::protobuf::util::JsonStringToMessage(message.payload.json, &update, options).ok()) item.update = std::move(update);
    return item;
}

// The reason arrives as a plain number, and a sender may use a value the local enum has no name
// for; that is shown as Err with the number.
std::string reason_debug(int reason) {
    if (cs::ClusterChangeReason_IsValid(reason)) return "Ok(" + cs::ClusterChangeReason_Name(reason) + ")";
    return "Err(" + std::to_string(reason) + ")";
}

// Used for the changed devices in the cluster log line: two ids come out separated by a comma, an
// empty list as an empty string.
std::string join(const google::protobuf::RepeatedPtrField<std::string>& items) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) out += ", ";
        out += core::log_excerpt(item);
    }
    return out;
}

// The outcome of one pass's context fetch, filled by its task.
struct FetchSlot {
    // The fetch runs as its own task beside the loop, so the fields below are written and read
    // under this lock.
    std::mutex mutex;
    // Set under the same lock as the results, so once it reads true, context and failure are
    // complete.
    bool done = false;                         // guarded by mutex
    std::optional<pp::Context> context;        // guarded by mutex
    std::optional<core::Error> failure;        // guarded by mutex
};

}  // namespace

// Owns the task for the whole run, so its state lives until the coroutine ends. If the dealer does
// not start, neither serve nor shut_down runs.
boost::asio::awaitable<void> SpircTask::run_loop(std::unique_ptr<SpircTask> task) {
    try {
        co_await task->start_dealer_();
    } catch (const core::Error& e) {
        spirc_loop_log()->error("starting dealer failed: {}", e.display());
        co_return;
    }
    co_await task->serve();
    co_await task->shut_down();
}

// Returns when the loop's condition fails or an input calls for the end; the clean-up is left to
// shut_down.
boost::asio::awaitable<void> SpircTask::serve() {
    // One notifier is shared by the channels, the sleeper, the fetch and the session's
    // invalidation, so a single wait covers them all. It is a shared_ptr because those holders may
    // outlive this coroutine's use of it.
    auto notifier = std::make_shared<core::Notifier>();
    for (const InputRow& row : kInputs)
        if (row.subscription) (dealer_.*row.subscription).share_wakeup(notifier);
    dealer_.requests.share_wakeup(notifier);
    if (commands_) commands_->share_wakeup(notifier);
    if (player_events_) player_events_->share_wakeup(notifier);
    // A session lost while the loop waits ends the loop at once, not at the next input.
    session_.when_invalid([notifier] { notifier->notify(); });

    core::Runtime& runtime = session_.runtime();
    core::Timer& timer = runtime.timer();
    // Both conditions are tested between passes, so a handler that is already running is finished
    // first.
    while (!session_.is_invalid() && !shutdown_requested_) {
        const auto pass_start = timer.now();
        // The scan starts at a random row so that a constantly busy input cannot starve those
        // listed after it.
        const auto first = static_cast<std::size_t>(random_->uniform(0, kInputCount));
        // The flags are copied for the pass, so the sleeper, the fetch decision and the ready test
        // all work from the same values.
        const bool state_pending = state_update_pending_;
        const bool volume_pending = volume_update_pending_;
        // Pending publications come first: a context is fetched only in a pass that has none
        // waiting.
        const bool fetch_enabled = !state_pending && !volume_pending && resolver_.has_next();

        // The pass's own waits: a sleeper for the earlier delay, the fetch of the next context.
        std::optional<core::JoinHandle<void>> sleeper;
        if (state_pending || volume_pending) {
            // With both pending the sleeper wakes for the shorter state delay. After that
            // publication the next pass starts the volume's 500 ms afresh, so the volume goes out
            // about 700 ms after the first pass began, if nothing else arrives.
            const auto deadline = pass_start + (state_pending ? kStateDelay : kVolumeDelay);
            sleeper = runtime.spawn([&timer, deadline, notifier]() -> boost::asio::awaitable<void> {
                co_await timer.sleep_until(deadline);
                notifier->notify();
            });
        }
        std::shared_ptr<FetchSlot> fetch;
        std::optional<core::JoinHandle<void>> fetch_task;
        if (fetch_enabled) {
            // A new slot for each pass: an aborted fetch that still finishes writes into its own
            // old slot and cannot be taken for the result of a later one.
            fetch = std::make_shared<FetchSlot>();
            std::optional<FetchTarget> target;
            std::optional<core::Error> failure;
            try {
                target = FetchTarget::next_of(resolver_);
            } catch (const core::Error& e) {
                // A target that cannot be formed is passed on as a failed fetch, so it reaches
                // handle_next_context like any other failure and does not end the loop.
                failure = e;
            }
            // The task receives copies of the session, the target and the recent tracks, because
            // the loop may change its own state or abandon the pass while the fetch is still
            // running.
            fetch_task = runtime.spawn([session = session_, target, failure, fetch, notifier,
                                        recent = connect_state_.recent_track_uris()]() -> boost::asio::awaitable<void> {
                std::optional<pp::Context> context;
                std::optional<core::Error> error = failure;
                if (target) {
                    try {
                        context = co_await fetch_next_context(session.spclient(), *target, recent);
                    } catch (const core::Error& e) {
                        error = e;
                    }
                }
                {
                    std::lock_guard lock(fetch->mutex);
                    fetch->context = std::move(context);
                    fetch->failure = std::move(error);
                    fetch->done = true;
                }
                // Comes after the lock is released and done is set, so the woken loop finds the
                // result.
                notifier->notify();
            });
        }

        // Tells whether an input can be served now without taking anything from it; the item is
        // received only after the choice has been made.
        const auto ready = [&](Input input) -> bool {
            switch (input) {
            case Input::connection_id_update:
            case Input::cluster_update:
            case Input::volume_update:
            case Input::logout_request:
            case Input::playlist_update:
            case Input::user_attributes_update:
            case Input::user_attributes_mutation:
            case Input::session_update: return (dealer_.*row_of(input).subscription).ready();
            case Input::request: return dealer_.requests.ready();
            // Commands sent before the device is registered are not lost: they wait in the channel
            // until connection_established_ is set. The first test covers the receiver dropped by
            // a shutdown command.
            case Input::command: return commands_ && connection_established_ && commands_->ready();
            case Input::player_event: return player_events_ && player_events_->ready();
            // The time is checked again here because a wake-up may come from another input before
            // the delay is over.
            case Input::state_delay: return state_pending && timer.now() >= pass_start + kStateDelay;
            case Input::volume_delay: return volume_pending && timer.now() >= pass_start + kVolumeDelay;
            case Input::next_context: {
                // No slot means that no fetch was started in this pass.
                if (!fetch) return false;
                std::lock_guard lock(fetch->mutex);
                return fetch->done;
            }
            }
            return false;
        };
        std::optional<Input> winner;
        // Scans all rows once, wrapping round from the random start, and waits only if none was
        // ready. With 14 rows and a start at 12, the order is 12, 13, 0 and so on up to 11. A
        // wake-up that made nothing ready just leads to another scan.
        while (!winner) {
            for (std::size_t k = 0; k < kInputCount && !winner; ++k) {
                const Input input = kInputs[(first + k) % kInputCount].input;
                if (ready(input)) winner = input;
            }
            if (winner || session_.is_invalid()) break;
            co_await notifier->wait();
        }
        // The sleeper belongs to this pass; the next one starts its own if a publication is still
        // pending.
        if (sleeper) sleeper->abort();
        // Another input was faster. The fetch is given up, and a later pass starts it again as
        // long as the resolver still has an entry.
        if (fetch_task && winner != Input::next_context) fetch_task->abort();
        // The session was lost while nothing was ready: the loop's condition ends it.
        if (!winner) continue;

        bool end = false;
        const InputRow& won = row_of(*winner);
        if (won.from_dealer) {
            std::optional<core::Message> message;
            std::optional<core::RequestItem> request;
            if (won.subscription) {
                message = (dealer_.*won.subscription).try_recv();
            } else {
                request = dealer_.requests.try_recv();
            }
            // A ready input without an item counts as closed, and the dealer cannot be followed
            // without it, so the loop ends.
            if (!message && !request) {
                spirc_loop_log()->error("{} selected, but none received", won.name);
                break;
            }
            end = co_await serve_dealer_input(*winner, std::move(message), std::move(request));
        } else if (winner == Input::command) {
            auto command = commands_->try_recv();
            if (!command) {
                spirc_loop_log()->debug("command channel closed");
                break;
            }
            // A command that fails is logged and given up; the device stays in service for the
            // next one.
            try {
                co_await execute_command(std::move(*command));
            } catch (const core::Error& e) {
                spirc_loop_log()->debug("could not dispatch command: {}", e.display());
            }
        } else if (winner == Input::player_event) {
            auto event = player_events_->try_recv();
            if (!event) {
                spirc_loop_log()->debug("player event channel closed");
                break;
            }
            try {
                handle_player_event(*event);
            } catch (const core::Error& e) {
                spirc_loop_log()->error("could not dispatch player event: {}", e.display());
            }
        } else if (winner == Input::state_delay) {
            // Cleared before the publication, so a change flagged while it is under way gets
            // another one. A failed publication does not set the flag again.
            state_update_pending_ = false;
            try {
                co_await publish_state();
            } catch (const core::Error& e) {
                spirc_loop_log()->error("state update: {}", e.display());
            }
        } else if (winner == Input::volume_delay) {
            volume_update_pending_ = false;
            spirc_loop_log()->info("delayed volume update for all devices: volume is now {}", connect_state_.device_info().volume());
            try {
                // The volume is reported first under its own reason, then the general state
                // follows. Each has its own try, so a failure of the first does not hold back the
                // second.
                co_await connect_state_.put_state_with_reason(session_.spclient(), cs::VOLUME_CHANGED);
            } catch (const core::Error& e) {
                spirc_loop_log()->error("error updating connect state for volume update: {}", e.display());
            }
            try {
                co_await publish_state();
            } catch (const core::Error& e) {
                spirc_loop_log()->error("error updating connect state for volume update: {}", e.display());
            }
        } else {  // Input::next_context
            std::optional<pp::Context> context;
            std::optional<core::Error> failure;
            {
                // The result is moved out under the lock, and the lock is released before the
                // handling that may suspend.
                std::lock_guard lock(fetch->mutex);
                context = std::move(fetch->context);
                failure = std::move(fetch->failure);
            }
            // A true result asks for a publication; with false the loop goes on without one.
            if (handle_next_context(std::move(context), failure ? &*failure : nullptr)) {
                try {
                    co_await publish_state();
                } catch (const core::Error& e) {
                    spirc_loop_log()->error("update after context resolving failed: {}", e.display());
                }
            }
        }
        // Only a dealer input can set this, through the result of serve_dealer_input.
        if (end) break;
    }
}

// Returns true when the loop must end, which happens only if registering a new connection id
// fails. Other errors are logged and cost just the one message. The loop passes a request for
// Input::request and a message for the other dealer inputs, so the matching optional may be
// dereferenced.
boost::asio::awaitable<bool> SpircTask::serve_dealer_input(Input input, std::optional<core::Message> message,
                                                          std::optional<core::RequestItem> request) {
    switch (input) {
    // The two failures weigh differently: a message without a readable id is skipped, but without
    // a successful registration the device cannot work, so that ends the loop.
    case Input::connection_id_update: {
        std::string id;
        try {
            id = extract_connection_id(*message);
        } catch (const core::Error& e) {
            spirc_loop_log()->error("could not parse connection_id: {}", e.display());
            co_return false;
        }
        try {
            co_await handle_connection_id(std::move(id));
        } catch (const core::Error& e) {
            spirc_loop_log()->error("failed handling connection id update: {}", e.display());
            co_return true;
        }
        co_return false;
    }
    case Input::cluster_update: {
        cs::ClusterUpdate update;
        // Decoding and handling have separate try blocks, so the log tells an unreadable message
        // from one that could not be carried out.
        try {
            update = decode<cs::ClusterUpdate>(*message);
        } catch (const core::Error& e) {
            spirc_loop_log()->error("could not parse cluster_update: {}", e.display());
            co_return false;
        }
        try {
            co_await handle_cluster_update(update);
        } catch (const core::Error& e) {
            spirc_loop_log()->error("could not dispatch connect state update: {}", e.display());
        }
        co_return false;
    }
    case Input::request:
        try {
            // The request pair is taken apart by moving, so carry_out_request owns both halves.
            co_await carry_out_request(std::move(request->first), std::move(request->second));
        } catch (const core::Error& e) {
            spirc_loop_log()->error("couldn't handle connect state command: {}", e.display());
        }
        co_return false;
    case Input::volume_update: {
        cs::SetVolumeCommand command;
        try {
            command = decode<cs::SetVolumeCommand>(*message);
        } catch (const core::Error& e) {
            spirc_loop_log()->error("could not parse volume_update: {}", e.display());
            co_return false;
        }
        // The message carries a signed 32-bit number, while the device uses 16 bits. Without this
        // check the cast would wrap, and 65536 would become silence at 0.
        if (command.volume() < 0 || command.volume() > 65535) {
            spirc_loop_log()->error("can't update volume, failed to parse i32 to u16: {}", kIntConversionError);
            co_return false;
        }
        set_volume(static_cast<std::uint16_t>(command.volume()));
        co_return false;
    }
    // A logout is only written to the log, whether or not it decodes; playback and session stay as
    // they are.
    case Input::logout_request: {
        std::string item;
        try {
            item = "Ok(LogoutCommand { " + core::log_excerpt(decode<cs::LogoutCommand>(*message).ShortDebugString()) + " })";
        } catch (const core::Error& e) {
            item = "Err(" + e.debug() + ")";
        }
        spirc_loop_log()->error("received logout request, currently not supported: {}", item);
        co_return false;
    }
    case Input::playlist_update: {
        spotify::playlist4::PlaylistModificationInfo info;
        try {
            info = decode<spotify::playlist4::PlaylistModificationInfo>(*message);
        } catch (const core::Error& e) {
            spirc_loop_log()->error("could not parse playlist_update: {}", e.display());
            co_return false;
        }
        try {
            handle_playlist_modification(info);
        } catch (const core::Error& e) {
            spirc_loop_log()->error("failed to handle playlist modification: {}", e.display());
        }
        co_return false;
    }
    // The two messages share one error text; the input decides which type the payload is decoded
    // as.
    case Input::user_attributes_update:
    case Input::user_attributes_mutation:
        try {
            if (input == Input::user_attributes_update) {
                handle_user_attributes_update(decode<spotify::user_attributes::UserAttributesUpdate>(*message));
            } else {
                handle_user_attributes_mutation(decode<spotify::user_attributes::UserAttributesMutation>(*message));
            }
        } catch (const core::Error& e) {
            spirc_loop_log()->error("could not parse attributes: {}", e.display());
        }
        co_return false;
    case Input::session_update: {
        SessionUpdateItem item;
        try {
            item = decode_session_update(*message);
        } catch (const core::Error& e) {
            spirc_loop_log()->error("could not parse session_update: {}", e.display());
            co_return false;
        }
        handle_session_update(item);
        co_return false;
    }
    // Listed by name rather than under a default, so the compiler can point out an input added to
    // the enum but not treated here.
    case Input::command:
    case Input::player_event:
    case Input::state_delay:
    case Input::volume_delay:
    case Input::next_context:
        break;  // not the dealer's: served by the loop itself
    }
    co_return false;
}

// Registers the device under the id just received, then takes over playback if the cluster in the
// reply has no active device. Throws FailedDealerSetup if the registration fails or its reply
// cannot be parsed.
boost::asio::awaitable<void> SpircTask::handle_connection_id(std::string connection_id) {
    spirc_loop_log()->trace("Received connection ID update: {}", core::debug_quote(core::log_excerpt(connection_id)));
    // Set before the put below, so the session already holds the new id when the device is
    // announced.
    session_.set_connection_id(connection_id);
    core::Bytes body;
    try {
        body = co_await connect_state_.put_state_with_reason(session_.spclient(), cs::NEW_DEVICE);
    } catch (const core::Error& e) {
        // The cause is logged here because the error thrown next no longer contains it.
        spirc_loop_log()->error("{}", e.debug());
        throw core::Error(SpircError::failed_dealer_setup());
    }
    cs::Cluster cluster;
    if (!cluster.ParseFromArray(body.data(), static_cast<int>(body.size()))) throw core::Error(SpircError::failed_dealer_setup());
    spirc_loop_log()->debug("successfully put connect state for {} with connection-id {}", session_.config().device_id,
                 core::log_excerpt(connection_id));
    // From now on the loop takes commands. It is set only after the reply has been parsed, and
    // before the early returns below, which are normal outcomes.
    connection_established_ = true;

    const cs::PlayerState& player = cluster.cluster_player_state();
    // Playback is left alone if some device is active, or if the player state names a session
    // other than this one. An empty session id does not count as another session, so no active
    // device and no session id lead on to the takeover.
    if ((!player.session_id().empty() && player.session_id() != session_.session_id()) || !cluster.active_device().empty()) {
        spirc_loop_log()->info("active device is <{}> with session <{}>", core::log_excerpt(cluster.active_device()),
                    core::log_excerpt(player.session_id()));
        co_return;
    }
    // Without transfer data there is nothing to continue from; the device stays registered and
    // waits.
    if (cluster.transfer_state_bytes().empty()) {
        spirc_loop_log()->debug("got empty transfer state, do nothing");
        co_return;
    }
    spirc_loop_log()->info("trying to take over control automatically, session_id: {}", core::log_excerpt(player.session_id()));
    pp::TransferState transfer;
    if (!transfer.ParseFromString(cluster.transfer_state_bytes())) {
        // Only the takeover is given up: returning normally keeps the connection and the loop
        // running.
        spirc_loop_log()->error("failed to take over control: {}", core::Error(core::ProtobufError("failed to decode TransferState")).display());
        co_return;
    }
    handle_transfer(std::move(transfer));
}

// Follows the account's view of its devices. An inactive device only logs the update.
boost::asio::awaitable<void> SpircTask::handle_cluster_update(const cs::ClusterUpdate& update) {
    spirc_loop_log()->debug("cluster update: {} from {}, active device: {}", reason_debug(update.update_reason()),
                 join(update.devices_that_changed()), core::log_excerpt(update.cluster().active_device()));
    if (!is_active()) co_return;
    // For an absent cluster protobuf returns an empty default, whose active device would look like
    // a different one; the case is therefore settled before the comparison.
    if (!update.has_cluster()) {
        co_await connect_state_.deactivate(session_.spclient());
        co_return;
    }
    // Another device has taken over, or none is active any more: this one disconnects first and
    // then stops its player.
    if (update.cluster().active_device() != session_.config().device_id) {
        spirc_loop_log()->info("device became inactive");
        co_await disconnect_device();
        handle_stop();
    } else {
        // This device is still the active one, so its state is published again after the usual
        // delay rather than at once.
        state_update_pending_ = true;
    }
}

// Signs the device off in three steps: disconnect if needed, delete its connect state, close the
// dealer. Each step catches its own error so that the following ones still run, and the dealer is
// closed last.
boost::asio::awaitable<void> SpircTask::shut_down() {
    // A shutdown command has already disconnected the device. Reaching this while active means the
    // loop ended for another reason, such as a lost session or a closed channel.
    if (!shutdown_requested_ && is_active()) {
        spirc_loop_log()->warn("unexpected shutdown");
        try {
            co_await disconnect_device();
        } catch (const core::Error& e) {
            spirc_loop_log()->error("error during disconnecting: {}", e.display());
        }
    }
    try {
        co_await session_.spclient().delete_connect_state();
    } catch (const core::Error& e) {
        spirc_loop_log()->error("error during connect state deletion: {}", e.display());
    }
    try {
        co_await close_dealer_();
    } catch (const core::Error& e) {
        spirc_loop_log()->error("error during dealer close: {}", e.display());
    }
}

}  // namespace orvex::connect
