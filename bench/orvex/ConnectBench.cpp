// Two cases of orvex connect with a 10,000-track, one-page context, each beside its reference in
// the same run (goal: at most 1.5x the reference's time for both):
// - the connect state: the JSON text of a context-resolve answer goes through update_context
//   (Default), fill-up and a fresh shuffle; the reference is the reading of the same text alone
//   (context_from_json);
// - the control task: a remote "play" of the playlist, from the request entering the request
//   stream to its reply, with the context fetched over loopback HTTPS; the reference is
//   SpClient::resolve_context_json of the same context over the same client.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "context.pb.h"
#include "orvex/connect/src/spirc/SpircTask.h"
#include "orvex/connect/src/state/ConnectState.h"
#include "orvex/core/src/dealer/Protocol.h"
#include "orvex/core/src/id/SpotifyId.h"
#include "orvex/core/src/json/JsonRecord.h"
#include "orvex/core/src/runtime/JoinHandle.h"
#include "orvex/core/src/runtime/Runtime.h"
#include "orvex/core/src/session/Session.h"
#include "orvex/core/src/spclient/ContextJson.h"
#include "orvex/core/src/spclient/SpClient.h"
#include "orvex/playback/src/mixer/Mixer.h"
#include "orvex/playback/src/player/Player.h"
#include "tests/orvex/support/HttpsFake.h"
#include "tests/orvex/support/WebWire.h"

using Clock = std::chrono::steady_clock;

namespace {

std::string context_text(int tracks, const std::string& uri = "spotify:playlist:37i9dQZF1DXcBWIGoYBM5M") {
    std::string text = R"({"uri":")" + uri + R"(","url":"context://)" + uri + R"(","metadata":{"context_description":"bench"},"pages":[{"tracks":[)";
    for (int i = 0; i < tracks; ++i) {
        std::array<std::uint8_t, 16> raw{};
        raw[0] = 0x42;
        raw[14] = static_cast<std::uint8_t>(i >> 8);
        raw[15] = static_cast<std::uint8_t>(i);
        if (i) text += ',';
        text += R"({"uri":"spotify:track:)" + orvex::core::SpotifyId::from_raw(raw).to_base62() + R"(","uid":"u)" +
                std::to_string(i) + R"(","metadata":{"added_at":"1700000000"}})";
    }
    return text + "]}]}";
}

// A mixer that only keeps its volume.
class StoredVolume final : public orvex::playback::Mixer {
public:
    std::uint16_t volume() const override { return volume_.load(); }
    void set_volume(std::uint16_t volume) override { volume_.store(volume); }
    std::unique_ptr<orvex::playback::VolumeGetter> get_soft_volume() const override { return nullptr; }

private:
    std::atomic<std::uint16_t> volume_{0};
};

void connect_play_bench();

}  // namespace

void connect_bench() {
    const std::string text = context_text(10000);
    constexpr int rounds = 5;
    auto best = [&](auto&& body) {
        Clock::duration min = Clock::duration::max();
        for (int r = 0; r < rounds; ++r) {
            const auto start = Clock::now();
            body();
            min = std::min(min, Clock::now() - start);
        }
        return std::chrono::duration<double, std::milli>(min).count();
    };
    const double reference = best([&] {
        spotify::player::proto::Context c;
        orvex::core::context_from_json(text, c);
    });
    spotify::player::proto::Context parsed;
    orvex::core::context_from_json(text, parsed);
    Clock::duration min = Clock::duration::max();
    for (int r = 0; r < rounds; ++r) {
        spotify::player::proto::Context c = parsed;  // the copy is not timed
        orvex::connect::ConnectState state(orvex::connect::ConnectConfig{}, {"bench", "bench", "bench"});
        state.player_mut().set_context_uri(c.uri());
        const auto start = Clock::now();
        state.update_context(std::move(c), orvex::connect::ContextKind::Default);
        state.fill_up_next_tracks();
        state.shuffle_new();
        min = std::min(min, Clock::now() - start);
    }
    const double ours = std::chrono::duration<double, std::milli>(min).count();
    std::printf("connect: context_from_json %.2f ms, update_context + fill-up + shuffle %.2f ms, ratio %.2fx (goal <= 1.5x)\n",
                reference, ours, ours / reference);
    connect_play_bench();
}

// A remote "play" of a 10,000-track playlist through the control task: the time from the request
// entering the task's request stream to its reply, with the spclient fake answering the context at
// once over loopback HTTPS. The task runs on a real Session whose spclient is the fake; its player
// is a handle over a queue that nobody plays. Two playlists take turns, so that every play fetches
// its context. The reference is SpClient::resolve_context_json of the same context over the same
// client, in the same run, taking turns with the plays.
namespace {

using namespace orvex::core;
using orvex::test::HttpsFake;
namespace asio = boost::asio;

void connect_play_bench() {
    orvex::test::TestCa ca;
    HttpsFake service(&ca);
    HttpsFake spclient(&ca);
    const std::array<std::string, 2> uris{"spotify:playlist:37i9dQZF1DXcBWIGoYBM5M", "spotify:playlist:37i9dQZF1DX0XUsuxWHRQd"};
    std::array<std::string, 2> texts;
    for (std::size_t i = 0; i < 2; ++i) texts[i] = context_text(10000, uris[i]);
    spclient.on([&](const HttpsFake::Request& r, HttpsFake::Exchange& out) {
        const std::string path = r.target.substr(0, r.target.find('?'));
        for (std::size_t i = 0; i < 2; ++i) {
            if (path == "/context-resolve/v1/" + uris[i]) return out.write(HttpsFake::answer(200, texts[i]));
        }
        if (path.starts_with("/connect-state/")) return out.write(HttpsFake::answer(200, ""));
        out.write(HttpsFake::answer(404, ""));
    });
    const std::string resolved = nlohmann::json{{"accesspoint", {"localhost:1"}},
                                                {"dealer", {"localhost:1"}},
                                                {"spclient", {"localhost:" + std::to_string(spclient.port)}}}
                                     .dump();
    service.on([&](const HttpsFake::Request& r, HttpsFake::Exchange& out) {
        if (r.target == "/v3/login") return out.write(HttpsFake::answer(200, orvex::test::granted_login("granted-login")));
        if (r.target == "/v1/clienttoken") return out.write(HttpsFake::answer(200, orvex::test::granted_client_token("client-tok")));
        out.write(HttpsFake::answer(200, resolved));
    });

    Runtime runtime;
    SessionOptions o;
    const std::string origin = "localhost:" + std::to_string(service.port);
    o.endpoints.resolver_host = origin;
    o.endpoints.login_url = "https://" + origin;
    o.endpoints.client_token_url = "https://" + origin;
    o.http.extra_ca_file = ca.ca_file();
    Session session = *runtime.block_on([&]() -> asio::awaitable<std::optional<Session>> {
        co_return Session::create(SessionConfig::default_config(), nullptr, o);
    });
    session.set_auth_data({1, 2, 3});
    session.set_username("bench");
    session.set_country("SE");

    // The task over channels that this bench holds: the connection id, the request stream and the
    // commands; the other dealer inputs stay quiet.
    auto queue = std::make_shared<orvex::playback::CommandQueue>();
    auto player = orvex::playback::Player::over_queue(queue);
    auto [command_tx, command_rx] = make_channel<orvex::connect::SpircCommand>();
    auto [request_tx, request_rx] = make_channel<RequestItem>();
    auto [connection_tx, connection_rx] = make_channel<Message>();
    std::vector<Sender<Message>> quiet;
    const auto quiet_input = [&] {
        auto [tx, rx] = make_channel<Message>();
        quiet.push_back(std::move(tx));
        return std::move(rx);
    };
    orvex::connect::DealerInputs inputs;
    inputs.connection_id_update = std::move(connection_rx);
    inputs.cluster_update = quiet_input();
    inputs.requests = std::move(request_rx);
    inputs.volume_update = quiet_input();
    inputs.logout_request = quiet_input();
    inputs.playlist_update = quiet_input();
    inputs.user_attributes_update = quiet_input();
    inputs.user_attributes_mutation = quiet_input();
    inputs.session_update = quiet_input();
    orvex::connect::SpircTaskParts parts{.config = {},
                                         .session = session,
                                         .player = player,
                                         .mixer = std::make_shared<StoredVolume>(),
                                         .dealer = std::move(inputs),
                                         .commands = std::move(command_rx),
                                         .player_events = player->get_player_event_channel(),
                                         .start_dealer = []() -> asio::awaitable<void> { co_return; },
                                         .close_dealer = []() -> asio::awaitable<void> { co_return; },
                                         .random = orvex::connect::thread_random(),
                                         .spirc_id = 0};
    auto task = runtime.spawn([t = std::make_unique<orvex::connect::SpircTask>(std::move(parts))]() mutable {
        return orvex::connect::SpircTask::run_loop(std::move(t));
    });
    const auto puts = [&] {
        std::size_t n = 0;
        for (const auto& r : spclient.requests()) n += r.method == "PUT";
        return n;
    };
    Message connection;
    connection.uri = "hm://pusher/v1/connections/bench";
    connection.headers["Spotify-Connection-Id"] = "bench";
    connection_tx.send(std::move(connection));
    for (int i = 0; i < 500 && puts() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));

    // The requests are read from their wire form beforehand: what is timed starts in the stream.
    const auto play_request = [&](int id, const std::string& uri) {
        const std::string text = nlohmann::json{{"message_id", id},
                                                {"sent_by_device_id", "phone"},
                                                {"command",
                                                 {{"endpoint", "play"},
                                                  {"context", {{"uri", uri}}},
                                                  {"play_origin", nlohmann::json::object()},
                                                  {"options", {{"skip_to", {{"track_index", 5000}}}}},
                                                  {"logging_params", nlohmann::json::object()}}}}
                                     .dump();
        WebsocketRequest wire;
        wire.key = "k";
        wire.message_ident = "hm://connect-state/v1/player/command";
        wire.compressed = base64_encode(std::vector<std::uint8_t>(text.begin(), text.end()));
        return request_from_wire(wire);
    };

    constexpr int play_rounds = 10;
    Clock::duration play_min = Clock::duration::max(), resolve_min = Clock::duration::max();
    Reply last = Reply::Success;
    for (int r = 0; r < play_rounds; ++r) {
        const std::string& uri = uris[static_cast<std::size_t>(r % 2)];
        Request request = play_request(r + 1, uri);
        auto [reply_tx, reply_rx] = make_channel<Reply>();
        const auto start = Clock::now();
        request_tx.send(RequestItem{std::move(request), std::move(reply_tx)});
        const Reply reply = runtime.block_on([&]() -> asio::awaitable<Reply> { co_return (co_await reply_rx.recv()).value_or(Reply::Unanswered); });
        if (reply != Reply::Success) last = reply;
        play_min = std::min(play_min, Clock::now() - start);
        // The delayed publication of the new state goes out before the next round. (What the
        // player is told stays in its queue: the queue holds the sender of the player's events.)
        std::this_thread::sleep_for(std::chrono::milliseconds(400));

        runtime.block_on([&]() -> asio::awaitable<void> {
            const auto begin = Clock::now();
            const auto context = co_await session.spclient().resolve_context_json(uri);
            resolve_min = std::min(resolve_min, Clock::now() - begin);
            if (context.pages_size() != 1 || context.pages(0).tracks_size() != 10000) std::fprintf(stderr, "unexpected context\n");
        });
    }
    if (last != Reply::Success) std::fprintf(stderr, "a play was answered %s\n", std::string(reply_name(last)).c_str());

    command_tx.send(orvex::connect::SpircCommand{orvex::connect::spirc_command::Shutdown{}});
    for (int i = 0; i < 500 && !task.is_finished(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    std::printf("connect: remote play of a 10,000-track playlist, request to reply %.2f ms, "
                "resolve_context_json %.2f ms, ratio %.2fx (goal <= 1.5x)\n",
                ms(play_min), ms(resolve_min), ms(play_min) / ms(resolve_min));
}

}  // namespace
