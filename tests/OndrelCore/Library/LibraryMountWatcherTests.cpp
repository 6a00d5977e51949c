// Volume notices over real mounts in a private mount namespace (the CTest entry
// "LibraryMountTests" runs every LibraryMount* test as root under `unshare -m`); elsewhere they skip.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>

#include "Platform/Foundation/RuntimeTestSupport.h"
#include "Platform/Volumes/MountWatcher.h"
#include "support/RealMainThread.h"

namespace ondrel {
namespace library_mount_watcher_tests {

namespace fs = std::filesystem;

bool inPrivateNamespace() { return std::getenv("ONDREL_PRIVATE_MOUNTS") != nullptr && ::geteuid() == 0; }
int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// What the watcher told the main thread, in order: "+" for a mount, "-<mount point>" for an unmount.
class Notices {
 public:
  void add(std::string notice) {
    std::lock_guard lock(mutex_);
    notices_.push_back(std::move(notice));
    wake_.notify_all();
  }
  bool empty() {
    std::lock_guard lock(mutex_);
    return notices_.empty();
  }
  std::optional<std::string> next() {
    std::unique_lock lock(mutex_);
    if (!wake_.wait_for(lock, std::chrono::seconds(1), [this] { return !notices_.empty(); })) return std::nullopt;
    std::string notice = notices_.front();
    notices_.pop_front();
    return notice;
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::string> notices_;
};

TEST(LibraryMountWatcherTest, MountsAndUnmountsArriveOnTheMainQueue) {
  if (!inPrivateNamespace()) GTEST_SKIP() << "runs as root in its own mount namespace (CTest entry LibraryMountTests)";
  testing::TemporaryFolder top;
  testing::RealMainThread main;
  const fs::path music = top.path() / "Music", music2 = top.path() / "Music 2";
  fs::create_directories(music);
  fs::create_directories(music2);
  Notices notices;
  auto watcher = MountWatcher::start(
      MainQueue::shared(), [&] { notices.add("+"); }, [&](const std::string& point) { notices.add("-" + point); });
  ASSERT_TRUE(watcher);

  ASSERT_EQ(run("mount -t tmpfs none " + quoted(music2)), 0);
  EXPECT_EQ(notices.next(), "+");
  ASSERT_EQ(run("mount -t tmpfs none " + quoted(music)), 0);
  EXPECT_EQ(notices.next(), "+");
  ASSERT_EQ(run("umount " + quoted(music2)), 0);
  EXPECT_EQ(notices.next(), "-" + music2.string());  // the blank came as "\040"
  ASSERT_EQ(run("umount " + quoted(music)), 0);
  EXPECT_EQ(notices.next(), "-" + music.string());

  watcher->stop();
  ASSERT_EQ(run("mount -t tmpfs none " + quoted(music)), 0);
  main.run([] {});  // anything posted before the stop has run
  EXPECT_TRUE(notices.empty()) << "after stop()";
  run("umount " + quoted(music));
}

}  // namespace library_mount_watcher_tests
}  // namespace ondrel
