// The files beside the playing tracks and the playlists handed over the control socket, end to end
// with the real Ondrel: side-car lyrics that are a FIFO or a link to an endless file, covers that
// are a huge sparse file or a link to /dev/zero, and playlists that are a FIFO, a link to
// /dev/zero or a link to an endless file. The player refuses or stops each at its limit with one
// log line, stays within its memory, and ends within 2 s of SIGTERM.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "OndrelControl/ControlClient.h"
#include "OndrelControl/ControlCoding.h"
#include "tests/OndrelApp/OndrelRunSupport.h"
#include "tests/OndrelControl/ControlTestSupport.h"

namespace ondrel {
namespace side_files_run_tests {

namespace fs = std::filesystem;
using testing::slurp;

// The peak resident memory of a running process, in bytes.
std::size_t peakResident(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class SideFilesRunTest : public testing::OndrelRunTest {
 protected:
  SideFilesRunTest() { extraEnvironment = {"ONDREL_CONTROL_SOCKET=" + socket}; }

  ControlResponse request(const std::string& json) const {
    return client.request(decodeJSON<ControlRequest>(json), 10);
  }

  testing::TempFolder short_;
  std::string socket = short_.path() + "/c.sock";
  ControlClient client{socket};
};

TEST_F(SideFilesRunTest, AwkwardSideFilesAndPlaylistsAreRefusedOrBoundedAndTheQuitIsPrompt) {
  ONDREL_REQUIRE_X(x);
  ONDREL_REQUIRE_SOUND_SERVER(server);
  const fs::path media = testing::makeTempFolder("run-side-files");
  fs::create_directories(media / "one");
  fs::create_directories(media / "two");
  testing::writeWav(media / "one" / "a.wav", testing::sine(440, 0.3, 30 * 44100, 44100, 2), 44100, 2);
  testing::writeWav(media / "two" / "b.wav", testing::sine(330, 0.3, 30 * 44100, 44100, 2), 44100, 2);
  // Track one: its lyrics a FIFO, its cover 1.5 GiB without a block on disk.
  ASSERT_EQ(::mkfifo((media / "one" / "a.lrc").c_str(), 0600), 0);
  std::ofstream(media / "one" / "cover.jpg").close();
  fs::resize_file(media / "one" / "cover.jpg", 1536ull << 20);
  // Track two: its lyrics endless (a regular file that reads on for gigabytes), its cover /dev/zero.
  fs::create_symlink("/proc/self/pagemap", media / "two" / "b.lrc");
  fs::create_symlink("/dev/zero", media / "two" / "cover.jpg");
  // Playlists: a FIFO, a link to /dev/zero, a link to the endless file.
  ASSERT_EQ(::mkfifo((media / "list.m3u").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", media / "zero.m3u");
  fs::create_symlink("/proc/self/pagemap", media / "endless.m3u");

  const pid_t pid = start({});
  ASSERT_NE(window("Ondrel"), 0u) << slurp(errors);
  ASSERT_TRUE(x.waitFor([&] { return fs::exists(socket); })) << slurp(errors);

  // Each add says what it could not use, at once, as for any unreadable playlist.
  for (const char* name : {"list.m3u", "zero.m3u", "endless.m3u"}) {
    const auto begun = std::chrono::steady_clock::now();
    const ControlResponse reply = request(R"({"action":"add","paths":[")" + (media / name).string() + R"("]})");
    EXPECT_FALSE(reply.ok) << name;
    EXPECT_EQ(reply.error.value_or(""), "No playable files found") << name;
    EXPECT_LT(testing::secondsSince(begun), 3.0) << name;
  }

  // Both tracks play in turn with the lyrics window open, so their lyrics and covers are read.
  const ControlResponse opened = request(R"({"action":"open","paths":[")" + (media / "one" / "a.wav").string() +
                                         R"(",")" + (media / "two" / "b.wav").string() + R"("]})");
  ASSERT_TRUE(opened.ok) << opened.error.value_or("");
  ASSERT_TRUE(statusBecomes("Playing")) << slurp(errors);
  ASSERT_EQ(x.run("xdotool windowactivate --sync " + std::to_string(window("Ondrel")) + " key alt+l"), 0);
  ASSERT_NE(window("Lyrics"), 0u) << slurp(errors);
  const std::string coverLimit = "larger than its limit of 33554432 bytes";
  ASSERT_TRUE(x.waitFor([&] { return slurp(errors).find(coverLimit) != std::string::npos; })) << slurp(errors);
  ASSERT_TRUE(request(R"({"action":"next"})").ok);
  const std::string lyricsLimit = "larger than its limit of 1048576 bytes";
  EXPECT_TRUE(x.waitFor([&] { return slurp(errors).find(lyricsLimit) != std::string::npos; })) << slurp(errors);
  EXPECT_EQ(playerctl("status"), "Playing");

  const std::string log = slurp(errors);
  EXPECT_EQ(count(log, "larger than its limit of 67108864 bytes"), 1u) << "the endless playlist, once";
  EXPECT_EQ(count(log, coverLimit), 1u) << "the huge cover, once";
  EXPECT_EQ(count(log, lyricsLimit), 1u) << "the endless lyrics, once";
  // The player's own few hundred megabytes and one 64 MiB playlist at most; a whole cover or an
  // endless read would take gigabytes.
  EXPECT_LT(peakResident(pid), 600ull << 20);

  ::kill(pid, SIGTERM);
  const int status = testing::waitFor(pid, 2);
  EXPECT_GE(status, 0) << "still running 2 s after SIGTERM";
  for (pid_t& p : running)
    if (p == pid && status >= 0) p = 0;
}

}  // namespace side_files_run_tests
}  // namespace ondrel
