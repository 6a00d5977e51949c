// The process around the start-up: descriptors made safe, the log on descriptor 2 with its
// per-target filter, the test seam naming a loopback service, and run_plugin itself.
#pragma once

#include <spdlog/common.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ondrel_spotify/src/main/StartUp.h"

namespace ondrel_spotify {

// Makes sure descriptor 3 is open: kept when it is, else "/dev/null" (opened by `open_null`) moved
// onto 3. Gives the audio descriptor's number, or -1 when none could be had: then no number is
// handed to the sink, so a file opened later as 3 is never written with sound.
int prepare_audio_descriptor(const std::function<int()>& open_null);

// The log filter: a level ("debug"), or "target=level" pairs separated by commas; a target also
// covers the targets below it ("orvex_core" covers "orvex_core::session"); a bare level among
// the pairs is the default. Unknown words are ignored. Info for everything else.
class LogFilter {
public:
    static LogFilter parse(std::string_view text);
    spdlog::level::level_enum level_of(const std::string& target) const;

private:
    spdlog::level::level_enum default_ = spdlog::level::info;
    std::vector<std::pair<std::string, spdlog::level::level_enum>> targets_;
};

// Installs the process's logger: each record is one line "<time> <LEVEL> <target>: <text>" written
// with one write(2) to descriptor 2, levels from ONDREL_SPOTIFY_LOG, colours by
// ONDREL_SPOTIFY_LOG_COLOR ("always", "never", "auto": only on a terminal).
void install_logging(const char* filter, const char* color);

// Reads the service file that tests name (JSON: resolver_host, accesspoint_fallback,
// dealer_fallback, spclient_fallback, login_url, client_token_url, accounts_url, ca_file,
// server_key in hex) into the start-up's session and login options. Throws StartUpError.
void read_service_file(const std::string& path, StartUp& start);

// The program: never returns.
[[noreturn]] void run_plugin(int argc, char** argv);

}  // namespace ondrel_spotify
