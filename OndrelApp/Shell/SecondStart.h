// A start while another player already runs: the arguments go to the running player over the
// control socket and this process ends without opening a window or writing any saved state.
//
// The arguments are sorted as the player's own open does: one "skin-install" per skin archive
// (".wsz" in any letter case) and one "open" for the audio files, playlists and folders, in order;
// anything else is dropped with a line on the error stream. Paths are absolute, in the control
// messages' text form (a path that is not valid UTF-8 goes as a percent-encoded file URL).
//
// Blocks the calling thread for at most a few seconds per request. Any thread; nothing throws but
// std::bad_alloc.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "OndrelControl/ControlMessages.h"
#include "OndrelControl/ControlRequest.h"
#include "Platform/Foundation/URL.h"

namespace ondrel::SecondStart {

// The requests for the locations, and the locations dropped.
struct Plan {
  std::vector<ControlRequest> requests;
  std::vector<URL> dropped;
};
Plan plan(const std::vector<URL>& locations);

// Whether a player listens on the socket: a "status" request gets a reply, or the connection is
// taken and the reply is slow (the player serves one connection at a time and may be busy with
// another for seconds). A refused connection or a missing socket: no player.
bool playerRuns(const std::string& socketPath);

// None when no player runs: start as the first instance (the caller holds the launch lock from
// before this call until its control server listens). Otherwise the exit status after the
// requests were sent: 0 when every request succeeded and nothing was dropped, else 1 (each failure
// printed on `err`). Without locations and arguments it tells that Ondrel already runs (0).
std::optional<int> run(const std::vector<std::string>& arguments, const std::vector<URL>& locations,
                       const std::string& socketPath, std::ostream& err);

}  // namespace ondrel::SecondStart
