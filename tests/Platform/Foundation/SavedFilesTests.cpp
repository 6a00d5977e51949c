// Reading saved files only when they are regular files, and the temporaries of killed saves.
#include "Platform/Foundation/SavedFiles.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "Platform/Foundation/AtomicFile.h"
#include "Platform/Foundation/Log.h"
#include "RuntimeTestSupport.h"
#include "support/GuardedFifo.h"

namespace ondrel {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;

TEST(SavedFilesTest, OnlyRegularFilesAreReadAndNothingElseIsWaitedOn) {
  TemporaryFolder folder;
  testing::GuardedFifo fifo(folder.path() / "fifo");
  fs::create_symlink("/dev/null", folder.path() / "device");
  fs::create_symlink(fifo.path(), folder.path() / "link-to-fifo");
  fs::create_directory(folder.path() / "folder");
  for (const char* name : {"fifo", "device", "link-to-fifo", "folder"}) {
    try {
      readRegularFile(folder.path() / name);
      ADD_FAILURE() << name << " was read";
    } catch (const std::system_error& error) {
      EXPECT_TRUE(isNotRegularFile(error)) << name << ": " << error.what();
      EXPECT_STREQ(error.what(), "open: Not a regular file");
    }
  }
  EXPECT_FALSE(fifo.released()) << "a read waited on the FIFO";

  std::ofstream(folder.path() / "plain", std::ios::binary) << std::string("a\0b", 3);
  EXPECT_EQ(readRegularFile(folder.path() / "plain"), std::string("a\0b", 3));
  try {
    readRegularFile(folder.path() / "missing");
    ADD_FAILURE() << "a missing file was read";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    EXPECT_FALSE(isNotRegularFile(error));
  }
}

// A file of exactly the limit is read; one byte more is refused before a byte is read, with one
// line naming the file and the limit.
TEST(SavedFilesTest, AFileLongerThanTheLimitIsNotRead) {
  TemporaryFolder folder;
  std::ofstream(folder.path() / "at", std::ios::binary) << std::string(100, 'a');
  std::ofstream(folder.path() / "over", std::ios::binary) << std::string(101, 'a');
  LogCapture log;
  EXPECT_EQ(readRegularFile(folder.path() / "at", 100).size(), 100u);
  EXPECT_TRUE(log.lines().empty());
  try {
    readRegularFile(folder.path() / "over", 100);
    ADD_FAILURE() << "a file over the limit was read";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::errc::file_too_large);
    EXPECT_STREQ(error.what(), "read: File too large");
  }
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].message, "Not reading " + (folder.path() / "over").string() + ": larger than its limit of 100 bytes");
}

// Only the generated names of the file's own temporaries are removed, and only those older than
// the given time.
TEST(SavedFilesTest, StaleTemporariesOfAKilledSaveAreRemoved) {
  TemporaryFolder folder;
  const fs::path target = folder.path() / "playlist.m3u8";
  const auto now = fs::file_time_type::clock::now();
  const auto make = [&](const std::string& name, fs::file_time_type changed) {
    std::ofstream(folder.path() / name) << "#EXTM3U\n";
    fs::last_write_time(folder.path() / name, changed);
  };
  make("playlist.m3u8", now - std::chrono::hours(1));
  make(".playlist.m3u8.Ab12Cd", now - std::chrono::hours(1));   // killed midway: removed
  make(".playlist.m3u8.Zz9yX8", now - std::chrono::seconds(5));  // removed
  make(".playlist.m3u8.Qw3rTy", now + std::chrono::seconds(5));  // a write of the running process
  make(".playlist.m3u8.long123", now - std::chrono::hours(1));   // not a generated name
  make(".preferences.json.Ab12Cd", now - std::chrono::hours(1)); // another file's
  make("playlist.m3u8.Ab12Cd", now - std::chrono::hours(1));

  EXPECT_EQ(removeStaleTemporaries(target, now), 2u);
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder.path())) left.insert(entry.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"playlist.m3u8", ".playlist.m3u8.Qw3rTy", ".playlist.m3u8.long123",
                                         ".preferences.json.Ab12Cd", "playlist.m3u8.Ab12Cd"}));
  EXPECT_EQ(removeStaleTemporaries(folder.path() / "missing" / "playlist.m3u8", now), 0u);
}

}  // namespace
}  // namespace ondrel
