// "status" through the whole application: the real Ondrel under Xvfb + openbox with a private
// PulseAudio server, a long file playing and its windows drawing, asked over its control socket
// with ControlClient (socket, accept thread, main queue, state, reply). Beside it, in the same run
// and taking turns with it in rounds, a bare echo server on a Unix socket (one thread: accept, read
// the line, write a fixed reply) and the bare server loop of the control benchmarks (the server's
// handler answering a fixed reply on its own thread), asked the same way. Prints medians, p90s,
// p99s and the ratios. Goal: a median at most 2x the bare echo's, and a p99 under 2 ms.
// Then "status" from one client while another adds a folder of 100,000 files (the request and the
// playlist fill after it), each followed by a round trip of a bare echo server asked the same way
// (what the machine's load allows meanwhile): goal, each status answered within 2 ms.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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
constexpr int rounds = 5;
constexpr int perRound = 2000;
constexpr int addedFiles = 100000;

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
    // ONDREL_BENCH_PROGRAM names another build of the player to measure (an A/B comparison).
    const char* other = std::getenv("ONDREL_BENCH_PROGRAM");
    const std::string program = other && *other ? other : ONDREL_BINARY_DIR "/OndrelApp/Ondrel";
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
  std::vector<double> app, echo, bare;
  for (int round = 0; round < rounds; ++round) {
    const auto append = [](std::vector<double>& all, std::vector<double> more) {
      if (more.empty()) return false;
      all.insert(all.end(), more.begin(), more.end());
      return true;
    };
    if (!append(app, bench::statusRoundTrips(client, perRound)) ||
        !append(echo, bench::bareEchoRoundTrips(perRound)) || !append(bare, bench::bareServerRoundTrips(perRound))) {
      std::fprintf(stderr, "a request failed\n");
      ondrel::testing::stopProcess(pid);
      return 1;
    }
  }

  // A folder of 100,000 files (links to one short file), added by one client while another asks.
  const std::filesystem::path many = root / "many";
  std::filesystem::create_directories(many);
  // A file takes at most 65,000 links here: one short file per 50,000.
  for (int i = 0; i < addedFiles; ++i) {
    const std::filesystem::path shortFile = root / ("short" + std::to_string(i / 50000) + ".wav");
    if (i % 50000 == 0 &&
        std::system(("sox -n -r 44100 -c 2 '" + shortFile.string() + "' synth 1 sine 440 vol 0.3").c_str()) != 0) {
      std::fprintf(stderr, "sox failed\n");
      ondrel::testing::stopProcess(pid);
      return 1;
    }
    std::filesystem::create_hard_link(shortFile, many / ("track " + std::to_string(i) + ".wav"));
  }
  std::atomic<bool> addAnswered{false};
  double addMs = 0;
  std::thread adder([&] {
    ControlRequest add(ControlAction::add);
    add.paths = std::vector<std::string>{many.string()};
    const auto start = std::chrono::steady_clock::now();
    try {
      (void)client.request(add, 30);
    } catch (const std::exception&) {
    }
    addMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    addAnswered.store(true);
  });
  std::vector<double> duringAdd, duringFill;
  // The floor of what this machine allows meanwhile: a bare echo server in this process, asked
  // right after each status the same way.
  bench::BareEchoServer echoServer(folder + "/echo-during.sock", bench::statusReply());
  const ControlClient echoClient(folder + "/echo-during.sock");
  std::vector<double> echoDuring;
  int rows = 0;
  const auto fillStart = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - fillStart < std::chrono::seconds(60)) {
    const bool answered = addAnswered.load();
    const auto start = std::chrono::steady_clock::now();
    ControlRequest page(ControlAction::playlist);
    page.offset = 0;
    page.limit = 1;
    ControlResponse reply;
    try {
      reply = client.request(ControlRequest(ControlAction::status), 5);
    } catch (const std::exception&) {
      break;
    }
    (answered ? duringFill : duringAdd)
        .push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    const auto echoStart = std::chrono::steady_clock::now();
    try {
      (void)echoClient.request(ControlRequest(ControlAction::status), 5);
    } catch (const std::exception&) {
    }
    echoDuring.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - echoStart).count());
    if (answered && duringFill.size() % 500 == 0) {
      // The fill is over once the last row has its duration (read from the file).
      try {
        page.offset = addedFiles;  // the playing file is row 0
        const ControlResponse last = client.request(page, 5);
        if (last.playlist && !last.playlist->items.empty() && last.playlist->items.back().duration) {
          rows = int(last.playlist->total);
          break;
        }
      } catch (const std::exception&) {
      }
    }
  }
  adder.join();
  ondrel::testing::stopProcess(pid);
  std::filesystem::remove_all(root);

  const bench::Stats a = bench::summarize(app), e = bench::summarize(echo), b = bench::summarize(bare);
  std::printf("%d \"status\" round trips each, in %d rounds taking turns\n", rounds * perRound, rounds);
  std::printf("bare echo server:   median %8.1f us   p90 %8.1f us   p99 %8.1f us\n", e.median, e.p90, e.p99);
  std::printf("bare server loop:   median %8.1f us   p90 %8.1f us   p99 %8.1f us\n", b.median, b.p90, b.p99);
  std::printf("whole application:  median %8.1f us   p90 %8.1f us   p99 %8.1f us\n", a.median, a.p90, a.p99);
  std::printf("ratio to bare echo: median %8.2fx     p90 %8.2fx\n", a.median / e.median, a.p90 / e.p90);
  std::printf("ratio to the loop:  median %8.2fx     p90 %8.2fx\n", a.median / b.median, a.p90 / b.p90);
  std::printf("goals: median <= 2x bare echo: %s; p99 < 2000 us: %s\n", a.median <= 2 * e.median ? "met" : "MISSED",
              a.p99 < 2000 ? "met" : "MISSED");
  const auto worst = [](const std::vector<double>& v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); };
  const bench::Stats d = bench::summarize(duringAdd), f = bench::summarize(duringFill);
  std::printf("add of %d files answered in %.0f ms%s\n", addedFiles, addMs, rows ? "" : " (fill not seen to end)");
  std::printf("status during the add:  %zu asked, median %8.1f us  p90 %8.1f us  p99 %8.1f us  max %8.1f us\n",
              duringAdd.size(), d.median, d.p90, d.p99, worst(duringAdd));
  std::printf("status during the fill: %zu asked, median %8.1f us  p90 %8.1f us  p99 %8.1f us  max %8.1f us\n",
              duringFill.size(), f.median, f.p90, f.p99, worst(duringFill));
  const bench::Stats echoStats = bench::summarize(echoDuring);
  std::printf("bare echo meanwhile:    %zu asked, median %8.1f us  p90 %8.1f us  p99 %8.1f us  max %8.1f us\n",
              echoDuring.size(), echoStats.median, echoStats.p90, echoStats.p99, worst(echoDuring));
  std::printf("goal: each within 2000 us: %s\n",
              std::max(worst(duringAdd), worst(duringFill)) < 2000 ? "met" : "MISSED");
  return 0;
}
