// The Connect control task under threads: four threads post commands through one Spirc handle
// while the task runs on three run-time threads against a real dealer over a plain "ws" fake
// (which names the connection, then pushes clusters and volume changes and sends remote-control
// requests, reading each reply) and the HTTPS fake as spclient; a fifth thread plays the player's
// side, answering each load with events. Then the handle asks for the shutdown and the task runs
// its shut-down sequence to its end.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>

#include "connect.pb.h"
#include "orvex/connect/src/spirc/Spirc.h"
#include "orvex/connect/src/spirc/SpircTask.h"
#include "orvex/core/src/dealer/Dealer.h"
#include "orvex/core/src/dealer/WebSocketClient.h"
#include "orvex/core/src/id/SpotifyId.h"
#include "orvex/core/src/runtime/JoinHandle.h"
#include "orvex/connect/support/RecordingPlayer.h"
#include "orvex/support/DealerFake.h"
#include "orvex/support/LoopbackSession.h"
#include "orvex/support/OrvexTestSupport.h"
#include "orvex/support/ProtoWire.h"
#include "orvex/support/SpClientLoopback.h"

using namespace orvex;
using namespace orvex::test;
using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace ev = orvex::playback::event;
using nlohmann::json;

namespace {

std::string base62_of(int n) {
    std::array<std::uint8_t, 16> raw{};
    raw[0] = 0x42;
    raw[15] = static_cast<std::uint8_t>(n);
    return core::SpotifyId::from_raw(raw).to_base62();
}
std::string track_uri(int n) { return "spotify:track:" + base62_of(n); }
const std::string album = "spotify:album:" + base62_of(200);

std::string album_context() {
    json page{{"tracks", json::array()}};
    for (int i = 0; i < 8; ++i) page["tracks"].push_back({{"uri", track_uri(i)}, {"uid", "u" + std::to_string(i)}});
    return json{{"uri", album}, {"pages", json::array({page})}}.dump();
}

std::string frame_message(const std::string& uri, const json& headers, const std::string& payload = {}) {
    json m{{"type", "message"}, {"uri", uri}, {"headers", headers}};
    if (!payload.empty())
        m["payloads"] = json::array({core::base64_encode(std::vector<std::uint8_t>(payload.begin(), payload.end()))});
    return m.dump();
}

std::string frame_request(const std::string& key, int id, const json& command) {
    const std::string text = json{{"message_id", id}, {"sent_by_device_id", "phone"}, {"command", command}}.dump();
    return json{{"type", "request"},
                {"key", key},
                {"message_ident", "hm://connect-state/v1/player/command"},
                {"payload", {{"compressed", core::base64_encode(std::vector<std::uint8_t>(text.begin(), text.end()))}}}}
        .dump();
}

// The remote-control commands the fake sends in turn.
json remote_command(int i) {
    switch (i % 6) {
        case 0:
            return {{"endpoint", "play"},
                    {"context", {{"uri", album}}},
                    {"play_origin", json::object()},
                    {"options", {{"skip_to", {{"track_index", i % 8}}}}},
                    {"logging_params", json::object()}};
        case 1: return {{"endpoint", "pause"}};
        case 2: return {{"endpoint", "resume"}};
        case 3: return {{"endpoint", "seek_to"}, {"value", 1000 * (i % 50)}, {"position", 0}};
        case 4: return {{"endpoint", "skip_next"}};
        default: return {{"endpoint", "set_shuffling_context"}, {"value", i % 4 == 1}};
    }
}

class SpircStress : public SpClientLoopback {
protected:
    SpircStress() {
        on_api([this](const Request& r) {
            const std::string path = r.target.substr(0, r.target.find('?'));
            ++answered;
            if (path == "/context-resolve/v1/" + album) return HttpsFake::answer(200, album_context());
            if (path.starts_with("/connect-state/")) return HttpsFake::answer(200, "");
            return HttpsFake::answer(404, "");
        });
    }

    // A session of the fakes on the real-time run time (the fixture's own run time is virtual).
    core::Session live_session() {
        core::SessionOptions o = loopback_session_options(service.port, ca->ca_file());
        core::SessionConfig config = core::SessionConfig::default_config();
        config.device_id = "device-id-4567";
        core::Session session = *live.block_on([&]() -> asio::awaitable<std::optional<core::Session>> {
            co_return core::Session::create(config, nullptr, o);
        });
        session.set_username("user-name");
        session.set_auth_data({1, 2, 3});
        session.set_country("SE");
        return session;
    }

    std::atomic<int> answered{0};
    core::Runtime live{nullptr, 3};
};

TEST_F(SpircStress, FourThreadsPostWhileTheDealerAndThePlayerFeedTheTask) {
    DealerFake dealer(nullptr);
    std::atomic<int> replies{0};
    std::atomic<bool> fake_done{false};
    dealer.script(1, [&](DealerFake::Peer& peer) {
        peer.text(frame_message("hm://pusher/v1/connections/conn-1", {{"Spotify-Connection-Id", "conn-1"}}));
        for (int i = 0; i < 120 && !peer.stopping(); ++i) {
            peer.text(frame_request("k" + std::to_string(i), i + 1, remote_command(i)));
            if (i % 3 == 0) {
                peer.text(frame_message("hm://connect-state/v1/connect/volume", json::object(),
                                        WireWriter().varint(1, static_cast<std::uint64_t>(1000 * i)).str()));
            }
            if (i % 10 == 5) {
                // Another device active, then this one again.
                spotify::connectstate::ClusterUpdate cluster;
                cluster.mutable_cluster()->set_active_device(i % 20 == 5 ? "phone-1" : "device-id-4567");
                peer.text(frame_message("hm://connect-state/v1/cluster", json::object(), cluster.SerializeAsString()));
            }
            // The reply to this request (frames of other kinds are not sent by the device).
            if (const auto frame = peer.read(); frame && frame->data.find("\"reply\"") != std::string::npos) ++replies;
        }
        fake_done = true;
    });

    core::Session session = live_session();
    RecordingPlayer recording;
    auto mixer = std::make_shared<StoredMixer>();

    // The inputs the device's dealer feeds, registered before the dealer starts, as the device does.
    core::Builder builder;
    connect::DealerInputs inputs;
    inputs.connection_id_update = builder.subscribe({"hm://pusher/v1/connections/"});
    inputs.cluster_update = builder.subscribe({"hm://connect-state/v1/cluster"});
    inputs.volume_update = builder.subscribe({"hm://connect-state/v1/connect/volume"});
    inputs.logout_request = builder.subscribe({"hm://connect-state/v1/connect/logout"});
    inputs.playlist_update = builder.subscribe({"hm://playlist/v2/playlist/"});
    inputs.session_update = builder.subscribe({"social-connect/v2/session_update"});
    inputs.user_attributes_update = builder.subscribe({"spotify:user:attributes:update"});
    inputs.user_attributes_mutation = builder.subscribe({"spotify:user:attributes:mutated"});
    auto [handler, requests] = core::DealerRequestHandler::create(live);
    builder.add_handler("hm://connect-state/v1/player/command", handler);
    inputs.requests = std::move(requests);

    auto pending = std::make_shared<std::optional<core::Builder>>(std::move(builder));
    auto running = std::make_shared<std::unique_ptr<core::Dealer>>();
    std::atomic<int> closes{0};
    auto [command_tx, command_rx] = core::make_channel<connect::SpircCommand>();
    connect::SpircTaskParts parts{
        .config = {},
        .session = session,
        .player = recording.player,
        .mixer = mixer,
        .dealer = std::move(inputs),
        .commands = std::move(command_rx),
        .player_events = recording.player->get_player_event_channel(),
        .start_dealer = [&, pending, running]() -> asio::awaitable<void> {
            core::UrlProvider provider = [&]() -> asio::awaitable<std::string> {
                co_return "ws://127.0.0.1:" + std::to_string(dealer.port) + "/?access_token=t";
            };
            *running = co_await core::Dealer::launch(live, std::move(**pending), provider, std::nullopt,
                                                     core::make_websocket_connector());
        },
        .close_dealer = [&, running]() -> asio::awaitable<void> {
            ++closes;
            if (*running) co_await (*running)->close();
        },
        .random = connect::thread_random(),
        .spirc_id = 0};
    const connect::Spirc spirc(std::move(command_tx));
    auto task = live.spawn([t = std::make_unique<connect::SpircTask>(std::move(parts))]() mutable {
        return connect::SpircTask::run_loop(std::move(t));
    });

    // The player: each load is answered with its request id, loading, playing, a correction and,
    // now and then, the end of the track.
    std::atomic<bool> stop{false};
    std::thread player([&] {
        std::uint64_t id = 0;
        while (!stop.load()) {
            for (const auto& told : recording.take()) {
                if (!told.starts_with("Load")) continue;
                ++id;
                const core::SpotifyUri uri = core::SpotifyUri::from_uri(track_uri(static_cast<int>(id % 8)));
                recording.send(ev::PlayRequestIdAssigned{id});
                recording.send(ev::Loading{id, uri, 0});
                recording.send(ev::Playing{id, uri, 10});
                recording.send(ev::PositionCorrected{id, uri, 500});
                if (id % 4 == 0) recording.send(ev::EndOfTrack{id, uri});
            }
            std::this_thread::sleep_for(1ms);
        }
    });

    // Four threads post through the one handle while the fake sends its requests.
    std::atomic<int> posted{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; !fake_done.load() && i < 150; ++i) {
                try {
                    switch ((i + t) % 9) {
                        case 0: spirc.play(); break;
                        case 1: spirc.pause(); break;
                        case 2: spirc.play_pause(); break;
                        case 3: spirc.next(); break;
                        case 4: spirc.prev(); break;
                        case 5: spirc.set_position_ms(static_cast<std::uint32_t>(i * 100)); break;
                        case 6: spirc.add_to_queue(core::SpotifyUri::from_uri(track_uri(i % 8))); break;
                        case 7: {
                            connect::LoadRequest load;
                            load.context = connect::PlayContext{connect::PlayContext::TrackUris{{track_uri(1), track_uri(2), track_uri(3)}}};
                            load.options.start_playing = true;
                            spirc.load(std::move(load));
                            break;
                        }
                        default: spirc.activate(); break;
                    }
                    ++posted;
                } catch (const core::Error&) {
                    ADD_FAILURE() << "the handle failed while the task runs";
                }
                std::this_thread::sleep_for(2ms);
            }
        });
    }

    for (auto& p : posters) p.join();
    ASSERT_TRUE(eventually([&] { return fake_done.load(); }, 120s)) << replies.load() << " replies";
    EXPECT_GT(posted.load(), 0);
    EXPECT_GT(replies.load(), 0);
    EXPECT_GT(answered.load(), 0);

    // Each command publishes the state, so the HTTP client's rate limit refuses some of the PUTs by
    // now; a shutdown whose PUT is refused leaves the loop running, and is asked for again.
    bool ended = false;
    for (int attempt = 0; attempt < 30 && !ended; ++attempt) {
        try {
            spirc.shutdown();
        } catch (const core::Error&) {
            break;  // the task has ended meanwhile
        }
        ended = eventually([&] { return task.is_finished(); }, 2s);
    }
    EXPECT_TRUE(eventually([&] { return task.is_finished(); }, 10s));
    stop = true;
    player.join();
    EXPECT_EQ(closes.load(), 1);
    // The handle fails once the task has ended.
    EXPECT_THROW(spirc.play(), core::Error);
}

}  // namespace
