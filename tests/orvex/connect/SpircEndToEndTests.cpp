// The Connect device as another Spotify app reaches it, in real time over the loopback service:
// Spirc::create logs in through the access point and the web endpoints, the run loop opens the
// dealer, and remote requests come as dealer frames; then the same with the real player, whose
// sound arrives on the plugin's pipe.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "OndrelTestPaths.h"
#include "ConnectTestSupport.h"
#include "orvex/connect/src/spirc/Spirc.h"
#include "orvex/core/src/runtime/JoinHandle.h"
#include "orvex/core/src/runtime/Runtime.h"
#include "orvex/playback/src/loader/PlayerTrackLoader.h"
#include "orvex/playback/src/mixer/Mixer.h"
#include "orvex/support/LoopbackSpotify.h"
#include "orvex/support/OrvexTestSupport.h"
#include "orvex/support/PipeTestSink.h"
#include "orvex/support/ProtoWire.h"
#include "orvex/support/TargetLog.h"
#include "support/RecordingPlayer.h"

namespace orvex::connect {
namespace {

using namespace std::chrono_literals;
using test::LoopbackSpotify;
namespace asio = boost::asio;

// The first test hands this whole list to TargetLog because its last step searches the captured
// text for tokens; the refused-login test needs only the spirc target, for its counts.
const std::vector<std::string> all_targets{
    "orvex::component", "orvex_connect::context_resolver", "orvex_connect::spirc", "orvex_connect::state",
    "orvex_connect::state::context", "orvex_connect::state::tracks", "orvex_connect::state::transfer", "orvex_core::apresolve",
    "orvex_core::connection", "orvex_core::dealer", "orvex_core::dealer::manager", "orvex_core::dealer::protocol",
    "orvex_core::http_client", "orvex_core::mercury", "orvex_core::runtime", "orvex_core::session", "orvex_core::socket",
    "orvex_core::spclient", "orvex_metadata", "orvex_audio::fetch", "orvex_playback::player"};

// The player-state fields of a device-state PUT, by number.
struct Put {
    // body is the raw protobuf of the request, while connection_id comes from a request header, so
    // the two can be checked against each other.
    std::string body, connection_id;
    // Follows field 2 of the body and then field 2 inside it. The getters from context_uri() down
    // read this nested message, so their field numbers belong to it and not to the body: reason()
    // reads 5 at the top level, playing() reads 12 in here.
    std::string player() const { return test::bytes_at(body, {2, 2}); }
    std::uint64_t reason() const { return test::varint_at(body, {}, 5); }
    bool active() const { return test::varint_at(body, {}, 4) != 0; }
    std::uint64_t last_command_id() const { return test::varint_at(body, {}, 8); }
    std::string last_command_sender() const { return test::bytes_at(body, {7}); }
    std::string context_uri() const { return test::bytes_at(player(), {2}); }
    std::string track_uri() const { return test::bytes_at(player(), {7, 1}); }
    bool playing() const { return test::varint_at(player(), {}, 12) != 0; }
    bool paused() const { return test::varint_at(player(), {}, 13) != 0; }
    bool buffering() const { return test::varint_at(player(), {}, 14) != 0; }
};

// Gives a fresh snapshot on each call, so a polling lambda has to call it again to see new PUTs.
// front() and back() on the result are valid only once a PUT has arrived, which is why the tests
// first wait for a non-empty list.
std::vector<Put> puts_of(const LoopbackSpotify& spotify) {
    std::vector<Put> out;
    for (const auto& r : spotify.state_puts()) out.push_back({r.body, r.header("x-spotify-connection-id")});
    return out;
}

// A context of one page with these tracks (uids "u<i>").
std::string context_json(const std::string& uri, const std::vector<std::string>& tracks) {
    nlohmann::json page;
    // Set explicitly so that an empty track list is written as [] and not as null.
    page["tracks"] = nlohmann::json::array();
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        nlohmann::json t;
        t["uri"] = tracks[i];
        // Numbered by position, so the uids stay distinct even when the same track URI occurs
        // twice.
        t["uid"] = "u" + std::to_string(i);
        page["tracks"].push_back(t);
    }
    nlohmann::json context;
    context["uri"] = uri;
    context["pages"] = nlohmann::json::array();
    context["pages"].push_back(page);
    return context.dump();
}

// Position and track number agree: with 3 tracks the page holds track_uri(0) to track_uri(2), so
// playing index 1 must load track_uri(1).
std::string album_json(const std::string& uri, std::uint32_t tracks) {
    std::vector<std::string> uris;
    for (std::uint32_t i = 0; i < tracks; ++i) uris.push_back(test::track_uri(i));
    return context_json(uri, uris);
}

// The index counts from zero. The context carries only its URI and no tracks, so the device has to
// resolve it, and set_context must have been called for that URI before the request goes out. The
// id and "phone-1" come back in the next state PUT as last command id and sender.
nlohmann::json play_body(int id, const std::string& context_uri, int index) {
    // The doubled braces matter: nlohmann::json makes an object only from a list of pairs, so
    // {"uri", x} alone would become a two-element array. In the same way object() is spelled out
    // because an empty {} would become null.
    return {{"message_id", id},
            {"sent_by_device_id", "phone-1"},
            {"command",
             {{"endpoint", "play"},
              {"context", {{"uri", context_uri}}},
              {"play_origin", nlohmann::json::object()},
              {"options", {{"skip_to", {{"track_index", index}}}}},
              {"logging_params", nlohmann::json::object()}}}};
}

// The index of the first request whose target starts with `prefix`, or -1.
int first_index(const std::vector<test::HttpsFake::Request>& requests, const std::string& prefix) {
    for (std::size_t i = 0; i < requests.size(); ++i) {
        if (requests[i].target.starts_with(prefix)) return static_cast<int>(i);
    }
    // A missing request gives -1, which sorts before every real index, so a caller comparing
    // positions must first rule it out.
    return -1;
}

core::Credentials stored_login() {
    return {"alice", core::AuthType::AUTHENTICATION_STORED_SPOTIFY_CREDENTIALS, {0x51, 0x52, 0x53, 0x54}};
}

// A session of the loopback service, made on the run time.
core::Session session_of(core::Runtime& runtime, const LoopbackSpotify& spotify) {
    // The session is only made here; the login happens later, in Spirc::create. The lambda may
    // capture by reference because block_on returns only when the coroutine has its result, which
    // the outer dereference takes out of the optional.
    return *runtime.block_on([&]() -> asio::awaitable<std::optional<core::Session>> {
        co_return core::Session::create(LoopbackSpotify::config(), nullptr, spotify.options());
    });
}

using Made = std::optional<std::pair<Spirc, asio::awaitable<void>>>;

// Spirc::create awaited on the run time; throws its Error.
Made create(core::Runtime& runtime, ConnectConfig config, const core::Session& session, std::shared_ptr<playback::Player> player,
            std::shared_ptr<playback::Mixer> mixer) {
    // The parameters are captured by reference and outlive the coroutine, since this call blocks
    // until it ends. The second half of the pair is the run loop, which does nothing until it is
    // awaited or spawned.
    return runtime.block_on([&]() -> asio::awaitable<Made> {
        co_return co_await Spirc::create(config, session, stored_login(), player, mixer);
    });
}

// The device made and its run loop started.
struct Device {
    std::optional<Spirc> spirc;
    core::JoinHandle<void> loop;
};

Device start(core::Runtime& runtime, const core::Session& session, std::shared_ptr<playback::Player> player,
             std::shared_ptr<playback::Mixer> mixer, ConnectConfig config = {}) {
    // Blocks until the login is over, so a test can read the login's requests as soon as start()
    // returns.
    auto made = create(runtime, config, session, player, mixer);
    // An awaitable can only be moved, so a lambda holding it directly could not be copied; the
    // shared pointer makes it copyable. The loop is moved out on the call, so the lambda must be
    // called only once.
    auto loop = std::make_shared<asio::awaitable<void>>(std::move(made->second));
    Device device;
    device.spirc.emplace(std::move(made->first));
    device.loop = runtime.spawn([loop]() { return std::move(*loop); });
    return device;
}

// The numbered steps are one device's life and build on each other: the PUTs pile up at the
// service, and `told` and `reply` are carried from the play step into the pause step.
TEST(SpircEndToEnd, AnotherAppDrivesTheDeviceThroughTheService) {
    LoopbackSpotify spotify;
    test::TargetLog log(all_targets);
    core::Runtime runtime;
    const core::Session session = session_of(runtime, spotify);
    // The access point's answer must be in place before start(), which does the login.
    spotify.welcome("alice", "0a0b0c0d");
    test::RecordingPlayer recording;
    auto mixer = std::make_shared<test::StoredMixer>();
    Device device = start(runtime, session, recording.player, mixer, ConnectConfig{.name = "Ondrel"});

    // 1. The client token comes before the access point is looked up, the login token after the login.
    const auto early = spotify.requests();
    const int client_token = first_index(early, "/v1/clienttoken");
    const int resolve = first_index(early, "/?type=");
    const int login_token = first_index(early, "/v3/login");
    // This one check covers all three searches: once client_token is at least 0, the two
    // comparisons below can hold only if the other requests were found too.
    ASSERT_GE(client_token, 0);
    EXPECT_LT(client_token, resolve);
    EXPECT_LT(resolve, login_token);
    EXPECT_EQ(session.username(), "alice");

    // 2. The run loop opens the dealer with the login token.
    ASSERT_TRUE(test::eventually([&] { return spotify.dealer.count() == 1; }));
    // The space after the token ends the query, so a longer token or a further parameter would
    // fail.
    EXPECT_TRUE(spotify.dealer.connection(1).head.starts_with("GET /?access_token=" + LoopbackSpotify::login_token + " "))
        << spotify.dealer.connection(1).head;

    // 3. A connection message without the exact header name is refused; with it, the reason-3 PUT.
    ASSERT_TRUE(spotify.on_dealer([](test::DealerFake::Peer& p) {
        p.text(LoopbackSpotify::dealer_message("hm://pusher/v1/connections/x", {{"spotify-connection-id", "conn-0"}}));
        p.text(LoopbackSpotify::dealer_message("hm://pusher/v1/connections/conn-9", {{"Spotify-Connection-Id", "conn-9"}}));
    }));
    ASSERT_TRUE(test::eventually([&] { return !puts_of(spotify).empty(); }));
    // The first PUT is checked, not the latest; its id conn-9 also shows that conn-0 was never
    // announced.
    EXPECT_EQ(puts_of(spotify).front().reason(), 3u);
    EXPECT_EQ(puts_of(spotify).front().connection_id, "conn-9");
    EXPECT_TRUE(spotify.state_puts().front().target.starts_with("/connect-state/v1/devices/device-id-4567"));
    // Read without waiting, as the refused message went out ahead of the one whose PUT was awaited
    // above.
    EXPECT_EQ(log.count("could not parse connection_id: Operation aborted { message pushed for another URI }"), 1) << log.text();

    // 4. A play of a three-track album at index 1.
    const std::string album = "spotify:album:0a7ZsNTPcnXSMeIM3vfyfB";
    spotify.set_context(album, album_json(album, 3));
    // The baseline for spotting the play's own PUT; without it the earlier reason-3 PUT would
    // satisfy the wait.
    const auto puts_before_play = puts_of(spotify).size();
    std::optional<test::DealerFake::Frame> reply;
    ASSERT_TRUE(spotify.on_dealer([&](test::DealerFake::Peer& p) {
        p.text(LoopbackSpotify::dealer_request("req-1", play_body(41, album, 1)));
        reply = p.read();
    }));
    // Taken once the reply is in, to show that the state PUT is held back and not sent together
    // with the reply.
    const auto replied = std::chrono::steady_clock::now();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->data, R"({"key":"req-1","payload":{"success":true},"type":"reply"})");
    // Needs no wait: the context has been resolved, exactly once, by the time the success reply
    // arrives.
    EXPECT_EQ(spotify.requests("/context-resolve/v1/" + album).size(), 1u);
    std::vector<std::string> told;
    ASSERT_TRUE(test::eventually([&] {
        // take() hands over what was recorded since the last call, so the pieces are gathered in
        // `told` or they would be lost between polls.
        for (auto& c : recording.take()) told.push_back(c);
        return !told.empty();
    }));
    EXPECT_EQ(told.back(), "Load(SpotifyUri(\"" + test::track_uri(1) + "\"), true, 0)");
    ASSERT_TRUE(test::eventually([&] { return puts_of(spotify).size() > puts_before_play; }));
    // A lower bound only, so a slow machine cannot make it fail.
    EXPECT_GT(std::chrono::steady_clock::now() - replied, 120ms);
    {
        const Put put = puts_of(spotify).back();
        EXPECT_EQ(put.context_uri(), album);
        EXPECT_EQ(put.track_uri(), test::track_uri(1));
        EXPECT_TRUE(put.active());
        EXPECT_EQ(put.last_command_id(), 41u);
        EXPECT_EQ(put.last_command_sender(), "phone-1");
    }

    // 5. The player's request id and its Playing: buffering false.
    recording.send(playback::event::PlayRequestIdAssigned{1});
    recording.send(playback::event::Playing{1, core::SpotifyUri::from_uri(test::track_uri(1)), 0});
    ASSERT_TRUE(test::eventually([&] {
        // One snapshot per poll, so that all three flags are read from the same PUT.
        const auto puts = puts_of(spotify);
        return puts.back().playing() && !puts.back().buffering() && !puts.back().paused();
    }));

    // 6. A pause request: Pause, then paused true.
    ASSERT_TRUE(spotify.on_dealer([&](test::DealerFake::Peer& p) {
        nlohmann::json body{{"message_id", 42}, {"sent_by_device_id", "phone-1"},
                            {"command", {{"endpoint", "pause"}, {"logging_params", nlohmann::json::object()}}}};
        p.text(LoopbackSpotify::dealer_request("req-2", body));
        reply = p.read();
    }));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->data, R"({"key":"req-2","payload":{"success":true},"type":"reply"})");
    // `told` still ends with the Load of step 4, so back() is valid even when a poll brings
    // nothing new.
    ASSERT_TRUE(test::eventually([&] {
        for (auto& c : recording.take()) told.push_back(c);
        return told.back() == "Pause";
    }));
    ASSERT_TRUE(test::eventually([&] { return puts_of(spotify).back().paused(); }));

    // 7. Shutdown: state PUT, inactive PUT, the publication that ends every Shutdown, DELETE, a close
    // frame, and the loop ends.
    spotify.finish_dealer();
    // Counts the calls made so far, so that the tail below holds only what the shutdown sent.
    const auto seen_before = spotify.requests("/connect-state/").size();
    device.spirc->shutdown();
    // The request list is read only after the loop has ended; an earlier snapshot could miss the
    // closing DELETE.
    ASSERT_TRUE(test::eventually([&] { return device.loop.is_finished(); }));
    const auto all = spotify.requests("/connect-state/");
    std::vector<std::string> tail;
    // Drops the query, so ".../inactive?notify=..." is compared as ".../inactive". Without a '?'
    // find gives npos and the whole target is kept.
    for (std::size_t i = seen_before; i < all.size(); ++i) tail.push_back(all[i].method + " " + all[i].target.substr(0, all[i].target.find('?')));
    const std::string device_path = "/connect-state/v1/devices/device-id-4567";
    // Comparing whole lists checks the order and also that no further call was made.
    EXPECT_EQ(tail, (std::vector<std::string>{"PUT " + device_path, "PUT " + device_path + "/inactive",
                                              "PUT " + device_path, "DELETE " + device_path}));
    ASSERT_TRUE(test::eventually([&] { return spotify.dealer.connection(1).closed; }));
    bool close_frame = false;
    for (const auto& f : spotify.dealer.connection(1).frames) close_frame |= f.kind == test::DealerFake::Frame::Kind::Close;
    EXPECT_TRUE(close_frame);

    // 8. No token or secret in any log line.
    const std::string text = log.text();
    // The last item is the value given to welcome() above. It is wrapped in std::string because
    // all elements of a braced list in a range-for must have the same type.
    for (const std::string& secret : {LoopbackSpotify::login_token, LoopbackSpotify::client_token, std::string("0a0b0c0d")})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

TEST(SpircEndToEnd, CreateCountsDevicesAndFailsOnARefusedLogin) {
    LoopbackSpotify spotify;
    test::TargetLog log({"orvex_connect::spirc"});
    core::Runtime runtime;
    test::RecordingPlayer recording;
    auto mixer = std::make_shared<test::StoredMixer>();
    // Device numbers are checked relative to this start value, since other tests in the same
    // process may already have moved the counter.
    const std::uint64_t first = SPIRC_COUNTER.load();
    // Bad credentials: the login's refusal comes out of create, and no dealer is opened.
    for (int i = 0; i < 2; ++i) {
        // Set again for each attempt, which also gets a session of its own.
        spotify.access_point.expect({{"answer", "failure"}, {"code", 12}});
        const core::Session session = session_of(runtime, spotify);
        try {
            create(runtime, {}, session, recording.player, mixer);
            // Does not end the test, so the second attempt and the counts below still run.
            ADD_FAILURE() << "create did not fail";
        } catch (const core::Error& e) {
            EXPECT_NE(e.display().find("Bad credentials"), std::string::npos) << e.display();
        }
        (void)spotify.access_point.report();
    }
    // A refused device still uses up its number, so two failed attempts log `first` and `first +
    // 1`, once each.
    EXPECT_EQ(log.count("new Spirc[" + std::to_string(first) + "]"), 1) << log.text();
    EXPECT_EQ(log.count("new Spirc[" + std::to_string(first + 1) + "]"), 1);
    EXPECT_EQ(spotify.dealer.count(), 0u);
    // In a good login this request follows the access point's answer, so its absence shows that
    // create stopped at the refusal.
    EXPECT_TRUE(spotify.requests("/v3/login").empty());
}

std::string fixture_bytes(const std::string& name) {
    // A file that cannot be opened yields an empty string and no error here; the test would then
    // fail only later, waiting for sound. Binary mode keeps the bytes free of newline translation.
    std::ifstream in(std::filesystem::path(ONDREL_TEST_FIXTURES) / "orvex" / "audio" / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(SpircEndToEnd, RemotePlayWithTheRealPlayerEndsAsSoundOnThePipe) {
    LoopbackSpotify spotify;
    const std::string track = test::track_uri(7);
    spotify.add_track(track, 2 /* OGG_VORBIS_320 */, std::string(20, '\x41'), 1500, fixture_bytes("half-a.catalogue.ogg"));
    const std::string album = "spotify:album:1a7ZsNTPcnXSMeIM3vfyfB";
    spotify.set_context(album, context_json(album, {track}));
    core::Runtime runtime;
    const core::Session session = session_of(runtime, spotify);
    spotify.welcome();

    test::PacedPipeReader pipe;
    const int write_end = pipe.take_write_end();
    playback::PlaybackSettings settings;
    // Loader, player and device share one session, which is not logged in yet; start() does that,
    // before any play request can ask for a track.
    auto loader = std::make_shared<playback::PlayerTrackLoader>(session, settings);
    // The player scales its samples by this mixer's soft volume while the device gets the mixer
    // itself, so a volume set by the device acts on the sound in the pipe.
    auto mixer = std::make_shared<playback::SoftMixer>(playback::VolumeCtrl::log(60.0));
    auto player = playback::Player::spawn(
        settings, playback::PlayerParts{session, mixer->get_soft_volume(),
                                        [write_end] { return std::make_unique<test::PipeTestSink>(write_end); },
                                        loader->as_track_loader(), nullptr});
    // 65535 is the top of the 16-bit range, so the volume does not push the peak measured below
    // under its threshold.
    Device device = start(runtime, session, player, mixer, ConnectConfig{.initial_volume = 65535});
    ASSERT_TRUE(spotify.on_dealer([](test::DealerFake::Peer& p) {
        p.text(LoopbackSpotify::dealer_message("hm://pusher/v1/connections/conn-1", {{"Spotify-Connection-Id", "conn-1"}}));
    }));
    // Waits until the device has announced itself before the play request is sent.
    ASSERT_TRUE(test::eventually([&] { return !puts_of(spotify).empty(); }));
    std::optional<test::DealerFake::Frame> reply;
    ASSERT_TRUE(spotify.on_dealer([&](test::DealerFake::Peer& p) {
        p.text(LoopbackSpotify::dealer_request("req-1", play_body(5, album, 0)));
        reply = p.read();
    }));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->data, R"({"key":"req-1","payload":{"success":true},"type":"reply"})");

    // Sound on the pipe, and a PUT that says it plays.
    ASSERT_TRUE(test::eventually([&] { return pipe.taken().samples.size() > 44100; }, 20s));
    float peak = 0;
    for (float s : pipe.taken().samples) peak = std::max(peak, std::abs(s));
    // The sample count alone would also accept silence; the low threshold only tells sound from
    // silence. The peak uses absolute values, so negative swings count as well.
    EXPECT_GT(peak, 0.01f);
    ASSERT_TRUE(test::eventually([&] {
        const auto puts = puts_of(spotify);
        // The track is checked in the same PUT as the flags, so the playing state must belong to
        // the requested track.
        return puts.back().playing() && !puts.back().paused() && !puts.back().buffering() && puts.back().track_uri() == track;
    }, 10s));
    // Shows that the audio was fetched from the service's CDN.
    EXPECT_EQ(spotify.cdn.seen().size() >= 1, true);

    spotify.finish_dealer();
    device.spirc->shutdown();
    // Waits for the loop to end while the pipe, the service and the other locals it works with
    // still exist.
    ASSERT_TRUE(test::eventually([&] { return device.loop.is_finished(); }));
}

}  // namespace
}  // namespace orvex::connect
