// "status" through the whole application: the real Ondrel under Xvfb + openbox with a private
// PulseAudio server, a long file playing and its windows drawing, asked 10,000 times over its
// control socket with ControlClient (socket, accept thread, main queue, state, reply). Beside it,
// in the same run, the bare server loop of the control benchmarks (the server's handler answering
// a fixed reply on its own thread). Prints medians, p99s and their ratio.
// Goal: a median at most 2x the bare server's, and a p99 under 2 ms.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "OndrelTestPaths.h"
#include "bench/OndrelControl/ControlRoundTrip.h"
#include "tests/support/PulseServer.h"
#include "tests/support/XSession.h"

namespace {

using namespace ondrel;
constexpr int roundTrips = 10000;

pid_t startOndrel(const std::filesystem::path& root, const std::string& display, const std::string& pulse,
                  const std::string& socket, const std::filesystem::path& media) {
  for (const char* sub : {"home", "config", "data", "cache", "state"}) std::filesystem::create_directories(root / sub);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("DISPLAY", display.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("PULSE_SERVER", pulse.c_str(), 1);
    ::setenv("ONDREL_CONTROL_SOCKET", socket.c_str(), 1);
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
    // D-Bus's autolaunch alone takes seconds; without a session bus the program gets a dead one.
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 1);
    ::dup2(null, 2);
    const std::string program = ONDREL_BINARY_DIR "/OndrelApp/Ondrel";
    ::execl(program.c_str(), program.c_str(), media.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

}  // namespace

int main() {
  ondrel::testing::XSession x;
  if (!x.ok()) {
    std::fprintf(stderr, "X session: %s\n", x.error().c_str());
    return 1;
  }
  ondrel::testing::PulseServer pulse;
  if (!pulse.ok()) {
    std::fprintf(stderr, "no PulseAudio server could be started\n");
    return 1;
  }
  const std::string folder = bench::tempFolder();
  const std::filesystem::path root = folder;
  const std::string socket = folder + "/c.sock";
  const std::filesystem::path media = root / "long.wav";
  if (std::system(("sox -n -r 44100 -c 2 '" + media.string() + "' synth 900 sine 440 vol 0.3").c_str()) != 0) {
    std::fprintf(stderr, "sox failed\n");
    return 1;
  }
  pid_t pid = startOndrel(root, x.display(), pulse.address(), socket, media);
  const ControlClient client(socket);
  // Ready once it answers that the file plays.
  const bool playing = x.waitFor(
      [&] {
        try {
          const ControlResponse reply = client.request(ControlRequest(ControlAction::status), 1);
          return reply.ok && reply.state && reply.state->state == "playing";
        } catch (const std::exception&) {
          return false;
        }
      },
      30);
  if (!playing) {
    std::fprintf(stderr, "Ondrel did not start playing\n");
    ondrel::testing::stopProcess(pid);
    return 1;
  }
  bench::statusRoundTrips(client, 200);  // warm-up
  const std::vector<double> app = bench::statusRoundTrips(client, roundTrips);
  const std::vector<double> bare = bench::bareServerRoundTrips(roundTrips);
  ondrel::testing::stopProcess(pid);
  std::filesystem::remove_all(root);
  if (app.empty() || bare.empty()) {
    std::fprintf(stderr, "a request failed\n");
    return 1;
  }
  const bench::Stats a = bench::summarize(app), b = bench::summarize(bare);
  std::printf("%d \"status\" round trips each\n", roundTrips);
  std::printf("bare server loop:   median %8.1f us   p99 %8.1f us\n", b.median, b.p99);
  std::printf("whole application:  median %8.1f us   p99 %8.1f us\n", a.median, a.p99);
  std::printf("ratio to bare:      median %8.2fx     p99 %8.2fx\n", a.median / b.median, a.p99 / b.p99);
  std::printf("goals: median <= 2x bare: %s; p99 < 2000 us: %s\n", a.median <= 2 * b.median ? "met" : "MISSED",
              a.p99 < 2000 ? "met" : "MISSED");
  return 0;
}
