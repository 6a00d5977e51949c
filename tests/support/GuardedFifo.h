// A FIFO handed to code that must never wait on one. When the code is still blocked opening or
// reading it after the deadline, a watchdog opens the FIFO's writing end and closes it again, so
// the blocked call returns (with end of file) and the test fails on released() instead of hanging.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace ondrel::testing {

class GuardedFifo {
 public:
  explicit GuardedFifo(std::filesystem::path path, std::chrono::seconds deadline = std::chrono::seconds(10))
      : path_(std::move(path)) {
    if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    watchdog_ = std::thread([this, deadline] {
      std::unique_lock lock(mutex_);
      if (done_.wait_for(lock, deadline, [this] { return finished_; })) return;
      // Past the deadline: let every reader that waits go on until the test ends.
      while (!done_.wait_for(lock, std::chrono::milliseconds(50), [this] { return finished_; })) {
        const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
          released_ = true;
          ::close(fd);
        }
      }
    });
  }
  ~GuardedFifo() {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    done_.notify_all();
    watchdog_.join();
  }
  GuardedFifo(const GuardedFifo&) = delete;
  GuardedFifo& operator=(const GuardedFifo&) = delete;

  const std::filesystem::path& path() const noexcept { return path_; }
  // True when a reader had to be released after the deadline.
  bool released() const {
    std::lock_guard lock(mutex_);
    return released_;
  }

 private:
  std::filesystem::path path_;
  mutable std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;  // guarded by mutex_
  bool released_ = false;  // guarded by mutex_
  std::thread watchdog_;
};

}  // namespace ondrel::testing
