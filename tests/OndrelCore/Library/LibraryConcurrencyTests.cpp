// The engine and a scan with 8 fake readers under load, with other threads asking the engine for
// its table meanwhile. Also built under ThreadSanitizer (tsan/), where any data race fails it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "LibraryScanTestSupport.h"
#include "LibraryTestSupport.h"
#include "OndrelCore/Library/LibraryScanner.h"

namespace ondrel {
namespace {

namespace fs = std::filesystem;

TEST(LibraryConcurrencyTest, AScanWithEightReadersWhileOthersReadTheTable) {
  testing::TemporaryFolder library;
  testing::LibraryFolder database;
  const fs::path root = library.path() / "Music";
  // The remainder spreads the 600 files over seven folders, while the full number keeps the names
  // unique: file 10 becomes 3/10.mp3.
  for (int i = 0; i < 600; ++i) testing::writeFile(root / std::to_string(i % 7) / (std::to_string(i) + ".mp3"), "x");
  LibraryEngine engine(database.url());
  // The source has to be set before the scan, because the engine refuses a commit that comes
  // without one.
  engine.setSource({root.string(), std::nullopt, std::nullopt, std::nullopt});

  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  std::atomic<std::size_t> largest{0};
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (!done.load()) {
        const std::size_t size = engine.snapshot().size();
        if (size > largest.load()) largest.store(size);
        (void)engine.fileCount();
      }
    });
  }
  for (int round = 0; round < 3; ++round) {
    testing::FakeReader reader;
    std::vector<LibraryScanner::Progress> progress;
    if (round == 1) {
      // Steps of 3 from 0 to 597 remove 200 files; the folder is computed as at creation, so the
      // paths match.
      for (int i = 0; i < 600; i += 3) fs::remove(root / std::to_string(i % 7) / (std::to_string(i) + ".mp3"));
    }
    const LibraryScanner::Summary summary = LibraryScanner::scan(
        testing::folderURL(root), std::nullopt, round == 2, engine, reader.function(), 8,
        [&](const LibraryScanner::Progress& p) { progress.push_back(p); });
    EXPECT_LE(reader.maxInFlight(), 8);
    // Round 0 reads all 600 files, round 1 finds the 200 removed ones gone, and the forced round 2
    // reads nothing, because force goes back only to files stored without tags.
    const LibraryScanner::Summary expected[3] = {{600, 0, 0}, {0, 0, 200}, {0, 0, 0}};
    EXPECT_EQ(summary, expected[round]);
  }
  // The reader threads loop until this flag is set, so joining them first would wait forever.
  done.store(true);
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(engine.fileCount(), 400u);
  EXPECT_LE(largest.load(), 600u);
}

}  // namespace
}  // namespace ondrel
