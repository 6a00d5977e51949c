// A private PulseAudio server for tests that need real sound: its own socket, HOME and
// XDG_RUNTIME_DIR in a temporary folder, one null sink, and a recorder of the sink's monitor.
// Every process started here is stopped by its pid. Each step waits for the server to be ready
// (socket, answer, sink latency, recorded data) up to a deadline, never for a fixed time.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

// In a test body: ends the test when `server` (a PulseServer) did not start: a failure under CI
// (the variable CI set), where the sound tests must run, else a skip.
#define ONDREL_REQUIRE_SOUND_SERVER(server)                                              \
  do {                                                                                   \
    if (!(server).ok()) {                                                                \
      if (std::getenv("CI") != nullptr) FAIL() << "no PulseAudio server could be started"; \
      GTEST_SKIP() << "no PulseAudio server could be started here";                     \
    }                                                                                    \
  } while (0)

namespace ondrel::testing {

// Polls `ready` every few milliseconds until it holds or `deadline` has passed; true when it held.
template <class Condition>
bool waitUntil(Condition ready, std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    if (ready()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

inline pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   const std::string& stdoutPath = "/dev/null") {
  pid_t pid = ::fork();
  if (pid == 0) {
    for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
    std::FILE* out = std::fopen(stdoutPath.c_str(), "wb");
    if (out) ::dup2(::fileno(out), 1);
    std::FILE* err = std::fopen("/dev/null", "wb");
    if (err) ::dup2(::fileno(err), 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

inline void stopProcess(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) {
      pid = 0;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  pid = 0;
}

class PulseServer {
 public:
  // Starts the server with one null sink named `sink`. ok() tells whether it came up.
  explicit PulseServer(std::string sink = "ondrel_test", int rate = 44100) : sink_(std::move(sink)) {
    dir_ = std::filesystem::temp_directory_path() / ("ondrel-pulse-" + std::to_string(::getpid()) + "-" +
                                                     std::to_string(counter()++));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "run");
    socket_ = (dir_ / "native").string();
    pid_ = spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes",
                  "--use-pid-file=no", "--system=no",
                  "-L", "module-null-sink sink_name=" + sink_ + " rate=" + std::to_string(rate),
                  "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socket_},
                 environment());
    ok_ = waitUntil([&] { return std::filesystem::exists(socket_) && run("pactl info") == 0; });
    // A fresh null sink renders its first block of about two seconds before it takes a stream's
    // lower latency; a silent low-latency stream started now keeps it prompt for the tests.
    if (ok_) {
      keepAlive_ = spawn({"pacat", "--playback", "--raw", "--latency-msec=10", "--format=s16le", "--rate=44100",
                          "--channels=2", "-d", sink_, "/dev/zero"},
                         environment());
      ok_ = waitUntil([&] { return isPrompt(sink_); });
    }
  }
  ~PulseServer() {
    stopProcess(recorder_);
    stopProcess(keepAlive_);
    for (pid_t& p : extraKeepAlive_) stopProcess(p);
    stopProcess(pid_);
    std::filesystem::remove_all(dir_);
  }

  bool ok() const { return ok_; }

  // Loads another null sink (kept prompt like the first); returns its module index, or -1.
  int addSink(const std::string& name, int rate = 44100) {
    const std::string out = (dir_ / ("module-" + name)).string();
    if (run("pactl load-module module-null-sink sink_name=" + name + " rate=" + std::to_string(rate), out) != 0)
      return -1;
    std::ifstream in(out);
    int module = -1;
    in >> module;
    extraKeepAlive_.push_back(spawn({"pacat", "--playback", "--raw", "--latency-msec=10", "--format=s16le",
                                     "--rate=44100", "--channels=2", "-d", name, "/dev/zero"},
                                    environment()));
    return waitUntil([&] { return isPrompt(name); }) ? module : -1;
  }

  // True when the sink is running with a latency of a fraction of a second (a new sink first
  // renders one long block).
  bool isPrompt(const std::string& sink) const {
    const std::string out = (dir_ / ("sinks-" + sink)).string();
    if (run("pactl list sinks", out) != 0) return false;
    std::ifstream in(out);
    std::string line, name, state;
    long latency = -1;
    // Each sink's section starts with "Sink #n"; its state comes before its name.
    auto matches = [&] { return name == sink && state == "RUNNING" && latency >= 0 && latency < 200000; };
    while (std::getline(in, line)) {
      const auto start = line.find_first_not_of(" \t");
      const std::string text = start == std::string::npos ? std::string() : line.substr(start);
      if (text.rfind("Sink #", 0) == 0) {
        if (matches()) return true;
        name.clear();
        state.clear();
        latency = -1;
      }
      if (text.rfind("Name: ", 0) == 0) name = text.substr(6);
      if (text.rfind("State: ", 0) == 0) state = text.substr(7);
      if (text.rfind("Latency: ", 0) == 0) latency = std::atol(text.c_str() + 9);  // microseconds
    }
    return matches();
  }
  // Kills the server at once, as a crash would.
  void kill() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = 0;
    }
    stopProcess(keepAlive_);
    for (pid_t& p : extraKeepAlive_) stopProcess(p);
    extraKeepAlive_.clear();
    std::filesystem::remove(socket_);
  }
  // Starts the server again on the same socket with its one null sink; true once it answers.
  bool restart(int rate = 44100) {
    pid_ = spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes",
                  "--use-pid-file=no", "--system=no",
                  "-L", "module-null-sink sink_name=" + sink_ + " rate=" + std::to_string(rate),
                  "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socket_},
                 environment());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (std::filesystem::exists(socket_) && run("pactl info") == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  std::string address() const { return "unix:" + socket_; }
  const std::string& sink() const { return sink_; }

  // Runs a command (pactl, parec ...) against this server; returns its exit status.
  int run(const std::string& command, const std::string& output = "/dev/null") const {
    std::string cmd = "PULSE_SERVER=" + address() + " HOME=" + dir_.string() + " XDG_RUNTIME_DIR=" +
                      (dir_ / "run").string() + " " + command + " >" + output + " 2>/dev/null";
    return std::system(cmd.c_str());
  }

  // Records the sink's monitor as interleaved float32 at `rate` and `channels`.
  void startRecording(int rate = 44100, int channels = 2, const std::string& source = {}) {
    recording_ = (dir_ / "monitor.raw").string();
    channels_ = channels;
    recorder_ = spawn({"parec", "--raw", "--format=float32le", "--rate=" + std::to_string(rate),
                       "--channels=" + std::to_string(channels), "--latency-msec=20",
                       "-d", source.empty() ? sink_ + ".monitor" : source},
                      environment(), recording_);
    // Recording has begun when the first samples reach the file.
    waitUntil([&] {
      std::error_code error;
      return std::filesystem::file_size(recording_, error) > 0 && !error;
    });
  }
  // Frames recorded so far (from the size of the recording).
  std::size_t recordedFrames() const {
    std::error_code error;
    const auto bytes = std::filesystem::file_size(recording_, error);
    return error ? 0 : static_cast<std::size_t>(bytes) / (sizeof(float) * static_cast<std::size_t>(channels_));
  }
  // Waits (up to a deadline) until `frames` more frames than now have been recorded: a span of
  // recorded sound, however slowly a loaded machine delivers it.
  bool recordFor(std::size_t frames) const {
    const std::size_t target = recordedFrames() + frames;
    return waitUntil([&] { return recordedFrames() >= target; }, std::chrono::seconds(30));
  }
  // Waits (up to `limit`) until the last half second recorded is louder than `db` on the first
  // channel: sound that starts late on a loaded machine is still heard, and the recording goes on.
  bool hearsAbove(double db, std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    const std::size_t frames = 22050;
    return waitUntil([&] {
      const std::size_t bytes = frames * sizeof(float) * static_cast<std::size_t>(channels_);
      std::ifstream in(recording_, std::ios::binary | std::ios::ate);
      const auto size = static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0));
      if (size < bytes) return false;
      in.seekg(static_cast<std::streamoff>(size - size % (sizeof(float) * static_cast<std::size_t>(channels_)) - bytes));
      std::vector<float> tail(bytes / sizeof(float));
      in.read(reinterpret_cast<char*>(tail.data()), static_cast<std::streamsize>(bytes));
      double sum = 0;
      for (std::size_t f = 0; f < frames; ++f) sum += double(tail[f * static_cast<std::size_t>(channels_)]) * tail[f * static_cast<std::size_t>(channels_)];
      return sum > 0 && 10 * std::log10(sum / double(frames)) > db;
    }, limit);
  }
  std::vector<float> stopRecording() {
    stopProcess(recorder_);
    std::ifstream in(recording_, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
  }

 private:
  std::vector<std::string> environment() const {
    return {"HOME=" + dir_.string(), "XDG_RUNTIME_DIR=" + (dir_ / "run").string(), "PULSE_SERVER=" + address()};
  }
  static int& counter() {
    static int n = 0;
    return n;
  }
  std::string sink_;
  std::filesystem::path dir_;
  std::string socket_;
  std::string recording_;
  int channels_ = 2;
  pid_t pid_ = 0;
  pid_t recorder_ = 0;
  pid_t keepAlive_ = 0;
  std::vector<pid_t> extraKeepAlive_;
  bool ok_ = false;
};

// Root-mean-square level in dB of one channel of interleaved samples, over [from, to) frames.
inline double rmsDb(const std::vector<float>& interleaved, int channels, int channel, std::size_t from = 0,
                    std::size_t to = SIZE_MAX) {
  double sum = 0;
  std::size_t n = 0;
  for (std::size_t f = from; f < interleaved.size() / std::size_t(channels) && f < to; ++f) {
    double v = interleaved[f * std::size_t(channels) + std::size_t(channel)];
    sum += v * v;
    ++n;
  }
  if (n == 0 || sum == 0) return -200;
  return 10 * std::log10(sum / double(n));
}

// The loudest stretch of `window` frames (stepping by a fifth of it): a recording from a loaded
// machine may hold gaps, and the level of what was played is the level of its intact stretches.
inline double loudestDb(const std::vector<float>& interleaved, int channels, int channel, std::size_t window = 11025) {
  const std::size_t frames = interleaved.size() / std::size_t(channels);
  if (frames <= window) return rmsDb(interleaved, channels, channel);
  double best = -200;
  for (std::size_t from = 0; from + window <= frames; from += window / 5)
    best = std::max(best, rmsDb(interleaved, channels, channel, from, from + window));
  return best;
}

// The level of a steady tone where it sounds: the median of the levels of 10 ms blocks, leaving
// out silent ones. A recording from a heavily loaded machine can hold gaps in every longer
// stretch; they leave out whole blocks and cut a few at their edges, and the median passes over both.
inline double soundingDb(const std::vector<float>& interleaved, int channels, int channel, std::size_t block = 441) {
  std::vector<double> levels;
  const std::size_t frames = interleaved.size() / std::size_t(channels);
  for (std::size_t from = 0; from + block <= frames; from += block) {
    const double level = rmsDb(interleaved, channels, channel, from, from + block);
    if (level > -70) levels.push_back(level);
  }
  if (levels.empty()) return rmsDb(interleaved, channels, channel);
  std::nth_element(levels.begin(), levels.begin() + std::ptrdiff_t(levels.size() / 2), levels.end());
  return levels[levels.size() / 2];
}

}  // namespace ondrel::testing
