// The application's road when it is started with files: the files, folders and playlists given on
// the command line are opened through Playback (expanded off the main thread, the first row
// started) and played to the default output; the program quits when the list has played to its
// end, or on SIGINT or SIGTERM. The windows will join this road; until then it is the whole
// application.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/URL.h"

namespace ondrel {

class CommandLinePlayer {
 public:
  CommandLinePlayer() = delete;

  // A command-line argument as a location: a "file:" URL as written, anything else a path
  // resolved against the working folder. None for an empty argument or a refused URL.
  static std::optional<URL> location(const std::string& argument);

  // Runs the main loop on the calling thread until the end; returns the exit status: 0 after
  // playing (or when interrupted), 1 when nothing could be played, 2 for a usage error.
  // Installs the process's main queue and blocks SIGINT and SIGTERM in every thread it starts.
  static int run(const std::vector<std::string>& arguments);
};

}  // namespace ondrel
