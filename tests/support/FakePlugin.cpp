// The fake plugin program; its script language is described in FakePlugin.h.
#include "FakePlugin.h"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

namespace {

// Plays a scripted child process: it loads a list of steps from its data folder and runs them in
// order on the main thread, writing event lines to descriptor 1 and audio samples to descriptor 3.
// A detached thread reads command lines from descriptor 0, logs them and counts their command
// words, which lets a step block until a given command has come. What happens is logged to a file
// that the test can inspect. After the last step the process stays alive until end of input or a
// signal ends it.
int logFd = -1;
std::atomic<bool> ignoreEof{false}, ignoreTerm{false};
std::mutex commandsMutex;
std::condition_variable commandsArrived;
// A multiset, because repeats count: "wait play 2" needs two play commands. Words are not removed,
// so a wait also counts commands that came before it.
std::multiset<std::string> words;  // guarded by commandsMutex

// Text and newline go out in one write to a file opened for appending, so lines from both threads
// and from a forked child do not overwrite each other.
void logLine(const std::string& text) {
  std::string line = text + "\n";
  [[maybe_unused]] auto n = ::write(logFd, line.data(), line.size());
}

// Calls write directly because logLine allocates memory, which a signal handler must not do.
// Restoring the default action and raising again makes the parent see a death by SIGTERM, not a
// normal exit.
void onTerm(int) {
  static const char text[] = "signal 15\n";
  [[maybe_unused]] auto n = ::write(logFd, text, sizeof text - 1);
  if (!ignoreTerm.load()) {
    ::signal(SIGTERM, SIG_DFL);
    ::raise(SIGTERM);
  }
}

// Continues after short writes and interruptions. False means that the descriptor failed, for
// example because the reader closed its end while SIGPIPE is ignored.
bool writeAll(int fd, const void* data, std::size_t size) {
  auto* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::string wordOf(const std::string& line) {
  auto at = line.find("\"command\":\"");
  if (at == std::string::npos) return {};
  // 11 is the length of the searched text, so {"command":"seek","position_ms":1500} gives seek.
  // The match is literal: a space after the colon gives an empty word.
  at += 11;
  return line.substr(at, line.find('"', at) - at);
}

void readCommands() {
  // Holds an unfinished line between reads, since a command may arrive in pieces. A last line
  // without a newline is not logged or counted.
  std::string pending;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(0, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] != '\n') {
        pending += buffer[i];
        continue;
      }
      // Logged before it is counted, so once a wait step returns, the command it waited for is
      // already in the log.
      logLine("command " + pending);
      {
        std::lock_guard lock(commandsMutex);
        words.insert(wordOf(pending));
      }
      commandsArrived.notify_all();
      pending.clear();
    }
  }
  logLine("eof");
  // Ends the process at once, without running static destructors while the main thread may still
  // use those objects.
  if (!ignoreEof.load()) ::_exit(0);
}

// PCM in 512-frame blocks; pace 0 writes flat out, else at `pace` frames per second.
template <typename Sample>
void pcm(std::int64_t frames, int channels, double pace, Sample sample) {
  auto start = std::chrono::steady_clock::now();
  std::vector<float> block;
  // A negative frame count runs until a write fails; zero writes nothing.
  for (std::int64_t done = 0; frames < 0 || done < frames;) {
    std::int64_t n = frames < 0 ? 512 : std::min<std::int64_t>(512, frames - done);
    block.resize(static_cast<std::size_t>(n * channels));
    // The sample function gets the interleaved index: with 2 channels the second block starts at
    // 512 * 2 = 1024.
    for (std::int64_t i = 0; i < n * channels; ++i) block[static_cast<std::size_t>(i)] = sample(done * channels + i);
    if (pace > 0) {
      // Due times count from the start, not from the previous block, so late wake-ups do not add
      // up. At pace 48000 the second block is due after 512 / 48000 s, about 10.7 ms.
      auto due = start + std::chrono::duration<double>(static_cast<double>(done) / pace);
      std::this_thread::sleep_until(due);
    }
    if (!writeAll(3, block.data(), block.size() * sizeof(float))) return;
    done += n;
  }
}

void waitForever() {
  // pause() returns after a handled signal, such as SIGTERM under ignore-term, hence the loop.
  for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  std::string data;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--data") data = argv[i + 1];
  logFd = ::open((data + "/fake.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  std::string args = "argv";
  for (int i = 0; i < argc; ++i) args += std::string(" ") + argv[i];
  logLine(args);

  std::vector<std::string> steps;
  {
    std::ifstream in(data + "/script");
    for (std::string line; std::getline(in, line);) steps.push_back(line);
  }
  bool read = true;
  // These modes are read before any step runs, so they hold from the start wherever they stand in
  // the script. The step loop below passes over them.
  for (const auto& s : steps) {
    if (s == "ignore-eof") ignoreEof = true;
    if (s == "ignore-term") ignoreTerm = true;
    if (s == "no-read") read = false;
  }
  struct sigaction term {};
  term.sa_handler = onTerm;
  ::sigaction(SIGTERM, &term, nullptr);
  if (read) std::thread(readCommands).detach();

  for (const auto& step : steps) {
    std::istringstream in(step);
    std::string word;
    in >> word;
    // Takes what the step has not yet parsed, with its inner spaces kept, so JSON text needs no
    // quoting.
    auto rest = [&] {
      std::string r;
      std::getline(in >> std::ws, r);
      return r;
    };
    if (word == "event") {
      std::string line = rest() + "\n";
      writeAll(1, line.data(), line.size());
    } else if (word == "counter") {
      std::int64_t frames;
      int channels;
      double pace;
      in >> frames >> channels >> pace;
      pcm(frames, channels, pace, [](std::int64_t i) { return ondrel::testing::counterSample(i); });
    } else if (word == "sine") {
      double hz, amp, rate, pace;
      std::int64_t frames;
      int channels;
      in >> hz >> amp >> frames >> channels >> rate >> pace;
      pcm(frames, channels, pace, [&](std::int64_t i) {
        // The integer division turns the interleaved index into a frame number, so all channels of
        // a frame get the same value: with 2 channels, indexes 4 and 5 are both frame 2.
        return static_cast<float>(amp * std::sin(2 * M_PI * hz * static_cast<double>(i / channels) / rate));
      });
    } else if (word == "garbage") {
      int n;
      in >> n;
      for (int i = 0; i < n; ++i) {
        std::string line = "garbage {not json " + std::to_string(i) + "\n";
        writeAll(1, line.data(), line.size());
      }
    } else if (word == "status-line" || word == "raw-line") {
      std::size_t bytes;
      in >> bytes;
      std::string line = word == "raw-line" ? std::string(bytes, 'x')
                                            : "{\"event\":\"status\",\"text\":\"" + std::string(bytes, 'x') + "\"}";
      line += '\n';
      writeAll(1, line.data(), line.size());
    } else if (word == "endless") {
      // No newline is ever sent, so the reader sees a single line that keeps growing until writing
      // fails.
      std::string chunk(65536, 'x');
      while (writeAll(1, chunk.data(), chunk.size())) {
      }
    } else if (word == "close0") {
      ::close(0);
      logLine("closed 0");
    } else if (word == "close1") {
      ::close(1);
    } else if (word == "close3") {
      ::close(3);
    } else if (word == "wait") {
      std::string w;
      in >> w;
      std::unique_lock lock(commandsMutex);
      std::size_t n = 1;
      in >> n;
      // The maximum makes a missing or zero count mean one. There is no time limit.
      commandsArrived.wait(lock, [&] { return words.count(w) >= std::max<std::size_t>(n, 1); });
    } else if (word == "sleep") {
      int ms;
      in >> ms;
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    } else if (word == "fork") {
      int ms;
      in >> ms;
      std::string line = rest() + "\n";
      // The child keeps its copy of descriptor 1, so the parent's exit alone does not give the
      // reader an end of file. The parent goes straight on to the next step.
      if (::fork() == 0) {
        ::close(0);
        logLine("grandchild " + std::to_string(::getpid()));
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        writeAll(1, line.data(), line.size());
        waitForever();
      }
    } else if (word == "fds") {
      std::string list = "fds";
      // Sorted, as directory order is not fixed. The log and the directory handle are left out
      // because this program opened them itself.
      std::set<int> fds;
      if (DIR* dir = ::opendir("/proc/self/fd")) {
        int own = ::dirfd(dir);
        while (dirent* e = ::readdir(dir))
          if (e->d_name[0] != '.' && std::atoi(e->d_name) != own && std::atoi(e->d_name) != logFd)
            fds.insert(std::atoi(e->d_name));
        ::closedir(dir);
      }
      for (int fd : fds) list += " " + std::to_string(fd);
      logLine(list);
    } else if (word == "signals") {
      std::ifstream status("/proc/self/status");
      for (std::string line; std::getline(status, line);)
        if (line.rfind("SigBlk:", 0) == 0) logLine("sigmask " + line.substr(line.find_first_not_of(" \t", 7)));
      struct sigaction current {};
      ::sigaction(SIGPIPE, nullptr, &current);
      logLine(std::string("sigpipe ") + (current.sa_handler == SIG_IGN ? "ignored" : "default"));
    } else if (word == "abort") {
      std::abort();
    } else if (word == "exit") {
      int code;
      in >> code;
      ::_exit(code);
    }
  }
  if (read && !ignoreEof) {
    // The reader thread exits the process at end of input.
  }
  waitForever();
}
