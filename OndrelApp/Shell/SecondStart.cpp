/*
 * Hands a second start's arguments to the running player. run() probes the socket first, has
 * plan() sort the locations into requests, then sends these one at a time, waiting for each reply.
 * The exit status can only go from 0 to 1, so a later success cannot hide an earlier failure.
 */
#include "OndrelApp/Shell/SecondStart.h"

#include <cerrno>
#include <exception>

#include "OndrelApp/Windows/DroppedFiles.h"
#include "OndrelControl/ControlClient.h"
#include "OndrelCore/Playlist/MediaScanner.h"

namespace ondrel::SecondStart {

namespace {

constexpr double kProbeTimeout = 1.0;
constexpr double kRequestTimeout = 10.0;

}  // namespace

// Skin requests are added as they are met and the single open request last, so a song, a skin and
// a folder give a skin-install, then an open with the song and the folder.
Plan plan(const std::vector<URL>& locations) {
  Plan result;
  ControlRequest open;
  open.action = "open";
  std::vector<std::string> paths;
  for (const URL& url : locations) {
    if (url.isFileURL() && isSkinArchive(url)) {
      ControlRequest install;
      install.action = "skin-install";
      install.paths = std::vector<std::string>{url.textForm()};
      result.requests.push_back(std::move(install));
    } else if (MediaScanner::openable(url).opens) {
      paths.push_back(url.textForm());
    } else {
      result.dropped.push_back(url);
    }
  }
  if (!paths.empty()) {
    open.paths = std::move(paths);
    result.requests.push_back(std::move(open));
  }
  return result;
}

bool playerRuns(const std::string& socketPath) {
  try {
    // The reply's content is not looked at: a status request that returns at all proves a player
    // is there.
    ControlClient(socketPath).request(ControlRequest(ControlAction::status), kProbeTimeout);
    return true;
  } catch (const ControlError& error) {
    // Connected, but no reply in time, or a full backlog: a player that is busy.
    return error.kind() == ControlError::Kind::timeout ||
           (error.kind() == ControlError::Kind::system && error.errorNumber() == EAGAIN);
  } catch (const std::exception&) {
    return false;
  }
}

std::optional<int> run(const std::vector<std::string>& arguments, const std::vector<URL>& locations,
                       const std::string& socketPath, std::ostream& err) {
  if (!playerRuns(socketPath)) return std::nullopt;
  if (arguments.empty()) {
    err << "Ondrel already runs.\n";
    return 0;
  }
  // Three arguments with only two locations start at 1, since an argument that gave no location
  // counts as a failure.
  int status = locations.size() == arguments.size() ? 0 : 1;
  const Plan p = plan(locations);
  for (const URL& url : p.dropped) {
    err << "Ondrel: not a skin, audio file, playlist or folder: " << url.displayText() << "\n";
    status = 1;
  }
  const ControlClient client(socketPath);
  for (const ControlRequest& request : p.requests) {
    // The try sits inside the loop, so a request that fails or times out does not hold back the
    // ones after it.
    try {
      const ControlResponse response = client.request(request, kRequestTimeout);
      if (!response.ok) {
        err << "Ondrel: " << response.error.value_or("the player refused the request") << "\n";
        status = 1;
      }
    } catch (const std::exception& error) {
      err << "Ondrel: " << error.what() << "\n";
      status = 1;
    }
  }
  return status;
}

}  // namespace ondrel::SecondStart
