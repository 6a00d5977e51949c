#include "ondrel_spotify/src/main/StartUp.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <thread>

#include "orvex/connect/src/spirc/Spirc.h"
#include "orvex/core/src/cache/Cache.h"
#include "orvex/core/src/config/Log.h"
#include "orvex/core/src/connection/Authentication.h"
#include "orvex/core/src/runtime/Runtime.h"
#include "orvex/playback/src/loader/PlayerTrackLoader.h"
#include "orvex/playback/src/mixer/Mixer.h"
#include "ondrel_spotify/src/main/PipeSink.h"

namespace ondrel_spotify {

namespace {

using namespace boost::asio::experimental::awaitable_operators;
namespace core = orvex::core;

auto start_up_log() { return core::logger("ondrel_spotify"); }

// Closes the audio descriptor unless it was handed on.
struct AudioGuard {
    int fd;
    ~AudioGuard() {
        if (fd >= 0) ::close(fd);
    }
    int release() { return std::exchange(fd, -1); }
};

// A refusal of the login whose reason is not "try another access point": the saved login itself
// was turned down.
bool login_turned_down(const core::Error& e) {
    if (e.kind() != core::ErrorKind::PermissionDenied) return false;
    const auto* auth = e.find<core::AuthenticationError>();
    return !(auth && auth->kind() == core::AuthenticationError::Kind::LoginFailed &&
             auth->code() == core::LoginErrorCode::TryAnotherAP);
}

boost::asio::awaitable<core::Credentials> browser_login(PluginState& state, const StartUp& start,
                                                        const core::SessionConfig& config) {
    state.emit_event({{"event", "status"}, {"text", "Log in to Spotify in your browser"}});
    orvex::oauth::OAuthClientBuilder builder(config.client_id, "http://127.0.0.1:8898/login", {"streaming"});
    builder.open_in_browser().with_custom_message(login_page_text(start.web_domain)).with_options(start.oauth);
    const orvex::oauth::OAuthClient client = builder.build();
    const orvex::oauth::OAuthTokenInfo token = co_await client.get_access_token();
    core::Credentials credentials;
    credentials.auth_type = core::AuthType::AUTHENTICATION_SPOTIFY_TOKEN;
    credentials.auth_data.assign(token.access_token.begin(), token.access_token.end());
    co_return credentials;
}

}  // namespace

std::string login_page_text(const std::string& web_domain) {
    return "Ondrel is logged in to Spotify, with the account this browser uses. You can close this tab. For another "
           "account, log out of " +
           web_domain + " here, then log out in Ondrel's Settings.";
}

boost::asio::awaitable<void> connect_and_run(PluginState& state, StartUp start, PluginTasks& tasks) {
    AudioGuard audio{start.audio_fd};
    // 1. The command reader, before anything can wait: commands collect in the channel meanwhile.
    auto [command_tx, commands] = core::make_channel<Command>();
    std::thread([fd = start.command_fd, tx = std::move(command_tx), after = start.after_input]() mutable {
        read_command_lines(fd, tx);
        { auto closing = std::move(tx); }
        if (after) after();
    }).detach();

    // 2.-4. Settings, the cache in the data folder and the credentials.
    const core::SessionConfig config = core::SessionConfig::default_config();
    std::shared_ptr<core::Cache> cache;
    std::optional<core::Credentials> credentials;
    bool stored = false;
    try {
        cache = core::Cache::create_in(start.data_dir, start.data_dir, std::nullopt, std::nullopt);
        credentials = cache->credentials();
        stored = credentials.has_value();
        if (!credentials) {
            credentials = co_await browser_login(state, start, config);
            state.emit_event({{"event", "status"}, {"text", "Connecting to Spotify..."}});
        }
    } catch (const core::Error& e) {
        throw StartUpError(e.display());
    } catch (const orvex::oauth::OAuthError& e) {
        throw StartUpError(e.display());
    }

    // 6.-7. The session, the sound chain and the Connect device, which connects and logs in.
    core::Session session = core::Session::create(config, cache, start.session);
    const auto constructor = orvex::playback::mixer::find("softvol");
    if (!constructor) throw StartUpError("no software mixer");
    std::shared_ptr<orvex::playback::Mixer> mixer;
    std::shared_ptr<orvex::playback::Player> player;
    try {
        mixer = (*constructor)(orvex::playback::MixerConfig{});
        orvex::playback::PlaybackSettings settings;
        settings.bitrate = orvex::playback::Bitrate::Bitrate320;
        settings.gapless = true;
        settings.passthrough = false;
        settings.normalisation = false;
        settings.position_report_interval.reset();
        settings.local_file_dirs.clear();
        auto loader = std::make_shared<orvex::playback::PlayerTrackLoader>(session, settings);
        const int fd = audio.release();
        player = orvex::playback::Player::spawn(
            settings, orvex::playback::PlayerParts{session, mixer->get_soft_volume(),
                                                   [fd] { return std::make_unique<PipeSink>(fd); },
                                                   loader->as_track_loader(), nullptr});
    } catch (const core::Error& e) {
        throw StartUpError(e.display());
    }
    auto player_events = player->get_player_event_channel();

    orvex::connect::ConnectConfig connect_config;
    connect_config.name = device_name;
    connect_config.device_type = 1;
    connect_config.initial_volume = 65535;
    std::optional<orvex::connect::Spirc> spirc;
    std::shared_ptr<boost::asio::awaitable<void>> connect_task;
    try {
        auto made = co_await orvex::connect::Spirc::create(connect_config, session, *credentials, player, mixer);
        spirc.emplace(std::move(made.first));
        connect_task = std::make_shared<boost::asio::awaitable<void>>(std::move(made.second));
    } catch (const core::Error& e) {
        if (stored && login_turned_down(e)) {
            std::error_code ignored;
            std::filesystem::remove(std::filesystem::path(start.data_dir) / "credentials.json", ignored);
            state.emit_event({{"event", "account"}, {"name", nullptr}});
            throw StartUpError("Spotify turned down the saved login (" + e.display() + ")");
        }
        throw StartUpError(e.display());
    }

    // Ready: the status line, then the background tasks.
    state.emit_event({{"event", "status"}, {"text", ready_text}});
    tasks.start_background(session, std::move(player_events), *spirc);

    // The Connect task runs beside the command loop; its end is a value on `ended`.
    core::Runtime* runtime = core::Runtime::current();
    auto [ended_tx, ended] = core::make_channel<bool>();
    runtime->spawn_detached([connect_task, tx = std::move(ended_tx)]() -> boost::asio::awaitable<void> {
        try {
            co_await std::move(*connect_task);
        } catch (const std::exception& e) {
            start_up_log()->debug("Connect task ended: {}", e.what());
        }
        tx.send(true);
    });

    auto wake = std::make_shared<core::Notifier>();
    commands.share_wakeup(wake);
    ended.share_wakeup(wake);
    std::minstd_rand coin(std::random_device{}());
    const std::string username = session.username();
    for (;;) {
        const bool command_ready = commands.ready();
        const bool end_ready = ended.ready();
        if (!command_ready && !end_ready) {
            co_await wake->wait();
            continue;
        }
        // Neither side is preferred when both are ready.
        if (end_ready && (!command_ready || (coin() & 1) != 0)) throw StartUpError("Spotify Connect ended");
        auto command = commands.try_recv();
        if (!command) break;  // the input has ended
        try {
            dispatch_command(*spirc, state, tasks, username, std::move(*command));
        } catch (const core::Error& e) {
            start_up_log()->warn("{}", e.display());
        }
    }

    // Shutdown: ask the device to go, then give its task at most 1.5 s.
    try {
        spirc->shutdown();
    } catch (const core::Error& e) {
        throw StartUpError(e.display());
    }
    co_await (ended.wait_ready() || runtime->timer().sleep_for(std::chrono::milliseconds(1500)));
}

}  // namespace ondrel_spotify
