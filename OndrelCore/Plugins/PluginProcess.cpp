// The process half of PluginClient: start, the exit watch, the exit report and the stop sequence,
// and the reading of event lines.
#include "OndrelCore/Plugins/PluginClient.h"
#include "OndrelCore/Plugins/PluginWriter.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/MainQueue.h"
#include "Platform/Foundation/Pidfd.h"

extern char** environ;

namespace ondrel {

// Shared with the exit watch and the delayed signal steps, which may outlive the client.
struct PluginClient::Reap {
  std::mutex mutex;
  bool reaped = false;  // guarded by mutex
  pid_t pid = 0;
  FileHandle pidfd;
  // Main thread: when stop(false) closed the input, in real time (the quit finishes the steps).
  std::optional<std::chrono::steady_clock::time_point> stopped;
  // Set by stop(): event lines are read and dropped from then on, no more handed to the main
  // queue; once the process has ended as well (`ended`, set by the exit watch), the reader stops.
  std::atomic<bool> ignoresOutput{false};
  std::atomic<bool> ended{false};

  // Sends `signal` unless the child has been reaped. Main thread.
  void signal(int number) {
    std::lock_guard lock(mutex);
    if (!reaped) signalPidfd(pidfd.fd(), number);
  }
  // True once the process has ended (reaped or not). Waits at most until `deadline`.
  bool waitForExit(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{pidfd.fd(), POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
      if (ready > 0) return true;
      if (ready == 0 || errno != EINTR) return false;
    }
  }
};

namespace {

// Closes the listed descriptors on every path out of start() that does not hand them on.
struct Descriptors {
  std::vector<int> open;
  ~Descriptors() {
    for (int fd : open) ::close(fd);
  }
  int keep(int fd) {
    std::erase(open, fd);
    return fd;
  }
};

void makePipe(Descriptors& fds, int& readEnd, int& writeEnd) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw PluginError(PluginError::Code::pipe, errno);
  fds.open.push_back(ends[0]);
  fds.open.push_back(ends[1]);
  readEnd = ends[0];
  writeEnd = ends[1];
}

// Starts `program` with `streams` as its descriptors 0, 1, 2, ... and nothing else open.
pid_t spawn(const std::string& program, const std::vector<std::string>& arguments, Descriptors& fds,
            std::vector<int> streams) {
  // A source below the child's table would be overwritten by an earlier duplication when the
  // host's own 0 to 2 were closed; move it above first.
  for (int& fd : streams) {
    if (fd < static_cast<int>(streams.size())) {
      int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, static_cast<int>(streams.size()));
      if (moved < 0) throw PluginError(PluginError::Code::spawn, errno);
      fds.open.push_back(moved);
      fd = moved;
    }
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawnattr_init(&attributes);
  for (std::size_t i = 0; i < streams.size(); ++i)
    ::posix_spawn_file_actions_adddup2(&actions, streams[i], static_cast<int>(i));
  ::posix_spawn_file_actions_addclosefrom_np(&actions, static_cast<int>(streams.size()));
  sigset_t empty, defaults;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);  // an ignored SIGPIPE would survive the exec
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  ::posix_spawnattr_setsigmask(&attributes, &empty);
  ::posix_spawnattr_setsigdefault(&attributes, &defaults);

  std::vector<std::string> copies;
  copies.push_back(program);
  copies.insert(copies.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  int result = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attributes);
  if (result != 0) throw PluginError(PluginError::Code::spawn, result);
  return pid;
}

void post(MainQueue::Job job) {
  try {
    MainQueue::shared().post(std::move(job));
  } catch (const std::logic_error&) {
    // No main queue any more (the program is ending): nobody is left to tell.
  }
}

}  // namespace

std::vector<std::shared_ptr<PluginClient::Reap>>& PluginClient::stopping() {
  static auto* runs = new std::vector<std::shared_ptr<Reap>>;
  return *runs;
}

std::shared_ptr<PluginClient> PluginClient::make(Plugin plugin) {
  return std::shared_ptr<PluginClient>(new PluginClient(std::move(plugin)));
}

PluginClient::PluginClient(Plugin plugin) : plugin_(std::move(plugin)) {}

// Releasing the client closes its command pipe (after the queued lines); the plugin then reads end
// of input. It is not signalled; the exit watch still reaps it.
PluginClient::~PluginClient() { closeInput(); }

std::int32_t PluginClient::exitStatus(int rawStatus) noexcept {
  if (rawStatus & 0x7f) return -(rawStatus & 0x7f);
  return (rawStatus >> 8) & 0xff;
}

void PluginClient::start(const std::filesystem::path& data, const std::filesystem::path& cache,
                         const std::filesystem::path& log) {
  if (isRunning_ || exitCode_) return;
  std::filesystem::create_directories(data);
  std::filesystem::create_directories(cache);
  if (log.has_parent_path()) std::filesystem::create_directories(log.parent_path());

  Descriptors fds;
  int commandRead, commandWrite, eventRead, eventWrite, audioRead, audioWrite;
  makePipe(fds, commandRead, commandWrite);
  makePipe(fds, eventRead, eventWrite);
  makePipe(fds, audioRead, audioWrite);
  int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (logFd < 0) logFd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (logFd >= 0) fds.open.push_back(logFd);

  pid_t pid = spawn(plugin_.executable(), {"--data", data.string(), "--cache", cache.string()}, fds,
                    {commandRead, eventWrite, logFd, audioWrite});
  auto reap = std::make_shared<Reap>();
  reap->pid = pid;
  int pidfd = openPidfd(pid);
  if (pidfd < 0) {
    int error = errno;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    throw PluginError(PluginError::Code::spawn, error);
  }
  reap->pidfd = FileHandle(pidfd);

  pid_ = pid;
  reap_ = reap;
  writer_ = std::make_shared<Writer>(FileHandle(fds.keep(commandWrite)), plugin_.id());
  audio_.emplace(fds.keep(audioRead));
  FileHandle events(fds.keep(eventRead));
  // fds closes the child's ends, the log and any moved copies here.
  isRunning_ = true;

  std::weak_ptr<PluginClient> weak = weak_from_this();
  // The exit watch: the reap check once now (a child that is already gone), then on the pidfd.
  reapCheck(reap, weak);
  std::thread([reap, weak] {
    ::pthread_setname_np(::pthread_self(), "Ondrel exits");
    pollfd p{reap->pidfd.fd(), POLLIN, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    reap->ended = true;
    post([reap, weak] { reapCheck(reap, weak); });
  }).detach();

  std::thread([events = std::move(events), weak, reap, id = plugin_.id()] {
    ::pthread_setname_np(::pthread_self(), "Ondrel events");
    readLines(
        events.fd(), id,
        [&](std::string&& line) {
          if (reap->ignoresOutput) return;
          post([weak, line = std::move(line)] {
            if (auto client = weak.lock()) client->handle(line);
          });
        },
        [&] { return !(reap->ignoresOutput && reap->ended); });
    post([weak] {
      if (auto client = weak.lock()) client->readerEnded();
    });
  }).detach();
}

void PluginClient::reapCheck(const std::shared_ptr<Reap>& reap, const std::weak_ptr<PluginClient>& weak) {
  int status = 0;
  {
    std::lock_guard lock(reap->mutex);
    if (reap->reaped || ::waitpid(reap->pid, &status, WNOHANG) != reap->pid) return;
    reap->reaped = true;
  }
  if (auto client = weak.lock()) client->exited(status);
}

void PluginClient::exited(int rawStatus) {
  isRunning_ = false;
  closeInput();
  if (sound_) sound_->stop();
  exitCode_ = exitStatus(rawStatus);
  if (readerEnded_) {
    report();
    return;
  }
  // A child of the plugin may keep the event pipe open: report at the latest 1 s after the reaping.
  std::weak_ptr<PluginClient> weak = weak_from_this();
  MainQueue::shared().after(1.0, [weak] {
    if (auto client = weak.lock()) client->report();
  });
}

void PluginClient::readerEnded() {
  readerEnded_ = true;
  if (exitCode_) report();
}

void PluginClient::report() {
  if (!exitCode_ || exitReported_) return;
  exitReported_ = true;
  if (onExit) onExit(*exitCode_);
}

void PluginClient::stop(bool now) {
  if (!isRunning_) return;
  // The kill goes first: a plugin that quits at end of input could otherwise still exit on its
  // own between the close and the signal, and report 0 instead of -9.
  if (now) reap_->signal(SIGKILL);
  reap_->ignoresOutput = true;
  closeInput();
  if (sound_) sound_->stop();
  if (now) return;
  reap_->stopped = std::chrono::steady_clock::now();
  auto& runs = stopping();
  std::erase_if(runs, [](const std::shared_ptr<Reap>& run) {
    std::lock_guard lock(run->mutex);
    return run->reaped;
  });
  runs.push_back(reap_);
  MainQueue::shared().after(3.0, [reap = reap_] {
    std::unique_lock lock(reap->mutex);
    if (reap->reaped) return;
    lock.unlock();
    reap->signal(SIGTERM);
    MainQueue::shared().after(2.0, [reap] {
      reap->signal(SIGKILL);
      std::erase(stopping(), reap);
    });
  });
}

void PluginClient::finishStops() {
  using namespace std::chrono_literals;
  // Each run keeps its own times from its stop; together they take at most 5 s (and a moment for
  // the kill to land).
  for (const std::shared_ptr<Reap>& reap : std::exchange(stopping(), {})) {
    if (reap->waitForExit(*reap->stopped + 3s)) continue;
    reap->signal(SIGTERM);
    if (reap->waitForExit(*reap->stopped + 5s)) continue;
    reap->signal(SIGKILL);
    if (!reap->waitForExit(std::chrono::steady_clock::now() + 1s))
      logError("Plugin process {} did not end after SIGKILL", reap->pid);
  }
}

void PluginClient::closeInput() {
  if (!writer_) return;
  writer_->close();
  writer_.reset();
}

void PluginClient::readLines(int fd, std::string_view pluginId,
                             const std::function<void(std::string&&)>& deliver,
                             const std::function<bool()>& keepReading) {
  char buffer[4096];
  std::string pending;
  bool dropping = false;  // inside a line over the limit: skip up to its line feed
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (keepReading && !keepReading()) break;
    const char* p = buffer;
    const char* end = buffer + n;
    while (p < end) {
      const char* feed = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      const char* stop = feed ? feed : end;
      if (!dropping) {
        if (pending.size() + static_cast<std::size_t>(stop - p) > kMaxEventLine) {
          dropping = true;
          pending.clear();
          pending.shrink_to_fit();
          logWarning("Plugin {}: event line over 16 MiB dropped", pluginId);
        } else {
          pending.append(p, stop);
        }
      }
      if (!feed) break;
      if (!dropping) deliver(std::move(pending));
      pending.clear();
      dropping = false;
      p = feed + 1;
    }
  }
}

}  // namespace ondrel
