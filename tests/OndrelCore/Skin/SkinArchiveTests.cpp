// Reading skin archives: names, the entry and total limits against crafted archives, checksums
// that are not verified, and the memory a hostile archive can make the loader take.
#include <gtest/gtest.h>

#include <QImage>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "OndrelCore/Skin/Skin.h"
#include "OndrelCore/Skin/SkinArchive.h"
#include "Platform/Foundation/Cancellation.h"
#include "SkinTestSupport.h"
#include "tests/support/ProcessCpuTime.h"

namespace ondrel {
namespace {

using skintest::testSkin;
constexpr std::size_t MiB = 1u << 20;

SkinArchive read(const std::string& name) { return SkinArchive(testSkin(name), Skin::wantedFiles()); }

std::vector<std::string> keys(const SkinArchive& archive) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : archive.files) names.push_back(name);
  return names;
}

TEST(SkinArchiveTest, WantedNamesAreMatchedWithoutCaseOrFolder) {
  // Folders and links (a link named posbar.bmp) are not files.
  SkinArchive archive = read("mixed-case.wsz");
  EXPECT_EQ(keys(archive), (std::vector<std::string>{"cbuttons.bmp", "main.bmp", "numbers.png",
                                                     "pledit.txt", "region.txt", "titlebar.bmp",
                                                     "viscolor.txt"}));
  EXPECT_EQ(archive.text("PlEdit.TXT"), "[Text]\r\nNormal=#112233\r\nFont=Verdana\r\n");
  EXPECT_EQ(archive.text("readme.txt"), std::nullopt);
  // The later of two entries with one name counts.
  SkinArchive duplicate = read("duplicate.wsz");
  EXPECT_EQ(duplicate.files.size(), 1u);
}

TEST(SkinArchiveTest, TextFilesDecodeAsUTF8ElseWindows1252ElseNone) {
  SkinArchive archive = read("texts.wsz");
  EXPECT_EQ(archive.text("pledit.txt"), "[Text]\r\nFont=Caf\u00E9 Sans\r\n");
  EXPECT_EQ(archive.text("viscolor.txt"), std::nullopt);  // bytes Windows-1252 leaves undefined
}

TEST(SkinArchiveTest, EntriesOverTheLimitAreSkippedWhateverTheyDeclare) {
  for (const char* name : {"entry-limits.zip", "stored-limits.zip"}) {
    SCOPED_TRACE(name);
    SkinArchive archive = read(name);
    ASSERT_TRUE(archive.files.contains("main.bmp"));
    EXPECT_EQ(archive.files.at("main.bmp").size(), 8 * MiB);  // exactly at the limit
    EXPECT_FALSE(archive.files.contains("titlebar.bmp"));      // declares 8 MiB + 1
  }
  SkinArchive deflated = read("entry-limits.zip");
  // Declares 1000 bytes, inflates to 9 MiB: stopped at the limit.
  EXPECT_FALSE(deflated.files.contains("cbuttons.bmp"));
  // Declares 1000 bytes, holds 2000: read whole, as no size or checksum is trusted.
  ASSERT_TRUE(deflated.files.contains("numbers.bmp"));
  EXPECT_EQ(deflated.files.at("numbers.bmp").size(), 2000u);
  // Wrong checksums, deflated and stored, do not matter.
  EXPECT_EQ(deflated.files.at("text.bmp"), "checksum does not match");
  EXPECT_EQ(read("stored-limits.zip").files.at("numbers.bmp"), "stored bytes");
  EXPECT_EQ(deflated.files.at("posbar.bmp").size(), 1000u);
}

TEST(SkinArchiveTest, KeptEntriesNeverExceedTheTotalBudget) {
  // Four entries of 8 MiB (one name twice, both counted) fill the 32 MiB; a one-byte entry after
  // them is skipped, an empty one is still kept.
  SkinArchive archive = read("total-budget.zip");
  EXPECT_EQ(keys(archive),
            (std::vector<std::string>{"cbuttons.bmp", "main.bmp", "text.bmp", "titlebar.bmp"}));
  EXPECT_TRUE(archive.files.at("text.bmp").empty());
}

TEST(SkinArchiveTest, FilesThatAreNoArchiveAreUnreadable) {
  for (const char* name : {"not-an-archive.wsz", "no-such-file.wsz"}) {
    SCOPED_TRACE(name);
    try {
      read(name);
      FAIL() << "no error";
    } catch (const SkinError& error) {
      EXPECT_EQ(error, SkinError(SkinError::unreadableArchive));
    }
  }
}

// The work of one archive is bounded whatever it declares: the file's size, the entries in its
// directory, the bytes inflated in all, the time, and a cancellation.
TEST(SkinArchiveTest, AnArchivesWorkIsBounded) {
  const auto fails = [](const URL& url, const SkinArchive::Budget& budget) -> std::string {
    const double start = ondrel::testing::processCpuSeconds();
    try {
      SkinArchive archive(url, Skin::wantedFiles(), budget);
      return "read";
    } catch (const SkinError& error) {
      // Unbounded, the bomb takes minutes; bounded, about 2 s of CPU here (fresh memory's page
      // faults are dear on this machine). Counted in CPU time, so that a busy machine's stretched
      // wall clock does not count against the reading.
      EXPECT_LT(ondrel::testing::processCpuSeconds() - start, 8.0) << url.path();
      return error.what();
    } catch (const CancellationError&) {
      return "cancelled";
    }
  };
  // 2,000 entries of deflated zeros declaring 1,000 bytes each: 16 GiB to inflate, stopped at 64 MiB.
  EXPECT_EQ(fails(testSkin("cpu-bomb.wsz"), {}), "tooCostly");
  EXPECT_EQ(fails(testSkin("many-entries.wsz"), {}), "tooCostly");
  EXPECT_EQ(fails(testSkin("mixed-case.wsz"), {.seconds = -1}), "tooSlow");
  EXPECT_EQ(fails(testSkin("mixed-case.wsz"), {.cancelled = [] { return true; }}), "cancelled");
  EXPECT_EQ(fails(testSkin("mixed-case.wsz"), {.cancelled = [] { return false; }}), "read");
  // Too large a file is refused before it is opened (a sparse file: nothing of it is read).
  const std::string large = ::testing::TempDir() + "/large-" + std::to_string(::getpid()) + ".wsz";
  std::filesystem::copy_file(testSkin("mixed-case.wsz").path(), large, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::resize_file(large, SkinArchive::fileLimit + 1);
  EXPECT_EQ(fails(URL::fileURL(large), {}), "tooLarge");
  std::filesystem::remove(large);
}

// The process's address space now, in bytes.
std::size_t addressSpace() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmSize:", 0) == 0) return std::stoul(line.substr(7)) * 1024;
  }
  return 0;
}

// Runs `work` in a child process whose address space may grow by at most `headroom` bytes; its
// exit status: 0 when the work finished, 2 when the limit did not hold, 3 when the work failed.
template <typename Work>
int underAddressLimit(std::size_t headroom, Work work) {
  pid_t child = fork();
  if (child == 0) {
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = addressSpace() + headroom;
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(4);
    try {
      // The limit must refuse more than the headroom, or the test would prove nothing.
      std::vector<char> tooMuch(headroom + 64 * MiB);
      asm volatile("" : : "r"(tooMuch.data()) : "memory");
      _exit(2);
    } catch (const std::bad_alloc&) {
    }
    try {
      work();
    } catch (...) {
      _exit(3);
    }
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

TEST(SkinArchiveTest, HostileArchivesStayWithinTheLimits) {
  // 96 MiB of room: the 32 MiB budget and one 8 MiB entry in flight fit, 512 MiB of inflated
  // zeros or a 100000 x 100000 picture do not.
  int status = underAddressLimit(96 * MiB, [] {
    SkinArchive bomb = read("bomb.zip");
    if (!bomb.files.empty()) _exit(5);
    SkinArchive budget = read("total-budget.zip");
    if (budget.files.size() != 4) _exit(6);
    Skin skin = Skin::load(testSkin("huge-declared.wsz"));
    if (skin.provides(SkinSheet::main) || skin.provides(SkinSheet::titlebar) ||
        !skin.provides(SkinSheet::text)) {
      _exit(7);
    }
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace ondrel
