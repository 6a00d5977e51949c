// The built program end to end: the fixture that starts the real Ondrel under Xvfb + openbox with
// sound into a private PulseAudio server, a private session bus and its own HOME and XDG folders, and stops every process
// it started by its pid.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "OndrelTestPaths.h"
#include "tests/Platform/Audio/AudioTestFiles.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/PulseServer.h"
#include "tests/support/XSession.h"

namespace ondrel::testing {

inline const std::string kOndrel = ONDREL_BINARY_DIR "/OndrelApp/Ondrel";

inline std::string slurp(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Waits up to `seconds` for the process; its exit status, or -1 when it did not end in time.
inline int waitFor(pid_t pid, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

class OndrelRunTest : public ::testing::Test {
 protected:
  OndrelRunTest() : OndrelRunTest(testing::XSession::Options{}) {}
  // An X session of its own shape (monitors, size).
  explicit OndrelRunTest(testing::XSession::Options options) : x(std::move(options)) {
    for (const char* sub : {"home", "config", "data", "cache", "state"}) std::filesystem::create_directories(root / sub);
  }
  ~OndrelRunTest() override {
    for (pid_t& p : running) testing::stopProcess(p);
  }

  std::vector<std::string> environment() const {
    std::vector<std::string> env{"DISPLAY=" + x.display(),
                                 "QT_QPA_PLATFORM=xcb",
                                 "QT_ENABLE_HIGHDPI_SCALING=0",
                                 "PULSE_SERVER=" + server.address(),
                                 "HOME=" + (root / "home").string(),
                                 "XDG_CONFIG_HOME=" + (root / "config").string(),
                                 "XDG_DATA_HOME=" + (root / "data").string(),
                                 "XDG_CACHE_HOME=" + (root / "cache").string(),
                                 "XDG_STATE_HOME=" + (root / "state").string(),
                                 "DBUS_SESSION_BUS_ADDRESS=" + bus.address()};
    env.insert(env.end(), extraEnvironment.begin(), extraEnvironment.end());
    return env;
  }

  // playerctl on the private bus, asking the player; its output without the final newline.
  std::string playerctl(const std::string& arguments) const {
    std::string text = x.output("DBUS_SESSION_BUS_ADDRESS='" + bus.address() + "' playerctl -p ondrel " + arguments);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  // Waits for `playerctl status` to say `status`.
  bool statusBecomes(const std::string& status) const {
    return x.waitFor([&] { return playerctl("status") == status; });
  }

  // Starts the program; its standard error goes to root/stderr-N.txt.
  pid_t start(const std::vector<std::string>& arguments, const std::string& program = kOndrel) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const std::vector<std::string> env = environment();
    errors = root / ("stderr-" + std::to_string(launches++) + ".txt");
    pid_t pid = ::fork();
    if (pid == 0) {
      for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
      int out = ::open("/dev/null", O_WRONLY);
      int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(out, 1);
      ::dup2(err, 2);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    running.push_back(pid);
    return pid;
  }
  // Clicks `count` times with `button` at a point of the screen, once the pointer is there; xdotool's
  // exit status. xdotool's --sync waits for the pointer to move, and where it already is (a second
  // click on the same spot) that wait runs into xdotool's own limit of about 15 s: then the pointer
  // is not moved.
  int clickAt(int left, int top, int count = 1, int button = 1) const {
    const std::string at = std::to_string(left) + " " + std::to_string(top);
    const bool there =
        x.output("xdotool getmouselocation").rfind("x:" + std::to_string(left) + " y:" + std::to_string(top) + " ", 0) == 0;
    return x.run("xdotool " + (there ? std::string() : "mousemove --sync " + at + " ") + "click --repeat " +
                 std::to_string(count) + " --delay 80 " + std::to_string(button));
  }
  // Sends the signal and waits for the exit status.
  int end(pid_t pid, int signal) {
    ::kill(pid, signal);
    const int status = waitFor(pid, 20);
    for (pid_t& p : running)
      if (p == pid) p = status < 0 ? p : 0;
    return status;
  }

  // The viewable top-level window with exactly this title; 0 when none shows within the deadline.
  unsigned long window(const std::string& title, double seconds = 20) const {
    unsigned long id = 0;
    x.waitFor([&] {
      const std::string ids = x.output("xdotool search --onlyvisible --name '^" + title + "$'");
      id = ids.empty() ? 0 : std::stoul(ids);
      return id != 0 && x.geometry(id).viewable;
    }, seconds);
    return id;
  }
  // The three windows' geometries once all are viewable.
  struct Stack {
    testing::XWindowGeometry main, equalizer, playlist;
  };
  Stack stack() const {
    return {x.geometry(window("Ondrel")), x.geometry(window("Ondrel Equalizer")),
            x.geometry(window("Ondrel Playlist"))};
  }
  nlohmann::json preferences() const {
    return nlohmann::json::parse(slurp(root / "config" / "Ondrel" / "preferences.json"), nullptr, false);
  }
  std::filesystem::path support() const { return root / "data" / "Ondrel"; }

  testing::XSession x;
  testing::PulseServer server;
  testing::PrivateBus bus;
  std::filesystem::path root = testing::makeTempFolder("run");
  std::filesystem::path errors;
  // Added to the program's environment at each start (NAME=value).
  std::vector<std::string> extraEnvironment;
  std::vector<pid_t> running;
  int launches = 0;
};

}  // namespace ondrel::testing
