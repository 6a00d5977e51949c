// The files read beside a track or named by the user (a playlist, an LRC side-car, a folder cover,
// a track's tags) over real files of every awkward kind: a FIFO, a link to /dev/zero, a link to an
// endless regular file (/proc/self/pagemap: a regular file of size 0 that reads on for hundreds
// of gigabytes), a huge sparse file, and a name that flips between a regular file and a FIFO. Each
// read ends at once, never reads past its kind's limit, logs one line when it stops there, and
// holds no more memory than the limit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "tests/support/PeakMemory.h"
#include "OndrelCore/Lyrics/Lyrics.h"
#include "OndrelCore/Playlist/MediaScanner.h"
#include "OndrelCore/Playlist/PlaylistFile.h"
#include "OndrelCore/Tracks/CoverArt.h"
#include "OndrelCore/Tracks/MetadataItem.h"
#include "OndrelCore/Tracks/TrackFixtures.h"
#include "Platform/Foundation/Log.h"
#include "support/GuardedFifo.h"

namespace ondrel {
namespace side_file_kinds_tests {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using testing::peakResident;
using testing::resetPeak;

// The lines that say a read stopped at its limit.
std::size_t limitLines(const LogCapture& log) {
  std::size_t n = 0;
  for (const LogLine& line : log.lines())
    if (line.message.find("larger than its limit") != std::string::npos) ++n;
  return n;
}

// One reader: the name it reads in the folder, its limit (0: none of its own), and the read,
// which gives whether it found anything usable.
struct Reader {
  const char* name;
  const char* file;
  std::size_t limit;
  std::function<bool(const fs::path& folder)> read;
};

const std::vector<Reader>& readers() {
  static const std::vector<Reader> all = {
      {"playlist", "list.m3u", PlaylistFile::maxFileBytes,
       [](const fs::path& folder) {
         return !MediaScanner::expand({URL::fileURL((folder / "list.m3u").string())}).empty();
       }},
      {"lyrics", "a.lrc", Lyrics::maxFileBytes,
       [](const fs::path& folder) { return Lyrics::load(URL::fileURL((folder / "a.wav").string())).has_value(); }},
      {"cover", "cover.jpg", CoverArt::maxEncodedBytes,
       [](const fs::path& folder) {
         const TrackInfo track(URL::fileURL((folder / "a.wav").string()), "a", std::nullopt, std::nullopt, 1, 44100, 2,
                               0, std::nullopt, std::nullopt);
         return CoverArt::data(track).has_value();
       }},
      {"tags", "a.wav", 0,
       [](const fs::path& folder) { return readFileMetadata((folder / "a.wav").string(), false, true).has_value(); }},
  };
  return all;
}

enum class Kind { fifo, linkToDevZero, linkToEndless, huge, flipping };

TEST(SideFileKinds, NoReadWaitsOnAPeerOrGoesPastItsLimit) {
  struct Case {
    const char* name;
    Kind kind;
    bool limited;  // stops at the reader's limit with one log line
  };
  const std::vector<Case> cases = {
      {"FIFO", Kind::fifo, false},
      {"link to /dev/zero", Kind::linkToDevZero, false},
      {"link to an endless regular file", Kind::linkToEndless, true},
      {"huge sparse file", Kind::huge, true},
      {"name flipping between a file and a FIFO", Kind::flipping, false},
  };
  for (const Reader& reader : readers()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(reader.name) + ": " + c.name);
      if (reader.limit == 0 && (c.kind == Kind::huge || c.kind == Kind::linkToEndless)) continue;  // read whole
      testing::ScratchFolder folder;
      const fs::path dir = folder.path();
      const fs::path file = dir / reader.file;
      std::unique_ptr<testing::GuardedFifo> fifo;
      std::atomic<bool> stop{false};
      std::thread flipper;
      switch (c.kind) {
        case Kind::fifo:
          fifo = std::make_unique<testing::GuardedFifo>(file);
          break;
        case Kind::linkToDevZero:
          fs::create_symlink("/dev/zero", file);
          break;
        case Kind::linkToEndless:
          fs::create_symlink("/proc/self/pagemap", file);
          break;
        case Kind::huge: {
          const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
          ASSERT_GE(fd, 0);
          ASSERT_EQ(::ftruncate(fd, 1536ll << 20), 0);  // 1.5 GiB, no block written
          ::close(fd);
          break;
        }
        case Kind::flipping: {
          std::ofstream(dir / "regular", std::ios::binary) << "#EXTM3U\n[00:01.00]Line\n";
          ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
          flipper = std::thread([&] {
            // Puts one or the other in the name's place at once, 500 times a second.
            for (bool regular = true; !stop.load(); regular = !regular) {
              std::error_code ec;
              fs::create_hard_link(dir / (regular ? "regular" : "fifo"), dir / "next", ec);
              fs::rename(dir / "next", file, ec);
              std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
          });
          break;
        }
      }
      LogCapture log;
      resetPeak();
      const std::size_t before = peakResident();
      const int rounds = c.kind == Kind::flipping ? 200 : 1;
      double slowest = 0;
      for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        const bool found = reader.read(dir);
        slowest = std::max(slowest, std::chrono::duration<double>(Clock::now() - start).count());
        if (c.kind != Kind::flipping) {
          EXPECT_FALSE(found);
        }
      }
      stop = true;
      if (flipper.joinable()) flipper.join();
      const std::size_t grown = peakResident() - std::min(before, peakResident());
      // A read that refuses a file at once has no reason to take long; one that stops at its limit
      // reads up to 64 MiB by design, which a busy two-core machine may take seconds for (the log
      // line and the memory bound below are what show that it stopped there).
      EXPECT_LT(slowest, c.limited ? 10.0 : 1.5) << "a read took its time";
      if (fifo) {
        EXPECT_FALSE(fifo->released()) << "a read waited on the FIFO";
      }
      EXPECT_EQ(limitLines(log), c.limited ? 1u : 0u);
      if (c.limited) {
        EXPECT_TRUE(log.contains(std::to_string(reader.limit) + " bytes")) << "the line names the limit";
      }
      // Never more than the limit held (twice, while the growing text moves to a larger buffer),
      // plus the read buffer and the test's own noise.
      EXPECT_LT(grown, (c.kind == Kind::linkToEndless ? 2 * reader.limit : 0) + (16u << 20)) << grown;
    }
  }
}

}  // namespace side_file_kinds_tests
}  // namespace ondrel
