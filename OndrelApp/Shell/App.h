// The program's entry: a start while another player runs hands its arguments over and ends
// (SecondStart.h); otherwise the application starts with its windows (Qt on xcb), opens the files
// it was given between the two launch phases, runs its event loop and saves its state on the way
// out. SIGTERM, SIGHUP and SIGINT end the event loop like the quit command (exit status 0).
//
// With ONDREL_FIRST_PAINT_FD set to an open descriptor, the line "painted" is written to it once
// the main window has been painted for the first time (for the start-up benchmark).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/URL.h"

namespace ondrel::App {

// A command-line argument as a location: a "file:" URL as written, anything else a path resolved
// against the working folder. None for an empty argument or a refused URL.
std::optional<URL> location(const std::string& argument);

// Runs the program on the calling thread (which becomes the main thread); returns the exit status:
// 0 after a normal end, 1 when the launch cannot go on (the default skin is missing or broken) or
// a second start had a failure.
int run(int argc, char** argv);

}  // namespace ondrel::App
