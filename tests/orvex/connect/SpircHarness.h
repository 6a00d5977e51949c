// The control task on virtual time over a real Session whose spclient is the HTTPS fake: the test
// holds the sending ends of every dealer input and of the command channel, reads what the task
// told the player, and reads what reached the service by field number.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "connect.pb.h"
#include "context.pb.h"
#include "transfer_state.pb.h"
#include "ConnectTestSupport.h"
#include "orvex/connect/src/spirc/Spirc.h"
#include "orvex/connect/src/spirc/SpircTask.h"
#include "orvex/core/src/runtime/JoinHandle.h"
#include "orvex/support/OrvexTestSupport.h"
#include "orvex/support/ProtoWire.h"
#include "orvex/support/SpClientLoopback.h"
#include "orvex/support/TargetLog.h"
#include "support/RecordingPlayer.h"

namespace orvex::test {

// One request as the spclient fake saw it, with the virtual time of its arrival.
struct SeenCall {
    std::string method, path, body, connection_id;
    core::Timer::clock::time_point at;

    // The PutStateRequest fields, by number.
    std::uint64_t reason() const { return varint_at(body, {}, 5); }
    bool active() const { return varint_at(body, {}, 4) != 0; }
    std::uint64_t last_command_id() const { return varint_at(body, {}, 8); }
    std::string last_command_sender() const { return bytes_at(body, {7}); }
    std::string player() const { return bytes_at(body, {2, 2}); }
    std::string context_uri() const { return bytes_at(player(), {2}); }
    std::string track_uri() const { return bytes_at(player(), {7, 1}); }
    bool playing() const { return varint_at(player(), {}, 12) != 0; }
    bool paused() const { return varint_at(player(), {}, 13) != 0; }
    bool buffering() const { return varint_at(player(), {}, 14) != 0; }
    std::int64_t position() const { return static_cast<std::int64_t>(varint_at(player(), {}, 10)); }
    std::int64_t timestamp() const { return static_cast<std::int64_t>(varint_at(player(), {}, 1)); }
    double speed() const {
        auto f = fields_of(player(), 9);
        if (f.empty()) return 0;
        double d;
        std::memcpy(&d, &f.front().value, sizeof d);
        return d;
    }
    std::string session_id() const { return bytes_at(player(), {23}); }
};

// Holds the fake's answers until opened; opens when the test lets go of it. Shared with the
// answering threads, which may still be leaving hold() then.
class Gate {
public:
    ~Gate() = default;
    // Called by the fake's answer: waits until opened.
    void hold() {
        std::unique_lock lock(mutex_);
        reached_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
    }
    bool wait_reached() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return reached_; });
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool reached_ = false;  // guarded by mutex_
    bool open_ = false;     // guarded by mutex_
};

// Opens the gate when the test ends, passed or not.
struct OpenOnExit {
    std::shared_ptr<Gate> gate;
    ~OpenOnExit() { gate->open(); }
};

class SpircHarness : public SpClientLoopback {
protected:
    using Request = HttpsFake::Request;
    using Answer = std::function<std::string(const SeenCall&)>;

    SpircHarness() {
        on_api([this](const Request& r) {
            SeenCall call{r.method, r.target.substr(0, r.target.find('?')) + query_of(r.target), r.body,
                          r.header("x-spotify-connection-id"), timer->now()};
            Answer answer;
            {
                std::lock_guard lock(calls_mutex);
                calls.push_back(call);
                answer = script;
            }
            if (answer) {
                std::string a = answer(call);
                if (!a.empty()) return a;
            }
            return default_answer(call);
        });
    }
    ~SpircHarness() override {
        if (task) {
            task.abort();
            eventually([&] { return task.is_finished(); });
        }
        // The spclient fakes answer through this fixture's script and call list: their servers
        // stop (and their connection threads end) before those members go.
        for (auto& fake : spclient) fake.reset();
    }

    static std::string query_of(const std::string& target) {
        // Only the "notify" item of the inactive PUT is of interest; the rest are the request
        // path's own additions.
        const auto at = target.find("notify=");
        return at == std::string::npos ? std::string() : "?" + target.substr(at, target.find('&', at) - at);
    }
    std::string default_answer(const SeenCall& call) {
        if (call.path.starts_with("/connect-state/")) return HttpsFake::answer(200, cluster_answer);
        if (call.path.starts_with("/context-resolve/v1/")) {
            std::lock_guard lock(calls_mutex);
            const auto found = contexts.find(call.path.substr(std::string("/context-resolve/v1/").size()));
            if (found != contexts.end()) return HttpsFake::answer(200, found->second);
        }
        return HttpsFake::answer(404, "");
    }

    // Builds and starts the task. The dealer start fails when `dealer_fails`.
    void start(connect::ConnectConfig config = {}, bool dealer_fails = false) {
        session.emplace(make());
        auto [command_tx, command_rx] = core::make_channel<connect::SpircCommand>();
        commands.emplace(std::move(command_tx));
        connect::SpircTaskParts parts{.config = config,
                                      .session = *session,
                                      .player = recording.player,
                                      .mixer = mixer,
                                      .dealer = {},
                                      .commands = std::move(command_rx),
                                      .player_events = recording.player->get_player_event_channel(),
                                      .start_dealer = [this, dealer_fails]() -> boost::asio::awaitable<void> {
                                          if (dealer_fails) throw core::Error::unavailable("no dealer here");
                                          ++dealer_starts;
                                          co_return;
                                      },
                                      .close_dealer = [this]() -> boost::asio::awaitable<void> {
                                          ++dealer_closes;
                                          co_return;
                                      },
                                      .random = random,
                                      .spirc_id = 0};
        wire(connection_id, parts.dealer.connection_id_update);
        wire(cluster, parts.dealer.cluster_update);
        auto [request_tx, request_rx] = core::make_channel<core::RequestItem>();
        requests.emplace(std::move(request_tx));
        parts.dealer.requests = std::move(request_rx);
        wire(volume, parts.dealer.volume_update);
        wire(logout, parts.dealer.logout_request);
        wire(playlist, parts.dealer.playlist_update);
        wire(attributes_update, parts.dealer.user_attributes_update);
        wire(attributes_mutation, parts.dealer.user_attributes_mutation);
        wire(session_update, parts.dealer.session_update);
        auto owned = std::make_unique<connect::SpircTask>(std::move(parts));
        task = runtime.spawn([t = std::move(owned)]() mutable { return connect::SpircTask::run_loop(std::move(t)); });
    }
    static void wire(std::optional<core::Sender<core::Message>>& slot, core::Subscription& input) {
        auto [tx, rx] = core::make_channel<core::Message>();
        slot.emplace(std::move(tx));
        input = std::move(rx);
    }

    // Pushes a connection id and waits for the reason-3 PUT to be answered and taken.
    void connect_device(const std::string& id = "conn-1") {
        const auto before = count("PUT", "/connect-state/v1/devices/");
        push_connection_id(id);
        ASSERT_TRUE(eventually([&] { return count("PUT", "/connect-state/v1/devices/") > before; }));
        ASSERT_TRUE(eventually([&] { return log.count("successfully put connect state") > 0 || log.count("failed handling") > 0; }));
    }
    void push_connection_id(const std::string& id) {
        core::Message m;
        m.uri = "hm://pusher/v1/connections/" + id;
        m.headers["Spotify-Connection-Id"] = id;
        connection_id->send(std::move(m));
    }
    static core::Message binary(const std::string& uri, const google::protobuf::Message& message) {
        core::Message m;
        m.uri = uri;
        m.payload.kind = core::DecodedPayload::Kind::Raw;
        const std::string bytes = message.SerializeAsString();
        m.payload.raw.assign(bytes.begin(), bytes.end());
        return m;
    }
    // Sends a request and gives the channel its reply comes back on.
    core::Receiver<core::Reply> request(core::Command command, std::uint32_t id = 7, const std::string& sender = "phone") {
        auto [tx, rx] = core::make_channel<core::Reply>();
        requests->send(core::RequestItem{core::Request{id, sender, std::move(command)}, std::move(tx)});
        return std::move(rx);
    }
    // The reply, waited for in real time.
    std::optional<core::Reply> reply_of(core::Receiver<core::Reply>& replies) {
        std::optional<core::Reply> out;
        eventually([&] { return (out = replies.try_recv()).has_value(); });
        return out;
    }
    void post(connect::SpircCommand::Value command) { commands->send(connect::SpircCommand{std::move(command)}); }

    std::vector<SeenCall> seen(const std::string& method, const std::string& prefix) {
        std::lock_guard lock(calls_mutex);
        std::vector<SeenCall> out;
        for (const auto& c : calls) {
            if (c.method == method && c.path.starts_with(prefix)) out.push_back(c);
        }
        return out;
    }
    std::size_t count(const std::string& method, const std::string& prefix) { return seen(method, prefix).size(); }
    std::vector<SeenCall> state_puts() {
        std::vector<SeenCall> out;
        for (auto& c : seen("PUT", "/connect-state/v1/devices/")) {
            if (c.path.find("/inactive") == std::string::npos) out.push_back(c);
        }
        return out;
    }
    // Waits until the task has nothing to do but its timers: no reply outstanding at the fake and
    // a sleeper registered (its delayed publication), then moves virtual time on.
    void advance(std::chrono::milliseconds step) { timer->advance(step); }
    bool waits_on_timer() { return eventually([&] { return timer->sleepers() > 0; }); }
    // Lets every delayed publication that is due go out.
    void settle() {
        for (int i = 0; i < 10 && timer->sleepers() > 0; ++i) {
            advance(std::chrono::milliseconds(500));
            eventually([&] { return timer->sleepers() == 0; }, std::chrono::seconds(2));
        }
    }
    void set_script(Answer a) {
        std::lock_guard lock(calls_mutex);
        script = std::move(a);
    }
    void set_context(const std::string& uri, const std::string& json) {
        std::lock_guard lock(calls_mutex);
        contexts[uri] = json;
    }
    // Activates the device through a command and drops what that told the player.
    void activate() {
        const auto before = state_puts().size();
        post(connect::spirc_command::Activate{});
        ASSERT_TRUE(eventually([&] { return state_puts().size() > before; }));
        recording.take();
    }
    bool ended() { return eventually([&] { return task.is_finished(); }); }
    bool ended_within(std::chrono::milliseconds limit) { return eventually([&] { return task.is_finished(); }, limit); }

    TargetLog log{{"orvex_connect::spirc", "orvex_connect::state"}};
    std::optional<core::Session> session;
    RecordingPlayer recording;
    std::shared_ptr<StoredMixer> mixer = std::make_shared<StoredMixer>();
    std::shared_ptr<FixedRandom> random = std::make_shared<FixedRandom>();
    std::optional<core::Sender<connect::SpircCommand>> commands;
    std::optional<core::Sender<core::Message>> connection_id, cluster, volume, logout, playlist, attributes_update,
        attributes_mutation, session_update;
    std::optional<core::Sender<core::RequestItem>> requests;
    core::JoinHandle<void> task;
    std::atomic<int> dealer_starts{0}, dealer_closes{0};

    std::mutex calls_mutex;
    std::vector<SeenCall> calls;                   // guarded by calls_mutex
    Answer script;                                 // guarded by calls_mutex
    std::map<std::string, std::string> contexts;   // guarded by calls_mutex
    std::string cluster_answer;                    // set before start
};

}  // namespace orvex::test
