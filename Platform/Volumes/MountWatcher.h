// Volume notices: a thread of its own waits for the kernel's change notice on /proc/self/mountinfo
// (POLLPRI), reads the table again and compares it with the last one by mount id. A new mount
// gives `didMount`; a vanished one gives `didUnmount` with its mount point. Linux tells of an
// unmount only after the fact. Both are posted to the main queue given at the start.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace ondrel {

class MainQueue;

class MountWatcher {
 public:
  using DidMount = std::function<void()>;
  using DidUnmount = std::function<void(const std::string& mountPoint)>;

  // Starts watching the mount table at `mountInfo`. None when the file cannot be opened (logged).
  // The callbacks run on `queue`'s main thread; jobs already posted may still run after stop(),
  // so they must hold what they use weakly. Any thread; throws only std::bad_alloc.
  static std::unique_ptr<MountWatcher> start(MainQueue& queue, DidMount didMount, DidUnmount didUnmount,
                                             const std::string& mountInfo = "/proc/self/mountinfo");

  // Ends the thread; nothing is posted after it returns. Idempotent; blocks briefly. Any thread.
  void stop() noexcept;
  ~MountWatcher();
  MountWatcher(const MountWatcher&) = delete;
  MountWatcher& operator=(const MountWatcher&) = delete;

  struct State;

 private:
  explicit MountWatcher(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace ondrel
