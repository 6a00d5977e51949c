// A plugin program run as a child process the way the player's plugin host runs it: command lines
// written to descriptor 0, event lines read from descriptor 1 with deadlines, the log in a file on
// descriptor 2, and descriptor 3 read by a thread of its own that keeps the sound and can pause
// reading. Every child runs in a process group of its own and is killed with its group, by its
// pid, when it is dropped. Used by the radio's and the Spotify plugin's tests.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace ondrel::testing {

// A child process in a process group of its own. Not thread-safe; used by the test's thread.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { kill(); }

  // Starts args[0] (looked up on PATH when it has no slash) with `env` laid over the test's
  // environment. `setup` runs in the child between fork and exec (descriptor plumbing: system
  // calls only). Everything the child needs is prepared before the fork.
  void spawn(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
             const std::function<void()>& setup) {
    std::map<std::string, std::string> all;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const auto eq = entry.find('=');
      if (eq != std::string::npos) all[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [key, value] : env) all[key] = value;
    std::vector<std::string> entries;
    for (const auto& [key, value] : all) entries.push_back(key + "=" + value);
    std::vector<char*> argv, envp;
    std::vector<std::string> argsCopy = args;
    for (auto& a : argsCopy) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid_ == 0) {
      ::setpgid(0, 0);
      setup();
      ::signal(SIGPIPE, SIG_DFL);
      ::execvpe(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    // Also here, so that a kill right after the start already reaches the group.
    ::setpgid(pid_, pid_);
  }

  // The child's pid, or -1 once it has been reaped (or before it started).
  pid_t pid() const noexcept { return pid_; }

  // Waits for the exit, polling, at most `limit`; the wait status, or nothing at the deadline.
  std::optional<int> wait(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int status = 0;
      rusage usage{};
      if (pid_ > 0 && ::wait4(pid_, &status, WNOHANG, &usage) == pid_) {
        pid_ = -1;
        peakResidentKiB_ = usage.ru_maxrss;
        return status;
      }
      if (pid_ <= 0 || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // The child's peak resident size in KiB, once wait() has reaped it.
  std::optional<long> peakResidentKiB() const noexcept { return peakResidentKiB_; }

  // SIGKILL goes to the child's whole group and reaps the child; any other signal goes to the
  // child alone. Nothing once the child has been reaped.
  void kill(int signal = SIGKILL) {
    if (pid_ <= 0) return;
    if (signal != SIGKILL) {
      ::kill(pid_, signal);
      return;
    }
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::optional<long> peakResidentKiB_;
};

// A plugin program with the host's four descriptors, its log in a temporary folder of its own
// (removed when it is dropped). Used by the test's thread; the sound is read by a thread of its
// own.
class PluginProcess {
 public:
  struct Options {
    std::string program;
    std::vector<std::string> args;  // after the program's path
    std::map<std::string, std::string> env;
    bool events = true;  // descriptor 1 open (else closed in the child)
    bool audio = true;   // descriptor 3 open (else closed in the child)
  };

  explicit PluginProcess(Options options) : folder_(makeFolder()) {
    int in[2], out[2], audio[2] = {-1, -1};
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    if (options.audio && ::pipe2(audio, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const std::string log = (folder_ / "log").string();
    std::vector<std::string> args{options.program};
    args.insert(args.end(), options.args.begin(), options.args.end());
    const bool events = options.events;
    child_.spawn(args, options.env, [&] {
      ::dup2(in[0], 0);
      const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      ::dup2(fd, 2);
      if (events) ::dup2(out[1], 1);
      else ::close(1);
      if (audio[1] >= 0) ::dup2(audio[1], 3);
      else ::close(3);
    });
    ::close(in[0]);
    ::close(out[1]);
    commands_ = in[1];
    events_ = out[0];
    if (audio[1] >= 0) {
      ::close(audio[1]);
      audio_ = audio[0];
      reader_ = std::thread([this] { readAudio(); });
    }
  }
  PluginProcess(const PluginProcess&) = delete;
  PluginProcess& operator=(const PluginProcess&) = delete;
  ~PluginProcess() {
    child_.kill();
    stopReading_ = true;
    if (reader_.joinable()) reader_.join();
    for (int fd : {commands_, events_, audio_}) {
      if (fd >= 0) ::close(fd);
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // Writes one command line (a line feed is added). Nothing once the commands are closed.
  void send(const std::string& line) {
    if (commands_ < 0) return;
    const std::string l = line + "\n";
    (void)!::write(commands_, l.data(), l.size());
  }
  // Ends the plugin's input.
  void closeCommands() { closeOne(commands_); }
  // Closes the reading end of the event pipe.
  void closeEvents() { closeOne(events_); }
  // Stops reading the sound and closes the reading end of descriptor 3.
  void closeAudio() {
    stopReading_ = true;
    if (reader_.joinable()) reader_.join();
    closeOne(audio_);
  }

  // The next event line as text (kept in lines()), or nothing at the deadline or the pipe's end.
  std::optional<std::string> nextLine(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        lines_.push_back(line);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || events_ < 0) return std::nullopt;
      pollfd p{events_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[65536];
      const ssize_t n = ::read(events_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // The next event line parsed (it must be JSON), or nothing.
  std::optional<nlohmann::json> next(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto line = nextLine(limit);
    if (!line) return std::nullopt;
    return nlohmann::json::parse(*line);
  }
  // The next event that satisfies `wanted` (the others are passed over), or nothing.
  std::optional<nlohmann::json> nextWhere(const std::function<bool(const nlohmann::json&)>& wanted,
                                          std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      auto event = next(left);
      if (!event || wanted(*event)) return event;
    }
  }
  // Every event line read so far, in order.
  const std::vector<std::string>& lines() const noexcept { return lines_; }

  // Waits for the exit at most `limit`: the wait status, or nothing.
  std::optional<int> wait(std::chrono::milliseconds limit) { return child_.wait(limit); }
  ChildProcess& process() noexcept { return child_; }

  // The plugin's log (descriptor 2) so far.
  std::string log() const {
    std::ifstream in(folder_ / "log", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Waits until the log holds `text`.
  bool logHas(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (log().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  // The plugin's own temporary folder (its log lives there); free for the test's files too.
  const std::filesystem::path& folder() const noexcept { return folder_; }

  // While paused, the sound is left in the pipe, so the plugin's writes wait.
  void pauseReading(bool paused) { paused_ = paused; }
  // Bytes of sound read so far.
  std::size_t audioBytes() {
    std::lock_guard lock(mutex_);
    return pcm_.size();
  }
  // The sound read so far from byte `fromByte` on, as 32-bit floats.
  std::vector<float> audio(std::size_t fromByte = 0) {
    std::lock_guard lock(mutex_);
    const std::size_t from = std::min(fromByte, pcm_.size());
    std::vector<float> out((pcm_.size() - from) / 4);
    std::memcpy(out.data(), pcm_.data() + from, out.size() * 4);
    return out;
  }

 private:
  static std::filesystem::path makeFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ondrel-plugin-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    return pattern;
  }
  static void closeOne(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  void readAudio() {
    char chunk[65536];
    while (!stopReading_) {
      if (paused_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      pollfd p{audio_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = ::read(audio_, chunk, sizeof chunk);
      if (n <= 0) return;
      std::lock_guard lock(mutex_);
      pcm_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  std::filesystem::path folder_;
  ChildProcess child_;
  int commands_ = -1, events_ = -1, audio_ = -1;
  std::string buffer_;
  std::vector<std::string> lines_;
  std::thread reader_;
  std::atomic<bool> stopReading_{false}, paused_{false};
  std::mutex mutex_;
  std::string pcm_;  // guarded by mutex_
};

}  // namespace ondrel::testing
