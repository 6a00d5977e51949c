/*
 * Takes an exclusive file lock by polling until a deadline, and hands it out as an object that
 * owns the open descriptor. Failures are logged and give an object that holds nothing, so callers
 * test held() instead of catching errors. The lock file stays on disk after release; only the lock
 * on it ends.
 */
#include "OndrelControl/ControlLaunchLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "OndrelControl/ControlPaths.h"
#include "Platform/Foundation/Log.h"

namespace ondrel {

namespace {

// How often a waiting start tries the lock again.
constexpr auto kRetry = std::chrono::milliseconds(20);

}  // namespace

ControlLaunchLock ControlLaunchLock::acquire(const std::string& socketPath, double seconds) {
  const std::string path = socketPath + ".lock";
  try {
    // The folder must exist before the lock file can be created in it.
    createControlFolders(controlSocketFolder(socketPath));
  } catch (const std::exception& error) {
    logWarning("Launch lock {}: {}", path, error.what());
    return {};
  }
  // Close-on-exec matters because a flock belongs to the open file, so a program started with an
  // inherited descriptor would keep the lock alive.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    logWarning("Launch lock {}: open: {}", path, std::generic_category().message(errno));
    return {};
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    // Tried without blocking so that the deadline can be checked between tries. The deadline is
    // tested after the try, so even 0 seconds makes one attempt.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return ControlLaunchLock(fd);
    if (errno != EWOULDBLOCK && errno != EINTR) {
      logWarning("Launch lock {}: flock: {}", path, std::generic_category().message(errno));
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      logWarning("Launch lock {}: another start held it for {} s; going on", path, seconds);
      break;
    }
    std::this_thread::sleep_for(kRetry);
  }
  ::close(fd);
  return {};
}

ControlLaunchLock::ControlLaunchLock(ControlLaunchLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ControlLaunchLock& ControlLaunchLock::operator=(ControlLaunchLock&& other) noexcept {
  if (this != &other) {
    // Ends the lock held so far before taking over the other's.
    release();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void ControlLaunchLock::release() noexcept {
  // Closing the descriptor ends the lock.
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

}  // namespace ondrel
