// The library root over real mounts: loop-mounted ext4 images (tmpfs where there are no loop
// devices) in a private mount namespace. These run in the CTest entry "LibraryMountTests", which
// starts this binary as root under `unshare -m --propagation private`; elsewhere they skip.
#include <gtest/gtest.h>

#include <cstdlib>

#include "LibraryScanTestSupport.h"
#include "LibraryTestSupport.h"
#include "OndrelCore/Library/LibraryRoot.h"
#include "OndrelCore/Library/LibraryScanner.h"
#include "Platform/Foundation/RuntimeTestSupport.h"
#include "Platform/Volumes/Volumes.h"

namespace ondrel {
namespace library_mount_tests {

namespace fs = std::filesystem;

bool inPrivateNamespace() { return std::getenv("ONDREL_PRIVATE_MOUNTS") != nullptr && ::geteuid() == 0; }

#define REQUIRE_PRIVATE_MOUNTS()                                                                        \
  if (!inPrivateNamespace()) GTEST_SKIP() << "runs as root in its own mount namespace (CTest entry LibraryMountTests)"

int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// A file system to mount: an ext4 image on a loop device, or a tmpfs where loop devices fail.
class Disk {
 public:
  explicit Disk(const fs::path& image) : image_(image) {
    useLoop_ = run("truncate -s 8M " + quoted(image) + " && mkfs.ext4 -q -F " + quoted(image)) == 0;
  }
  // Mounts the disk at the folder; false when it cannot.
  bool mount(const fs::path& at) {
    if (useLoop_ && run("mount -o loop " + quoted(image_) + " " + quoted(at)) == 0) return true;
    useLoop_ = false;
    // A tmpfs forgets its contents when unmounted, so the fallback keeps one tmpfs mounted in a
    // side folder and bind-mounts it: the same file system each time.
    if (!tmpfs_) {
      tmpfs_ = image_.string() + ".tmpfs";
      fs::create_directories(*tmpfs_);
      if (run("mount -t tmpfs none " + quoted(*tmpfs_)) != 0) return false;
    }
    return run("mount --bind " + quoted(*tmpfs_) + " " + quoted(at)) == 0;
  }

 private:
  fs::path image_;
  bool useLoop_ = true;
  std::optional<fs::path> tmpfs_;
};

bool unmount(const fs::path& at, bool lazy = false) { return run(std::string("umount ") + (lazy ? "-l " : "") + quoted(at)) == 0; }

TEST(LibraryMountTest, ResolvingOverRealMounts) {
  REQUIRE_PRIVATE_MOUNTS();
  testing::TemporaryFolder top;
  Disk one(top.path() / "one.img"), two(top.path() / "two.img");
  const fs::path m = top.path() / "M", other = top.path() / "Other";
  fs::create_directories(m);
  fs::create_directories(other);
  ASSERT_TRUE(one.mount(m));
  fs::create_directories(m / "Music");

  const LibraryStore::Source first = LibraryRoot::source(URL::fileURL((m / "Music").string()));
  ASSERT_TRUE(first.volumeUUID && first.bookmark);
  EXPECT_EQ(first.path, (m / "Music").string());

  // The same folder on the same disk.
  auto [root, renewed] = LibraryRoot::resolve(first);
  EXPECT_EQ(root, LibraryRoot::online(testing::folderURL(m / "Music")));
  EXPECT_FALSE(renewed);

  // Renamed on its disk: found through the bookmark, with a renewed record.
  fs::rename(m / "Music", m / "Tunes");
  std::tie(root, renewed) = LibraryRoot::resolve(first);
  EXPECT_EQ(root, LibraryRoot::online(testing::folderURL(m / "Tunes")));
  ASSERT_TRUE(renewed);
  EXPECT_EQ(renewed->path, (m / "Tunes").string());
  EXPECT_EQ(renewed->volumeUUID, first.volumeUUID);
  EXPECT_NE(renewed->bookmark, first.bookmark);
  const LibraryStore::Source second = *renewed;

  // Unmounted, the mount point left behind empty.
  ASSERT_TRUE(unmount(m));
  EXPECT_EQ(LibraryRoot::resolve(second).first, LibraryRoot::offline());

  // Another disk at the same path, holding a folder of the same name.
  ASSERT_TRUE(two.mount(m));
  fs::create_directories(m / "Tunes");
  EXPECT_EQ(LibraryRoot::resolve(second), std::make_pair(LibraryRoot::offline(), std::optional<LibraryStore::Source>()));
  ASSERT_TRUE(unmount(m));

  // The first disk mounted elsewhere.
  ASSERT_TRUE(one.mount(other));
  std::tie(root, renewed) = LibraryRoot::resolve(second);
  EXPECT_EQ(root, LibraryRoot::online(testing::folderURL(other / "Tunes")));
  ASSERT_TRUE(renewed);
  EXPECT_EQ(renewed->path, (other / "Tunes").string());
  EXPECT_EQ(renewed->volumeUUID, first.volumeUUID);

  // The folder deleted; and a damaged bookmark with the folder gone from its path.
  fs::remove(other / "Tunes");
  EXPECT_EQ(LibraryRoot::resolve(*renewed).first, LibraryRoot::offline());
  LibraryStore::Source damaged = second;
  for (std::vector<std::uint8_t> blob : {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{'O', 'N', 'B', 'K', 9},
                                         std::vector<std::uint8_t>(second.bookmark->begin(), second.bookmark->end() - 3),
                                         std::vector<std::uint8_t>(64, 0xFF)}) {
    damaged.bookmark = blob;
    EXPECT_EQ(LibraryRoot::resolve(damaged).first, LibraryRoot::offline());
  }
  ASSERT_TRUE(unmount(other));
}

// A disk pulled out while the reader holds its reads: what was received is committed, then Offline.
TEST(LibraryMountTest, ALibraryFolderUnmountedDuringReading) {
  REQUIRE_PRIVATE_MOUNTS();
  testing::TemporaryFolder top;
  testing::LibraryFolder database;
  const fs::path m = top.path() / "Music";
  fs::create_directories(m);
  ASSERT_EQ(run("mount -t tmpfs none " + quoted(m)), 0);
  for (int i = 0; i < 10; ++i) testing::writeFile(m / (std::to_string(i) + ".mp3"), "x");

  LibraryEngine engine(database.url());
  engine.setSource(LibraryRoot::source(URL::fileURL(m.string())));
  testing::FakeReader reader;
  reader.tags = [](const URL& url) -> std::optional<TrackTags> {
    if (!fs::exists(url.path())) return std::nullopt;
    return TrackTags{.title = url.lastPathComponent()};
  };
  int calls = 0;
  reader.during = [&](const URL&) {
    if (++calls == 5) {
      EXPECT_TRUE(unmount(m, true));
    }
  };
  std::vector<LibraryScanner::Progress> progress;
  EXPECT_THROW(LibraryScanner::scan(testing::folderURL(m), std::nullopt, false, engine, reader.function(), 1,
                                    [&](const LibraryScanner::Progress& p) { progress.push_back(p); }),
               LibraryScanner::Offline);
  EXPECT_EQ(engine.fileCount(), 4u);
  EXPECT_EQ(progress.back(), (LibraryScanner::Progress{LibraryScanner::Progress::Phase::reading, 4, 10}));
  testing::RawDatabase raw(database.file());
  EXPECT_EQ(raw.value("SELECT count(*) FROM files"), "4");
}

}  // namespace library_mount_tests
}  // namespace ondrel
