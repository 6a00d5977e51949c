// The library root on the machine's own disk and through the volume seam: a folder found again at
// its path or, renamed nearby, through its bookmark; a network folder recorded as "network".
#include <gtest/gtest.h>

#include "LibraryScanTestSupport.h"
#include "OndrelCore/Library/LibraryRoot.h"
#include "Platform/Foundation/RuntimeTestSupport.h"
#include "Platform/Volumes/Volumes.h"

namespace ondrel {
namespace {

namespace fs = std::filesystem;

// Reports every path under `prefix` as being on NFS while `network` is set.
class NetworkSeam : public VolumeSystem {
 public:
  explicit NetworkSeam(std::string prefix) : prefix_(std::move(prefix)) {}
  std::optional<FileSystemStats> fileSystem(const std::string& path) const override {
    std::optional<FileSystemStats> stats = VolumeSystem::fileSystem(path);
    if (stats && network && path.starts_with(prefix_)) stats->type = 0x6969;
    return stats;
  }
  bool network = true;

 private:
  std::string prefix_;
};

TEST(LibraryRootTest, AFolderOnItsDiskFoundAtItsPathOrThroughItsBookmark) {
  testing::TemporaryFolder top;
  fs::create_directories(top.path() / "Music");
  const LibraryStore::Source source = LibraryRoot::source(URL::fileURL((top.path() / "Music").string()));
  ASSERT_TRUE(source.volumeUUID);
  ASSERT_TRUE(source.bookmark);
  EXPECT_FALSE(source.scannedAt);

  auto [root, renewed] = LibraryRoot::resolve(source);
  EXPECT_EQ(root, LibraryRoot::online(testing::folderURL(top.path() / "Music")));
  EXPECT_FALSE(renewed);

  fs::create_directories(top.path() / "Archive");
  fs::rename(top.path() / "Music", top.path() / "Archive" / "Tunes");
  std::tie(root, renewed) = LibraryRoot::resolve(source);
  EXPECT_EQ(root, LibraryRoot::online(testing::folderURL(top.path() / "Archive" / "Tunes")));
  ASSERT_TRUE(renewed);
  EXPECT_EQ(renewed->path, (top.path() / "Archive" / "Tunes").string());
  EXPECT_EQ(renewed->volumeUUID, source.volumeUUID);
  EXPECT_EQ(LibraryRoot::resolve(*renewed), std::make_pair(root, std::optional<LibraryStore::Source>()));

  // Gone, with its bookmark damaged or intact: offline, never a failure.
  fs::remove(top.path() / "Archive" / "Tunes");
  EXPECT_EQ(LibraryRoot::resolve(*renewed).first, LibraryRoot::offline());
  LibraryStore::Source damaged = *renewed;
  damaged.bookmark = std::vector<std::uint8_t>{'O', 'N', 'B', 'K', 1, 0xFF};
  EXPECT_EQ(LibraryRoot::resolve(damaged).first, LibraryRoot::offline());
  EXPECT_EQ(LibraryRoot::access(testing::folderURL(top.path() / "Archive" / "Tunes")), LibraryRoot::offline());
}

TEST(LibraryRootTest, ANetworkFolderIsAcceptedWhileItsVolumeStaysNetwork) {
  testing::TemporaryFolder top;
  fs::create_directories(top.path() / "Share");
  NetworkSeam seam(top.path().string());
  ScopedVolumeSystem scoped(seam);
  const URL folder = URL::fileURL((top.path() / "Share").string());
  const LibraryStore::Source source = LibraryRoot::source(folder);
  EXPECT_EQ(source.volumeUUID, "network");
  EXPECT_EQ(LibraryRoot::resolve(source).first, LibraryRoot::online(testing::folderURL(top.path() / "Share")));
  seam.network = false;
  EXPECT_EQ(LibraryRoot::resolve(source).first, LibraryRoot::offline());
}

}  // namespace
}  // namespace ondrel
