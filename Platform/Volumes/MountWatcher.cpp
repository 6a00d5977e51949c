/*
 * Reports mounts and unmounts by comparing successive readings of a mount table. start() opens the
 * table, takes the mounts already there as the baseline and launches a thread that waits in poll;
 * a signalled change makes it reread the whole table and compare mount ids with the previous
 * reading. The callbacks are posted to the main queue. stop() wakes and joins the thread before
 * the state closes the descriptors it polls.
 */
#include "Platform/Volumes/MountWatcher.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <string_view>
#include <thread>

#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/MainQueue.h"
#include "Platform/Volumes/Volumes.h"

namespace ondrel {

namespace {

// Mount id -> mount point, from the table's text; the id is each line's first field.
std::map<std::string, std::string> mountPoints(std::string_view text) {
  std::map<std::string, std::string> points;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline must empty the text explicitly: npos + 1 wraps to 0, and
    // substr(0) would return the same text forever.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    std::vector<Mount> parsed = Volumes::parseMountInfo(line);
    if (parsed.empty()) continue;
    // Keyed by id because several mounts can share one mount point. A line starting "36 35 98:0"
    // gets the key "36".
    points.emplace(std::string(line.substr(0, line.find(' '))), parsed.front().mountPoint);
  }
  return points;
}

// Reads by explicit offset from 0, so each call sees the table from its start without a seek.
std::string readAll(int fd) {
  std::string text;
  char buffer[16 * 1024];
  off_t offset = 0;
  for (;;) {
    ssize_t count = pread(fd, buffer, sizeof buffer, offset);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    text.append(buffer, static_cast<std::size_t>(count));
    offset += count;
  }
  return text;
}

}  // namespace

// The thread works on this through a raw pointer, so it must be joined before the state is
// destroyed.
struct MountWatcher::State {
  MainQueue& queue;
  DidMount didMount;
  DidUnmount didUnmount;
  int fd = -1;
  int wakeFd = -1;
  std::map<std::string, std::string> known;  // only the thread touches it after the start
  std::atomic<bool> stopping{false};
  std::thread thread;

  State(MainQueue& q, DidMount mount, DidUnmount unmount)
      : queue(q), didMount(std::move(mount)), didUnmount(std::move(unmount)) {}
  ~State() {
    if (fd >= 0) close(fd);
    if (wakeFd >= 0) close(wakeFd);
  }

  // With 20 and 31 known and 20, 40 and 41 read now, didUnmount is posted once, with the mount
  // point of 31, and didMount once for 40 and 41 together.
  void compare() {
    std::map<std::string, std::string> now = mountPoints(readAll(fd));
    bool mounted = false;
    for (const auto& [id, point] : known) {
      // The lambda owns copies of the callback and the path, so a call that runs late needs
      // nothing from this state.
      if (!now.contains(id)) queue.post([callback = didUnmount, point = point] { callback(point); });
    }
    for (const auto& [id, point] : now) {
      if (!known.contains(id)) mounted = true;
    }
    if (mounted) queue.post([callback = didMount] { callback(); });
    known = std::move(now);
  }

  void run() {
    while (!stopping.load()) {
      // The kernel flags a changed mount table with POLLPRI and POLLERR; POLLIN would not tell a
      // change from ordinary readability.
      pollfd fds[2] = {{fd, POLLPRI, 0}, {wakeFd, POLLIN, 0}};
      int ready = poll(fds, 2, -1);
      if (ready < 0 && errno != EINTR) {
        logError("Mount watcher: poll: {}", std::strerror(errno));
        return;
      }
      if (stopping.load()) return;
      if (ready > 0 && (fds[0].revents & (POLLPRI | POLLERR))) compare();
    }
  }
};

std::unique_ptr<MountWatcher> MountWatcher::start(MainQueue& queue, DidMount didMount, DidUnmount didUnmount,
                                                  const std::string& mountInfo) {
  auto state = std::make_unique<State>(queue, std::move(didMount), std::move(didUnmount));
  state->fd = open(mountInfo.c_str(), O_RDONLY | O_CLOEXEC);
  // Skipped when open() failed, so that the warning below still prints the errno of open().
  state->wakeFd = state->fd < 0 ? -1 : eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (state->fd < 0 || state->wakeFd < 0) {
    logWarning("Mount watcher: {}: {}; volumes are not watched", mountInfo, std::strerror(errno));
    return nullptr;
  }
  // Read before the thread exists: mounts already present are not announced, and the map needs no
  // lock.
  state->known = mountPoints(readAll(state->fd));
  State* raw = state.get();
  state->thread = std::thread([raw] { raw->run(); });
  return std::unique_ptr<MountWatcher>(new MountWatcher(std::move(state)));
}

MountWatcher::MountWatcher(std::unique_ptr<State> state) : state_(std::move(state)) {}

void MountWatcher::stop() noexcept {
  // The exchange lets only the first call go on, so the destructor may follow an explicit stop().
  // The flag is set before the eventfd is written, so the woken thread finds it true.
  if (!state_ || state_->stopping.exchange(true)) return;
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t written = write(state_->wakeFd, &one, sizeof one);
  if (state_->thread.joinable()) state_->thread.join();
}

MountWatcher::~MountWatcher() { stop(); }

}  // namespace ondrel
