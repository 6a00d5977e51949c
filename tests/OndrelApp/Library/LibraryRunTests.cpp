// The library window end to end: the real Ondrel under Xvfb + openbox with its sound recorded from
// a private PulseAudio null sink, a private session bus with a stand-in file manager, and its own
// HOME and XDG folders. A folder of tones made by sox and tagged by ffmpeg is chosen in the folder
// panel, searched, played from the field and from an album row; the left-out link shows the panel
// whose reveal reaches the file manager; after SIGTERM the window and the stored catalogue return.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QImage>

#include <cmath>
#include <set>

#include "OndrelControl/ControlClient.h"
#include "OndrelControl/ControlCoding.h"
#include "Platform/Desktop/DBus/FileManager.h"
#include "Platform/Foundation/URL.h"
#include "tests/OndrelApp/OndrelRunSupport.h"
#include "tests/OndrelControl/ControlTestSupport.h"
#include "tests/support/FixtureCache.h"
#include "tests/support/StandInFileManager.h"

namespace ondrel {
namespace library_run_tests {

namespace fs = std::filesystem;
using testing::slurp;

class LibraryRunTest : public testing::OndrelRunTest {
 protected:
  LibraryRunTest() { extraEnvironment = {"ONDREL_CONTROL_SOCKET=" + socket}; }

  // The library's status over the control socket; state "" when there is no answer.
  ControlLibraryStatus library() const {
    const ControlResponse reply = client.request(decodeJSON<ControlRequest>(R"({"action":"library"})"), 10);
    return reply.ok && reply.library ? reply.library->status : ControlLibraryStatus{};
  }
  // The "Artist - Title" rows of the playlist page.
  std::vector<std::string> playlistRows() const {
    std::vector<std::string> rows;
    const ControlResponse reply = client.request(decodeJSON<ControlRequest>(R"({"action":"playlist","limit":100})"), 10);
    if (!reply.ok || !reply.playlist) return rows;
    for (const auto& item : reply.playlist->items) rows.push_back(item.title);
    return rows;
  }
  // A 4-s tone tagged with the given metadata (none: untagged), made by sox and ffmpeg once per
  // build tree.
  static bool tone(const fs::path& file, int frequency, const std::vector<std::pair<std::string, std::string>>& tags) {
    fs::create_directories(file.parent_path());
    std::string command = "wav=$(mktemp --suffix=.wav) && sox -n -r 44100 -c 2 \"$wav\" synth 4 sine " +
                          std::to_string(frequency) + " vol 0.3 && ffmpeg -loglevel error -y -i \"$wav\" -map_metadata -1";
    for (const auto& [key, value] : tags) command += " -metadata " + key + "='" + value + "'";
    command += " '{out}'; made=$?; rm -f \"$wav\"; exit $made";
    return fixtures::makeOnce(command, file);
  }
  // A click at a point of the library frame's content (the frame's border is 11 left, 20 top).
  void click(const testing::XWindowGeometry& frame, int left, int top, int count = 1) {
    clickAt(frame.x + 11 + left, frame.y + 20 + top, count);
  }

  testing::TempFolder short_;
  std::string socket = short_.path() + "/c.sock";
  ControlClient client{socket};
};

TEST_F(LibraryRunTest, ChooseAFolderBrowseSearchAndPlayFromTheLibraryWindow) {
  ONDREL_REQUIRE_X(x);
  ONDREL_REQUIRE_SOUND_SERVER(server);
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  x.application();
  QDBusConnection services = QDBusConnection::connectToBus(bus.qAddress(), "file-manager");
  ASSERT_TRUE(services.registerService(fileManagerService));
  testing::StandInFileManager manager(services);
  ASSERT_TRUE(services.registerVirtualObject(fileManagerPath, &manager));

  const fs::path music = root / "Music";
  ASSERT_TRUE(tone(music / "Alpha/Aurora/a1.flac", 330, {{"artist", "Alpha"}, {"album", "Aurora"}, {"title", "Morning"}}));
  ASSERT_TRUE(tone(music / "Alpha/Aurora/a2.flac", 350, {{"artist", "Alpha"}, {"album", "Aurora"}, {"title", "Noon"}}));
  ASSERT_TRUE(tone(music / "Beta/Bright/b1.flac", 440, {{"artist", "Beta"}, {"album", "Bright"}, {"title", "Spark"}}));
  ASSERT_TRUE(tone(music / "Beta/Bright/b2.flac", 460, {{"artist", "Beta"}, {"album", "Bright"}, {"title", "Flame"}}));
  ASSERT_TRUE(tone(music / "Beta/Cosmos/c\xFF.flac", 520, {{"artist", "Beta"}, {"album", "Cosmos"}, {"title", "Nebula"}}));
  ASSERT_TRUE(tone(music / "loose/untagged.flac", 600, {}));
  server.startRecording();

  pid_t pid = start({});
  const unsigned long main = window("Ondrel");
  ASSERT_NE(main, 0u) << slurp(errors);
  ASSERT_TRUE(x.waitFor([&] { return fs::exists(socket); })) << slurp(errors);

  // 1. Ctrl+L: "Library", 475 x 406, right of the main window and top-aligned with it.
  ASSERT_EQ(x.run("xdotool windowactivate --sync " + std::to_string(main) + " key ctrl+l"), 0);
  const unsigned long libraryWindow = window("Library");
  ASSERT_NE(libraryWindow, 0u) << slurp(errors);
  testing::XWindowGeometry frame = x.geometry(libraryWindow);
  const testing::XWindowGeometry mainFrame = x.geometry(main);
  EXPECT_EQ(frame.width, 475);
  EXPECT_EQ(frame.height, 406);
  EXPECT_EQ(frame.x, mainFrame.x + mainFrame.width);
  EXPECT_EQ(frame.y, mainFrame.y);
  EXPECT_EQ(library().state, "no-folder");
  x.screenshot().save(QString::fromStdString((root / "library-1-empty.png").string()));

  // 2. The status link opens the folder panel; the folder's path and Return choose it.
  const int contentHeight = 406 - 34;
  click(frame, 300, contentHeight - 7);
  unsigned long panel = 0;
  ASSERT_TRUE(x.waitFor([&] {
    const std::string ids = x.output("xdotool search --onlyvisible --name '^Find Directory$'");
    panel = ids.empty() ? 0 : std::stoul(ids);
    return panel != 0;
  })) << slurp(errors);
  ASSERT_EQ(x.run("xdotool windowactivate --sync " + std::to_string(panel) + " type --delay 20 '" + music.string() + "'"), 0);
  // Return accepts (a second one when the first only took the path's completion).
  ASSERT_EQ(x.run("xdotool key Return"), 0);
  if (!x.waitFor([&] { return !x.geometry(panel).viewable; }, 3)) {
    ASSERT_EQ(x.run("xdotool key Return"), 0);
  }
  EXPECT_TRUE(x.waitFor([&] { return !x.geometry(panel).viewable; })) << "the panel closes";
  ControlLibraryStatus status;
  ASSERT_TRUE(x.waitFor([&] {
    status = library();
    return status.state == "ready" && status.tracks == 5;
  }, 30)) << status.state << " " << status.tracks << slurp(errors);
  EXPECT_EQ(status.leftOut, 1);
  EXPECT_EQ(status.albums, 3);
  EXPECT_EQ(status.artists, 2);
  QApplication::processEvents();
  x.screenshot().save(QString::fromStdString((root / "library-2-ready.png").string()));

  // 3. "beta" and Return in the field play exactly Beta's tracks, and the monitor sounds.
  click(frame, 150, 6);
  ASSERT_EQ(x.run("xdotool type --delay 30 beta"), 0);
  ASSERT_EQ(x.run("xdotool key Return"), 0);
  std::vector<std::string> rows;
  ASSERT_TRUE(x.waitFor([&] { return (rows = playlistRows()).size() == 3; })) << rows.size();
  EXPECT_EQ(std::set<std::string>(rows.begin(), rows.end()),
            (std::set<std::string>{"Beta - Spark", "Beta - Flame", "Beta - Nebula"}));
  ASSERT_TRUE(statusBecomes("Playing")) << slurp(errors);
  ASSERT_TRUE(server.recordFor(44100));
  x.screenshot().save(QString::fromStdString((root / "library-3-search.png").string()));

  // 4. A double click on the album row "Cosmos" (the only one "nebula" leaves) plays its track,
  // whose file name holds byte 0xFF.
  ASSERT_EQ(x.run("xdotool key Escape"), 0);
  ASSERT_EQ(x.run("xdotool type --delay 30 nebula"), 0);
  const int albumsX = (456 - 2) / 2 + 2;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  click(frame, albumsX + 40, 15 + 13 + 13 + 6, 2);
  ASSERT_TRUE(x.waitFor([&] { return playlistRows() == std::vector<std::string>{"Beta - Nebula"}; }))
      << playlistRows().size();
  ASSERT_TRUE(statusBecomes("Playing"));
  EXPECT_TRUE(x.waitFor([&] { return playerctl("metadata title").find("Nebula") != std::string::npos; }))
      << playerctl("metadata title");
  const std::size_t before = server.recordedFrames();
  ASSERT_TRUE(server.recordFor(44100));
  const std::vector<float> sound = server.stopRecording();
  double peak = 0;
  for (std::size_t i = before * 2; i < sound.size(); ++i) peak = std::max(peak, double(std::fabs(sound[i])));
  EXPECT_GT(peak, 0.05) << "the monitor sounds";

  // 5. The "left out" link shows the panel; its row revealed reaches the file manager.
  click(frame, 300, contentHeight - 7);
  const unsigned long leftOut = window("Left Out of the Library");
  ASSERT_NE(leftOut, 0u) << slurp(errors);
  // Its one row chosen (Ctrl+A in the list), then "Show in File Manager" at the bottom right.
  ASSERT_EQ(x.run("xdotool windowactivate --sync " + std::to_string(leftOut) + " key ctrl+a"), 0);
  const testing::XWindowGeometry panelFrame = x.geometry(leftOut);
  ASSERT_EQ(clickAt(panelFrame.x + panelFrame.width - 12 - 30, panelFrame.y + panelFrame.height - 12 - 8), 0);
  ASSERT_TRUE(x.waitFor([&] { return !manager.shownURIs().empty(); })) << slurp(errors);
  EXPECT_EQ(manager.shownURIs().front(),
            std::vector<std::string>{URL::fileURL((music / "loose/untagged.flac").string()).absoluteString()});
  x.screenshot().save(QString::fromStdString((root / "library-4-left-out.png").string()));

  // 6. The control socket's library answers with the counts (checked above); 7. after SIGTERM the
  // window comes back where it was, with the stored catalogue before the first scan.
  frame = x.geometry(libraryWindow);
  EXPECT_EQ(end(pid, SIGTERM), 0) << slurp(errors);
  pid = start({});
  const unsigned long again = window("Library");
  ASSERT_NE(again, 0u) << slurp(errors);
  EXPECT_EQ(x.geometry(again).x, frame.x);
  EXPECT_EQ(x.geometry(again).y, frame.y);
  ASSERT_TRUE(x.waitFor([&] { return fs::exists(socket); })) << slurp(errors);
  ASSERT_TRUE(x.waitFor([&] { return (status = library()).tracks == 5; }, 8)) << status.state;
  EXPECT_EQ(status.state, "ready") << "the stored catalogue, before the first scan";
  EXPECT_EQ(end(pid, SIGTERM), 0);
}

}  // namespace library_run_tests
}  // namespace ondrel
