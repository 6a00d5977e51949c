// Helpers for the control socket tests: a private temporary folder and a bare client socket.
#pragma once

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "OndrelControl/Wire.h"

namespace ondrel::testing {

// A folder of its own under /tmp (short, so socket paths stay under 103 bytes); removed at the end.
class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/ondrel-ctl-XXXXXX";
    path_ = ::mkdtemp(pattern);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A blocking connection with no peer check, as an outside client would make it; -1 on failure.
inline int rawConnect(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline void rawSend(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

// Reads one line within the timeout; none at the end of the stream.
inline std::optional<std::string> rawReadLine(int fd, double seconds = 5) {
  LineReader reader(fd);
  return reader.next(Wire::deadline(seconds));
}

inline double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Polls `condition` until it holds or `seconds` pass; whether it held.
inline bool waitUntil(const std::function<bool()>& condition, double seconds = 5) {
  const auto start = std::chrono::steady_clock::now();
  while (!condition()) {
    if (secondsSince(start) > seconds) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The ids of the threads of this process that run now.
inline std::set<pid_t> threadIds() {
  std::set<pid_t> ids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    ids.insert(static_cast<pid_t>(std::stol(entry.path().filename().string())));
  return ids;
}

inline pid_t currentThreadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// Whether the thread `tid` of this process is blocked in poll or ppoll, as /proc tells its current
// system call: the point where a blocking read has started to wait.
inline bool waitsInPoll(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  if (!(in >> number)) return false;  // "running", or no such thread
#ifdef SYS_poll
  if (number == SYS_poll) return true;
#endif
  return number == SYS_ppoll;
}

}  // namespace ondrel::testing
