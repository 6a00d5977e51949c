// The library over a real mount that goes and comes back, told by the real mount watcher, in a
// private mount namespace (the CTest entry "LibraryMountTests" runs every LibraryMount* test as root
// under `unshare -m`); elsewhere it skips.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "LibraryScanTestSupport.h"
#include "LibraryTestSupport.h"
#include "OndrelCore/Library/Library.h"
#include "Platform/Foundation/RuntimeTestSupport.h"
#include "Platform/Volumes/MountWatcher.h"
#include "LibraryFacadeTestSupport.h"
#include "support/RealMainThread.h"

namespace ondrel {
namespace {

namespace fs = std::filesystem;
using Kind = Library::State::Kind;

// Gives 0 only when the command succeeded; its output is thrown away.
int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// The title comes from the file name alone, so the one-byte files need no real tags.
std::optional<TrackTags> tagsOfName(const URL& url) {
  TrackTags tags;
  tags.title = url.deletingPathExtensionName();
  tags.artist = "Artist";
  return tags;
}

TEST(LibraryMountFacadeTest, AnUnmountedDiskGoesOfflineAndComesBackWithTheSameTracks) {
  // Checked before anything is mounted, since the mounts below need root and must stay inside the
  // private namespace.
  if (std::getenv("ONDREL_PRIVATE_MOUNTS") == nullptr || ::geteuid() != 0) {
    GTEST_SKIP() << "runs as root in its own mount namespace (CTest entry LibraryMountTests)";
  }
  testing::TemporaryFolder top;
  const fs::path disk = top.path() / "disk", music = top.path() / "Music", music2 = top.path() / "Music 2";
  for (const fs::path& p : {disk, music, music2}) fs::create_directories(p);
  // One tmpfs kept mounted aside and bound into place: the same file system each time.
  ASSERT_EQ(run("mount -t tmpfs none " + quoted(disk)), 0);
  // Bound before the files are written, so they land in the tmpfs. Unmounting the music folder
  // then hides them, while the mount at the disk folder keeps them.
  ASSERT_EQ(run("mount --bind " + quoted(disk) + " " + quoted(music)), 0);
  for (int i = 0; i < 3; ++i) testing::writeFile(music / "Library" / "A" / (std::to_string(i) + ".mp3"), "x");

  testing::RealMainThread main;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Kind> states;
  std::size_t tracks = 0;
  std::atomic<int> watcherMakes{0}, watcherStops{0};
  std::shared_ptr<Library> library;
  std::unique_ptr<MountWatcher> mounts;
  Library::Options options;
  // Stands in for the folder watcher and only counts starts and stops. It never reports a change,
  // so no rescan in this test comes from it.
  options.makeWatcher = [&](const URL&, double, LibraryWatcher::OnChange) {
    ++watcherMakes;
    return std::function<void()>([&] { ++watcherStops; });
  };
  main.run([&] {
    library = Library::make(URL::fileURL((top.path() / "Library.sqlite").string()), tagsOfName, 10, options);
    // Records each change for the test thread, under the mutex. The raw pointer keeps the observer
    // from holding its own library alive.
    library->addObserver([&, lib = library.get()](Library::Change change) {
      std::lock_guard lock(mutex);
      if (change == Library::Change::catalog) tracks = lib->catalog()->tracks().size();
      else states.push_back(lib->state().kind);
      changed.notify_all();
    });
    // The mount callbacks hold the library weakly: one that comes after its release does nothing,
    // and one that runs keeps it alive for the call.
    std::weak_ptr<Library> weak = library;
    mounts = MountWatcher::start(
        MainQueue::shared(), [weak] { if (auto l = weak.lock()) l->volumeDidMount(); },
        [weak](const std::string& point) { if (auto l = weak.lock()) l->volumeWillUnmount(point); });
  });
  ASSERT_TRUE(mounts);
  // Looks at the latest state, not at past ones, and returns at once if it already matches.
  auto waitForState = [&](Kind kind, std::chrono::milliseconds deadline) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, deadline, [&] { return !states.empty() && states.back() == kind; });
  };
  auto snapshot = [&] {
    std::vector<std::int64_t> ids;
    main.run([&] {
      for (const auto& track : library->catalog()->tracks()) ids.push_back(track.id);
    });
    return ids;
  };
  // Reads the database file directly, so rows lost behind an unchanged catalogue would still show.
  auto rowCount = [&] { return testing::RawDatabase(top.path() / "Library.sqlite").value("SELECT count(*) FROM files"); };

  ASSERT_TRUE(waitForState(Kind::noFolder, std::chrono::seconds(10)));
  main.run([&] { library->choose(testing::folderURL(music / "Library")); });
  ASSERT_TRUE(waitForState(Kind::ready, std::chrono::seconds(20)));
  {
    // The catalogue follows the state.
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return tracks == 3; }));
  }
  const std::vector<std::int64_t> ids = snapshot();
  ASSERT_EQ(ids.size(), 3u);
  const auto rows = rowCount();

  // A neighbour whose name shares the beginning changes nothing.
  ASSERT_EQ(run("mount -t tmpfs none " + quoted(music2)), 0);
  ASSERT_EQ(run("umount " + quoted(music2)), 0);
  main.run([] {});

  ASSERT_EQ(run("umount " + quoted(music)), 0);
  // One second is enough only if the unmount itself is noticed; the scans get twenty.
  EXPECT_TRUE(waitForState(Kind::offline, std::chrono::seconds(1)));
  // As many stops as starts means no folder watcher is left running while the disk is away.
  EXPECT_EQ(watcherStops.load(), watcherMakes.load());
  EXPECT_EQ(snapshot(), ids);
  EXPECT_EQ(rowCount(), rows);
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(std::count(states.begin(), states.end(), Kind::offline), 1);
    // Cleared before the disk returns, so the scan count below covers the remount alone.
    states.clear();
  }

  ASSERT_EQ(run("mount --bind " + quoted(disk) + " " + quoted(music)), 0);
  ASSERT_TRUE(waitForState(Kind::ready, std::chrono::seconds(20)));
  // Equal ids in equal order show that the returning files kept their rows instead of being added
  // as new tracks.
  EXPECT_EQ(snapshot(), ids);
  {
    std::lock_guard lock(mutex);
    // One scan: the state entered `scanning` once.
    int scans = 0;
    // Counts entries into scanning, not reports of it: scanning, scanning, ready gives 1, while
    // scanning, ready, scanning gives 2.
    for (std::size_t i = 0; i < states.size(); ++i) scans += states[i] == Kind::scanning && (i == 0 || states[i - 1] != Kind::scanning);
    EXPECT_EQ(scans, 1);
  }
  // The mount watcher stops on the main thread, before the library is released and before the last
  // unmounts, so these no longer reach the library.
  main.run([&] { mounts->stop(); });
  mounts.reset();
  testing::release(main, library);
  run("umount " + quoted(music));
  run("umount " + quoted(disk));
}

}  // namespace
}  // namespace ondrel
