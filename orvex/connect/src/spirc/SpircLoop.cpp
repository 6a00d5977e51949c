// The control task's run loop: the dealer start, the wait over its fourteen inputs, what each
// input does, the delayed publications and the shut-down sequence.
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

auto spirc_loop_log() { return core::logger("orvex_connect::spirc"); }

constexpr int kBranches = 14;
constexpr auto kStateDelay = std::chrono::milliseconds(200);
constexpr auto kVolumeDelay = std::chrono::milliseconds(500);
constexpr std::array<const char*, 9> kDealerInputNames = {
    "connection_id_update", "cluster_update",         "request",
    "volume_update",        "logout_request",         "playlist_update",
    "user_attributes_update", "user_attributes_mutation", "session_update"};
// What the integer conversion of a volume outside 0..65535 reports.
constexpr const char* kIntConversionError = "out of range integral type conversion attempted";

template <class M>
M decode(const core::Message& message) {
    if (message.payload.kind != core::DecodedPayload::Kind::Raw)
        throw core::Error(core::ProtobufError("expected a binary payload, got " + message.payload.debug()));
    M decoded;
    if (!decoded.ParseFromArray(message.payload.raw.data(), static_cast<int>(message.payload.raw.size())))
        throw core::Error(core::ProtobufError("failed to decode " + std::string(M::descriptor()->name())));
    return decoded;
}

SessionUpdateItem decode_session_update(const core::Message& message) {
    if (message.payload.kind != core::DecodedPayload::Kind::Json)
        throw core::Error(core::ProtobufError("expected a JSON payload, got " + message.payload.debug()));
    SessionUpdateItem item;
    item.raw_json = message.payload.json;
    google::protobuf::util::JsonParseOptions options;
    options.ignore_unknown_fields = true;
    socialconnect::SessionUpdate update;
    if (google::protobuf::util::JsonStringToMessage(message.payload.json, &update, options).ok()) item.update = std::move(update);
    return item;
}

std::string reason_debug(int reason) {
    if (cs::ClusterChangeReason_IsValid(reason)) return "Ok(" + cs::ClusterChangeReason_Name(reason) + ")";
    return "Err(" + std::to_string(reason) + ")";
}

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
    std::mutex mutex;
    bool done = false;                         // guarded by mutex
    std::optional<pp::Context> context;        // guarded by mutex
    std::optional<core::Error> failure;        // guarded by mutex
};

}  // namespace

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

boost::asio::awaitable<void> SpircTask::serve() {
    auto notifier = std::make_shared<core::Notifier>();
    for (auto* input : {&dealer_.connection_id_update, &dealer_.cluster_update, &dealer_.volume_update,
                        &dealer_.logout_request, &dealer_.playlist_update, &dealer_.user_attributes_update,
                        &dealer_.user_attributes_mutation, &dealer_.session_update})
        input->share_wakeup(notifier);
    dealer_.requests.share_wakeup(notifier);
    if (commands_) commands_->share_wakeup(notifier);
    if (player_events_) player_events_->share_wakeup(notifier);
    // A session lost while the loop waits ends the loop at once, not at the next input.
    session_.when_invalid([notifier] { notifier->notify(); });

    core::Runtime& runtime = session_.runtime();
    core::Timer& timer = runtime.timer();
    while (!session_.is_invalid() && !shutdown_requested_) {
        const auto pass_start = timer.now();
        const int first = static_cast<int>(random_->uniform(0, kBranches));
        const bool state_pending = state_update_pending_;
        const bool volume_pending = volume_update_pending_;
        const bool fetch_enabled = !state_pending && !volume_pending && resolver_.has_next();

        // The pass's own waits: a sleeper for the earlier delay, the fetch of the next context.
        std::optional<core::JoinHandle<void>> sleeper;
        if (state_pending || volume_pending) {
            const auto deadline = pass_start + (state_pending ? kStateDelay : kVolumeDelay);
            sleeper = runtime.spawn([&timer, deadline, notifier]() -> boost::asio::awaitable<void> {
                co_await timer.sleep_until(deadline);
                notifier->notify();
            });
        }
        std::shared_ptr<FetchSlot> fetch;
        std::optional<core::JoinHandle<void>> fetch_task;
        if (fetch_enabled) {
            fetch = std::make_shared<FetchSlot>();
            std::optional<FetchTarget> target;
            std::optional<core::Error> failure;
            try {
                target = FetchTarget::next_of(resolver_);
            } catch (const core::Error& e) {
                failure = e;
            }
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
                notifier->notify();
            });
        }

        const auto ready = [&](int branch) -> bool {
            switch (branch) {
            case 0: return dealer_.connection_id_update.ready();
            case 1: return dealer_.cluster_update.ready();
            case 2: return dealer_.requests.ready();
            case 3: return dealer_.volume_update.ready();
            case 4: return dealer_.logout_request.ready();
            case 5: return dealer_.playlist_update.ready();
            case 6: return dealer_.user_attributes_update.ready();
            case 7: return dealer_.user_attributes_mutation.ready();
            case 8: return dealer_.session_update.ready();
            case 9: return commands_ && connection_established_ && commands_->ready();
            case 10: return player_events_ && player_events_->ready();
            case 11: return state_pending && timer.now() >= pass_start + kStateDelay;
            case 12: return volume_pending && timer.now() >= pass_start + kVolumeDelay;
            default: {
                if (!fetch) return false;
                std::lock_guard lock(fetch->mutex);
                return fetch->done;
            }
            }
        };
        int winner = -1;
        while (winner < 0) {
            for (int k = 0; k < kBranches && winner < 0; ++k) {
                const int branch = (first + k) % kBranches;
                if (ready(branch)) winner = branch;
            }
            if (winner >= 0 || session_.is_invalid()) break;
            co_await notifier->wait();
        }
        if (sleeper) sleeper->abort();
        if (fetch_task && winner != 13) fetch_task->abort();
        // The session was lost while nothing was ready: the loop's condition ends it.
        if (winner < 0) continue;

        bool end = false;
        if (winner <= 8) {
            std::optional<core::Message> message;
            std::optional<core::RequestItem> request;
            if (winner == 2) {
                request = dealer_.requests.try_recv();
            } else {
                core::Subscription* inputs[] = {&dealer_.connection_id_update, &dealer_.cluster_update, nullptr,
                                                &dealer_.volume_update, &dealer_.logout_request, &dealer_.playlist_update,
                                                &dealer_.user_attributes_update, &dealer_.user_attributes_mutation,
                                                &dealer_.session_update};
                message = inputs[winner]->try_recv();
            }
            if (!message && !request) {
                spirc_loop_log()->error("{} selected, but none received", kDealerInputNames[static_cast<std::size_t>(winner)]);
                break;
            }
            end = co_await serve_dealer_input(winner, std::move(message), std::move(request));
        } else if (winner == 9) {
            auto command = commands_->try_recv();
            if (!command) {
                spirc_loop_log()->debug("command channel closed");
                break;
            }
            try {
                co_await execute_command(std::move(*command));
            } catch (const core::Error& e) {
                spirc_loop_log()->debug("could not dispatch command: {}", e.display());
            }
        } else if (winner == 10) {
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
        } else if (winner == 11) {
            state_update_pending_ = false;
            try {
                co_await publish_state();
            } catch (const core::Error& e) {
                spirc_loop_log()->error("state update: {}", e.display());
            }
        } else if (winner == 12) {
            volume_update_pending_ = false;
            spirc_loop_log()->info("delayed volume update for all devices: volume is now {}", connect_state_.device_info().volume());
            try {
                co_await connect_state_.put_state_with_reason(session_.spclient(), cs::VOLUME_CHANGED);
            } catch (const core::Error& e) {
                spirc_loop_log()->error("error updating connect state for volume update: {}", e.display());
            }
            try {
                co_await publish_state();
            } catch (const core::Error& e) {
                spirc_loop_log()->error("error updating connect state for volume update: {}", e.display());
            }
        } else {
            std::optional<pp::Context> context;
            std::optional<core::Error> failure;
            {
                std::lock_guard lock(fetch->mutex);
                context = std::move(fetch->context);
                failure = std::move(fetch->failure);
            }
            if (handle_next_context(std::move(context), failure ? &*failure : nullptr)) {
                try {
                    co_await publish_state();
                } catch (const core::Error& e) {
                    spirc_loop_log()->error("update after context resolving failed: {}", e.display());
                }
            }
        }
        if (end) break;
    }
}

boost::asio::awaitable<bool> SpircTask::serve_dealer_input(int branch, std::optional<core::Message> message,
                                                          std::optional<core::RequestItem> request) {
    switch (branch) {
    case 0: {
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
    case 1: {
        cs::ClusterUpdate update;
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
    case 2:
        try {
            co_await carry_out_request(std::move(request->first), std::move(request->second));
        } catch (const core::Error& e) {
            spirc_loop_log()->error("couldn't handle connect state command: {}", e.display());
        }
        co_return false;
    case 3: {
        cs::SetVolumeCommand command;
        try {
            command = decode<cs::SetVolumeCommand>(*message);
        } catch (const core::Error& e) {
            spirc_loop_log()->error("could not parse volume_update: {}", e.display());
            co_return false;
        }
        if (command.volume() < 0 || command.volume() > 65535) {
            spirc_loop_log()->error("can't update volume, failed to parse i32 to u16: {}", kIntConversionError);
            co_return false;
        }
        set_volume(static_cast<std::uint16_t>(command.volume()));
        co_return false;
    }
    case 4: {
        std::string item;
        try {
            item = "Ok(LogoutCommand { " + core::log_excerpt(decode<cs::LogoutCommand>(*message).ShortDebugString()) + " })";
        } catch (const core::Error& e) {
            item = "Err(" + e.debug() + ")";
        }
        spirc_loop_log()->error("received logout request, currently not supported: {}", item);
        co_return false;
    }
    case 5: {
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
    case 6:
    case 7:
        try {
            if (branch == 6) {
                handle_user_attributes_update(decode<spotify::user_attributes::UserAttributesUpdate>(*message));
            } else {
                handle_user_attributes_mutation(decode<spotify::user_attributes::UserAttributesMutation>(*message));
            }
        } catch (const core::Error& e) {
            spirc_loop_log()->error("could not parse attributes: {}", e.display());
        }
        co_return false;
    default: {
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
    }
}

boost::asio::awaitable<void> SpircTask::handle_connection_id(std::string connection_id) {
    spirc_loop_log()->trace("Received connection ID update: {}", core::debug_quote(core::log_excerpt(connection_id)));
    session_.set_connection_id(connection_id);
    core::Bytes body;
    try {
        body = co_await connect_state_.put_state_with_reason(session_.spclient(), cs::NEW_DEVICE);
    } catch (const core::Error& e) {
        spirc_loop_log()->error("{}", e.debug());
        throw core::Error(SpircError::failed_dealer_setup());
    }
    cs::Cluster cluster;
    if (!cluster.ParseFromArray(body.data(), static_cast<int>(body.size()))) throw core::Error(SpircError::failed_dealer_setup());
    spirc_loop_log()->debug("successfully put connect state for {} with connection-id {}", session_.config().device_id,
                 core::log_excerpt(connection_id));
    connection_established_ = true;

    const cs::PlayerState& player = cluster.cluster_player_state();
    if ((!player.session_id().empty() && player.session_id() != session_.session_id()) || !cluster.active_device().empty()) {
        spirc_loop_log()->info("active device is <{}> with session <{}>", core::log_excerpt(cluster.active_device()),
                    core::log_excerpt(player.session_id()));
        co_return;
    }
    if (cluster.transfer_state_bytes().empty()) {
        spirc_loop_log()->debug("got empty transfer state, do nothing");
        co_return;
    }
    spirc_loop_log()->info("trying to take over control automatically, session_id: {}", core::log_excerpt(player.session_id()));
    pp::TransferState transfer;
    if (!transfer.ParseFromString(cluster.transfer_state_bytes())) {
        spirc_loop_log()->error("failed to take over control: {}", core::Error(core::ProtobufError("failed to decode TransferState")).display());
        co_return;
    }
    handle_transfer(std::move(transfer));
}

boost::asio::awaitable<void> SpircTask::handle_cluster_update(const cs::ClusterUpdate& update) {
    spirc_loop_log()->debug("cluster update: {} from {}, active device: {}", reason_debug(update.update_reason()),
                 join(update.devices_that_changed()), core::log_excerpt(update.cluster().active_device()));
    if (!is_active()) co_return;
    if (!update.has_cluster()) {
        co_await connect_state_.deactivate(session_.spclient());
        co_return;
    }
    if (update.cluster().active_device() != session_.config().device_id) {
        spirc_loop_log()->info("device became inactive");
        co_await disconnect_device();
        handle_stop();
    } else {
        state_update_pending_ = true;
    }
}

boost::asio::awaitable<void> SpircTask::shut_down() {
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
