// The launch lock of the player on one control socket: an exclusive flock on "<socket>.lock" beside
// the socket. A start holds it from before it asks whether a player runs until its own control
// server listens (or it went on without one), so a start during another's launch waits for that
// launch and then finds its player instead of starting a second one. The kernel ends the lock with
// the descriptor, also when the process dies.
//
// Threads: any thread; one object is used by one thread at a time. Move-only.
#pragma once

#include <string>

namespace ondrel {

class ControlLaunchLock {
 public:
  // Waits up to `seconds` for the lock. Without it (the time ran out, or the lock file could not
  // be made: logged) the start goes on unlocked, as it would without this lock.
  static ControlLaunchLock acquire(const std::string& socketPath, double seconds = 30);

  ControlLaunchLock() = default;
  ~ControlLaunchLock() { release(); }
  ControlLaunchLock(ControlLaunchLock&& other) noexcept;
  ControlLaunchLock& operator=(ControlLaunchLock&& other) noexcept;
  ControlLaunchLock(const ControlLaunchLock&) = delete;
  ControlLaunchLock& operator=(const ControlLaunchLock&) = delete;

  bool held() const noexcept { return fd_ >= 0; }
  // Lets the next start in. Idempotent.
  void release() noexcept;

 private:
  explicit ControlLaunchLock(int fd) noexcept : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace ondrel
