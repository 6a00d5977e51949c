// The application started with files, run as its own process against a private PulseAudio server:
// the sound reaches the sink, the program quits at the end of the list, on Ctrl-C, and with an
// error status when nothing can be played.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/Platform/Audio/AudioTestFiles.h"
#include "tests/support/PulseServer.h"

namespace ondrel {
namespace {

const std::string kOndrel = ONDREL_BINARY_DIR "/OndrelApp/Ondrel";
const std::string kSample = ONDREL_BINARY_DIR "/share/ondrel/sample.wav";

// Waits up to `seconds` for the process; its exit status, or -1 when it did not end in time.
int waitFor(pid_t pid, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

class OndrelLaunchTest : public ::testing::Test {
 protected:
  testing::PulseServer server;
  std::filesystem::path home = testing::makeTempFolder("launch");

  pid_t start(const std::vector<std::string>& files) {
    std::vector<std::string> argv = {kOndrel};
    argv.insert(argv.end(), files.begin(), files.end());
    return testing::spawn(argv, {"PULSE_SERVER=" + server.address(), "HOME=" + home.string()},
                          (home / "stdout.txt").string());
  }
};

TEST_F(OndrelLaunchTest, PlaysTheGivenFilesToTheDefaultOutputAndQuitsAtTheEnd) {
  ONDREL_REQUIRE_SOUND_SERVER(server);
  ASSERT_TRUE(std::filesystem::exists(kSample));
  server.startRecording();
  pid_t pid = start({kSample});
  const int status = waitFor(pid, 20);
  auto recording = server.stopRecording();
  if (status < 0) testing::stopProcess(pid);
  EXPECT_EQ(status, 0);
  EXPECT_GT(testing::rmsDb(recording, 2, 0), -40) << "the sink's monitor heard the sample";
  EXPECT_GT(testing::rmsDb(recording, 2, 1), -40);
  std::ifstream out(home / "stdout.txt");
  std::string line;
  std::getline(out, line);
  EXPECT_EQ(line, "Playing: sample");
}

TEST_F(OndrelLaunchTest, QuitsOnCtrlCAndFailsWhenNothingPlays) {
  ONDREL_REQUIRE_SOUND_SERVER(server);
  pid_t pid = start(std::vector<std::string>(20, kSample));
  // Ctrl-C once it plays (it has set up its signal handling by then), however slow the machine.
  for (int i = 0; i < 1000; ++i) {
    std::ifstream out(home / "stdout.txt");
    std::string line;
    if (std::getline(out, line) && line.rfind("Playing:", 0) == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ::kill(pid, SIGINT);
  int status = waitFor(pid, 5);
  if (status < 0) testing::stopProcess(pid);
  EXPECT_EQ(status, 0);

  pid = start({(home / "no-such-file.wav").string()});
  status = waitFor(pid, 10);
  if (status < 0) testing::stopProcess(pid);
  EXPECT_EQ(status, 1);
}

TEST_F(OndrelLaunchTest, QuitsCleanlyWhileTheServerAnnouncesDeviceChanges) {
  if (!server.ok()) {
    if (std::getenv("CI")) FAIL() << "no PulseAudio server could be started";
    GTEST_SKIP() << "no PulseAudio server could be started here";
  }
  // Sinks come and go all the time, so device events keep arriving while the program quits.
  std::atomic<bool> churning{true};
  std::thread churn([&] {
    for (int i = 0; churning; ++i) {
      const std::string out = (home / "churn-module").string();
      if (server.run("pactl load-module module-null-sink sink_name=churn" + std::to_string(i), out) != 0) continue;
      std::ifstream in(out);
      int module = -1;
      in >> module;
      if (module >= 0) server.run("pactl unload-module " + std::to_string(module));
    }
  });
  for (int run = 0; run < 3; ++run) {
    std::filesystem::remove(home / "stdout.txt");
    pid_t pid = start(std::vector<std::string>(5, kSample));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      std::ifstream out(home / "stdout.txt");
      std::string line;
      if (std::getline(out, line) && line.rfind("Playing:", 0) == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200 + 150 * run));
    ::kill(pid, SIGINT);
    const int status = waitFor(pid, 5);
    if (status < 0) testing::stopProcess(pid);
    EXPECT_EQ(status, 0) << "run " << run;
  }
  churning = false;
  churn.join();
}

}  // namespace
}  // namespace ondrel
