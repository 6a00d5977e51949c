// The plugin's start-up routine: the command reader, the cache in the data folder, the stored or
// browser login, the sound chain, the Connect device "Ondrel", and the command loop until the
// host's input ends or the device stops.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <stdexcept>
#include <string>

#include "ondrel_spotify/src/main/Dispatch.h"
#include "ondrel_spotify/src/main/PluginState.h"
#include "orvex/core/src/session/Session.h"
#include "orvex/oauth/src/OAuth.h"

namespace ondrel_spotify {

// A failure of the start-up: its text is what the host shows (the error event's "message").
class StartUpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline const std::string ready_text = "Press Play, or pick \"Ondrel\" in Spotify";
inline const std::string device_name = "Ondrel";

struct StartUp {
    std::string data_dir = ".";
    // The audio descriptor; the routine owns it and hands it to the player's sink (-1: none, the
    // sound is discarded).
    int audio_fd = 3;
    // Where command lines come from.
    int command_fd = 0;
    // The service: the build settings unless a test names loopback fakes.
    orvex::core::SessionOptions session;
    orvex::oauth::OAuthOptions oauth;
    // The Spotify web site's domain named by the page the browser shows after the login.
    std::string web_domain = "spotify.com";
    // Runs on the reader thread once the input has ended and the command channel is closed (the
    // program waits 2 s there and ends with status 0).
    std::function<void()> after_input;
};

// The page the browser shows after the login redirect.
std::string login_page_text(const std::string& web_domain);

// Runs on the current run time until the input ends (success) or throws StartUpError.
boost::asio::awaitable<void> connect_and_run(PluginState& state, StartUp start, PluginTasks& tasks);

}  // namespace ondrel_spotify
