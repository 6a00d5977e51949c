// The fake plugin used by the plugin host's tests and benchmark: a small program (built as
// "ondrel_fake_plugin") that speaks the plugin launch contract and follows a script.
//
// It reads its script from "<data>/script" (data from its "--data" argument) and writes its own
// log to "<data>/fake.log": "argv ..." at start, "command <line>" for every command line,
// "signal <n>" for SIGTERM, "eof" at end of input, and what the steps below print.
// One step per script line (words separated by single blanks):
//   event <text>                 write <text> and a line feed to stdout
//   counter <frames> <ch> <pace> counter-coded PCM on fd 3 (frames -1: forever; pace: frames per
//                                second, 0 for flat out)
//   sine <hz> <amp> <frames> <ch> <rate> <pace>   sine PCM on fd 3
//   garbage <n>                  n lines that are not JSON
//   status-line <bytes>          a "status" event whose text is <bytes> long
//   raw-line <bytes>             a line of <bytes> letters
//   endless                      letters without a line feed, until killed
//   close0 / close1 / close3     close stdin (logs "closed 0") / stdout / fd 3
//   ignore-eof / ignore-term     (anywhere in the script) stay at end of input / on SIGTERM
//   no-read                      (anywhere in the script) never read stdin
//   wait <word> [<n>]            until n commands (default 1) with this word have arrived
//   sleep <ms>
//   fork <ms> <text>             a grandchild keeping fd 1 and 3 logs "grandchild <pid>", writes
//                                <text> to stdout after <ms>, then waits to be killed
//   fds                          log "fds 0 1 2 3" (the open descriptors)
//   signals                      log "sigmask <hex>" and "sigpipe default|ignored"
//   abort / exit <n>
// After the last step it reads stdin until its end and exits 0 (or waits forever with ignore-eof
// or no-read).
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// The fake plugin program itself is built without the tests' paths.
#if __has_include("OndrelTestPaths.h")
#include "OndrelTestPaths.h"
#endif

namespace ondrel::testing {

// Sample `index` (frame x channels + channel) of the counter-coded stream: exact in float, distinct
// for 2^16 consecutive samples.
inline float counterSample(std::int64_t index) {
  return static_cast<float>(index % 65536) / 65536.0f - 0.5f;
}

#ifdef ONDREL_FAKE_PLUGIN
inline std::string fakePluginPath() { return ONDREL_FAKE_PLUGIN; }
#endif

inline void writeFakeScript(const std::filesystem::path& data, const std::vector<std::string>& steps) {
  std::filesystem::create_directories(data);
  std::ofstream out(data / "script");
  for (const auto& s : steps) out << s << '\n';
}

inline std::string readFakeLog(const std::filesystem::path& data) {
  std::ifstream in(data / "fake.log");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace ondrel::testing
