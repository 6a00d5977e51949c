// Start-up time: from exec to the end of the main window's first paint, as the program reports it
// on a pipe (ONDREL_FIRST_PAINT_FD). Measured for Ondrel on a first launch in a fresh XDG home and
// on a relaunch with a saved 1,000-row playlist, and for a bare Qt Widgets program showing one
// frameless 275 x 116 window, in the same Xvfb + openbox session, taking turns. Goal: at most 1.8x
// the bare program. Run it inside a session bus (dbus-run-session build/bench/startup_bench);
// without one, both programs are given a dead bus address, since D-Bus's autolaunch alone takes
// seconds. Beside the wall time it prints the CPU time each program had used by its first paint
// (all threads), which a busy machine disturbs less. ONDREL_BENCH_PROGRAM names another build of
// the player (an A/B of a change): it is then measured too, taking its turn in every round. It
// also lists, for each program, the shared objects that the dynamic loader maps before main (what
// the loader itself reports with LD_TRACE_LOADED_OBJECTS), and how many objects were mapped by the
// first paint (the program's own dlopen calls and Qt's plugins added).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "OndrelTestPaths.h"
#include "tests/support/XSession.h"

namespace {

using Clock = std::chrono::steady_clock;

// CPU time of all the process's threads so far, in milliseconds (the scheduler's own count, in ns).
double cpuMilliseconds(pid_t pid) {
  double total = 0;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream in(task.path() / "schedstat");
    unsigned long long ns = 0;
    if (in >> ns) total += static_cast<double>(ns) / 1e6;
  }
  return total;
}

struct Launch {
  double ms = -1;   // wall time from the start to the line
  double cpu = -1;  // CPU time the program had used by then
  int mapped = -1;  // shared objects mapped by then
};

// The distinct shared objects in the process's memory map.
int mappedObjects(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
  std::vector<std::string> names;
  for (std::string line; std::getline(in, line);) {
    const auto slash = line.find('/');
    if (slash == std::string::npos) continue;
    const std::string name = line.substr(slash);
    if (name.find(".so") != std::string::npos) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return static_cast<int>(std::unique(names.begin(), names.end()) - names.begin());
}

// The shared objects that the loader maps before main, by name, as it reports them when asked to
// trace them (it then maps them and exits without running the program).
std::vector<std::string> objectsBeforeMain(const std::string& program) {
  std::vector<std::string> names;
  const std::string command = "LD_TRACE_LOADED_OBJECTS=1 '" + program + "' 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return names;
  char line[1024];
  while (std::fgets(line, sizeof line, pipe)) {
    std::string text(line);
    const auto start = text.find_first_not_of(" \t");
    if (start == std::string::npos) continue;
    const auto end = text.find_first_of(" \t\n", start);
    names.push_back(text.substr(start, end - start));
  }
  ::pclose(pipe);
  return names;
}

void printObjects(const char* title, const std::string& program) {
  const std::vector<std::string> names = objectsBeforeMain(program);
  std::printf("%s: %zu shared objects mapped before main:", title, names.size());
  for (const std::string& name : names) std::printf(" %s", name.c_str());
  std::printf("\n");
}

// Starts the program with a pipe, waits for its line, stops it; -1 where it did not paint.
Launch timeToFirstPaint(const std::string& program, const std::filesystem::path& home, const std::string& display) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const auto start = Clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const std::string fd = std::to_string(fds[1]);
    ::setenv("ONDREL_FIRST_PAINT_FD", fd.c_str(), 1);
    ::setenv("DISPLAY", display.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("HOME", (home / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
    ::setenv("PULSE_SERVER", "unix:/nonexistent", 1);
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  pollfd p{fds[0], POLLIN, 0};
  Launch launch;
  char buffer[16];
  if (::poll(&p, 1, 20000) > 0 && ::read(fds[0], buffer, sizeof buffer) > 0) {
    launch.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    launch.cpu = cpuMilliseconds(pid);
    launch.mapped = mappedObjects(pid);
  }
  ::close(fds[0]);
  ondrel::testing::xsession_detail::stop(pid);
  return launch;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? -1 : values[values.size() / 2];
}

// "median ms (low-high ms), CPU median ms (low-high)" of a series of launches.
struct Series {
  std::vector<double> ms, cpu;
  int mapped = -1;
  void add(const Launch& launch) {
    ms.push_back(launch.ms);
    cpu.push_back(launch.cpu);
    mapped = std::max(mapped, launch.mapped);
  }
  static std::string spread(const std::vector<double>& v) {
    const auto [low, high] = std::minmax_element(v.begin(), v.end());
    return std::to_string(int(*low)) + "-" + std::to_string(int(*high));
  }
  std::string text(double bareMs, double bareCpu) const {
    char line[200];
    std::snprintf(line, sizeof line, "%8.1f ms (%s ms) ratio %.2fx; CPU %6.1f ms (%s) ratio %.2fx; %d objects at paint",
                  median(ms), spread(ms).c_str(), median(ms) / bareMs, median(cpu), spread(cpu).c_str(),
                  median(cpu) / bareCpu, mapped);
    return line;
  }
};

}  // namespace

int main() {
  ondrel::testing::XSession x;
  if (!x.ok()) {
    std::fprintf(stderr, "X session: %s\n", x.error().c_str());
    return 1;
  }
  const std::filesystem::path root = std::filesystem::temp_directory_path() / ("ondrel-startup-" + std::to_string(::getpid()));
  std::vector<std::string> programs{ONDREL_BINARY_DIR "/OndrelApp/Ondrel"};
  if (const char* other = std::getenv("ONDREL_BENCH_PROGRAM"); other && *other) programs.emplace_back(other);
  const std::string bare = ONDREL_BARE_WINDOW;
  constexpr int runs = 7;
  Series bareTimes;
  std::vector<Series> firstTimes(programs.size()), relaunchTimes(programs.size());
  const auto saved = root / "saved";
  std::filesystem::create_directories(saved / "data" / "Ondrel");
  {
    std::ofstream out(saved / "data" / "Ondrel" / "playlist.m3u8");
    out << "#EXTM3U\n";
    for (int row = 0; row < 1000; ++row)
      out << "#EXTINF:" << 100 + row << ",Artist " << row << " - Title " << row << "\n/music/track" << row << ".flac\n";
  }
  for (int i = 0; i < runs; ++i) {
    bareTimes.add(timeToFirstPaint(bare, root / "bare", x.display()));
    for (std::size_t p = 0; p < programs.size(); ++p) {
      const auto fresh = root / ("fresh-" + std::to_string(p) + "-" + std::to_string(i));
      firstTimes[p].add(timeToFirstPaint(programs[p], fresh, x.display()));
      // A run that lives long enough saves the playlist again, in the same form.
      relaunchTimes[p].add(timeToFirstPaint(programs[p], saved, x.display()));
    }
  }
  std::filesystem::remove_all(root);
  const double b = median(bareTimes.ms), bc = median(bareTimes.cpu);
  std::printf("bare Qt window            %8.1f ms (%s ms), CPU %6.1f ms (%s); %d objects at paint; median of %d\n", b,
              Series::spread(bareTimes.ms).c_str(), bc, Series::spread(bareTimes.cpu).c_str(), bareTimes.mapped, runs);
  printObjects("bare Qt window", bare);
  for (const std::string& program : programs) printObjects(program.c_str(), program);
  for (std::size_t p = 0; p < programs.size(); ++p) {
    const double f = median(firstTimes[p].ms), r = median(relaunchTimes[p].ms);
    if (programs.size() > 1) std::printf("%s:\n", programs[p].c_str());
    std::printf("Ondrel first launch       %s\n", firstTimes[p].text(b, bc).c_str());
    std::printf("Ondrel 1,000-row relaunch %s\n", relaunchTimes[p].text(b, bc).c_str());
    std::printf("goal: at most 1.8x the bare program: first launch %s, relaunch %s\n", f <= 1.8 * b ? "met" : "MISSED",
                r <= 1.8 * b ? "met" : "MISSED");
  }
  return 0;
}
