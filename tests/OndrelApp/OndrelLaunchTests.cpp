// The built program end to end: the real Ondrel under Xvfb + openbox, sound into a private
// PulseAudio server, a private session bus (Now Playing, asked with playerctl), its own HOME and
// XDG folders. Each test case walks its launches and relaunches in one environment; every process
// is stopped by its pid.
#include "OndrelTestPaths.h"
#include "tests/OndrelApp/OndrelRunSupport.h"

namespace ondrel {
namespace {

using testing::kOndrel;
using testing::OndrelRunTest;
using testing::slurp;
using testing::waitFor;

TEST_F(OndrelRunTest, FirstLaunchStacksTheWindowsAndARelaunchBringsBackRowsPlacesAndPosition) {
  ONDREL_REQUIRE_X(x);
  ONDREL_REQUIRE_SOUND_SERVER(server);
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";

  // First launch: the main window centred, the equalizer docked below it, the playlist below that;
  // nothing plays.
  pid_t pid = start({});
  const Stack first = stack();
  ASSERT_TRUE(first.main.viewable && first.equalizer.viewable && first.playlist.viewable)
      << slurp(errors);
  EXPECT_NEAR(first.main.x, (1600 - 275) / 2.0, 1);
  EXPECT_NEAR(first.main.y, (1200 - 116) / 3.0, 1);
  EXPECT_EQ(first.main.width, 275);
  EXPECT_EQ(first.equalizer.x, first.main.x);
  EXPECT_EQ(first.equalizer.y, first.main.y + 116);
  EXPECT_EQ(first.playlist.x, first.main.x);
  EXPECT_EQ(first.playlist.y, first.main.y + 232);
  server.startRecording();
  ASSERT_TRUE(server.recordFor(22050));
  EXPECT_LT(testing::rmsDb(server.stopRecording(), 2, 0), -60) << "nothing plays at launch";
  EXPECT_TRUE(statusBecomes("Stopped")) << "playerctl: " << playerctl("status");
  // FFmpeg's libraries wait for the first file: none was opened, so none is loaded.
  // Nor is a GL driver: GL waits for the first visualizer view.
  const std::string maps = slurp("/proc/" + std::to_string(pid) + "/maps");
  EXPECT_EQ(maps.find("libavformat"), std::string::npos);
  for (const char* driver : {"libGLX_mesa", "_dri.so", "libLLVM"}) EXPECT_EQ(maps.find(driver), std::string::npos) << driver;
  // Nor the Secret Service's library: the phone remote, its only user, is off.
  EXPECT_EQ(maps.find("libsecret"), std::string::npos);
  EXPECT_EQ(end(pid, SIGTERM), 0);
  EXPECT_EQ(slurp(support() / "playlist.m3u8"), "#EXTM3U\n");

  // Two 40 s files: a WAV whose name holds a line break and a FLAC whose title does.
  const auto media = testing::makeTempFolder("run-media");
  testing::writeWav(media / "a\nb.wav", testing::sine(440, 0.3, 40 * 44100, 44100, 2), 44100, 2);
  testing::writeWav(media / "b.wav", testing::sine(330, 0.3, 40 * 44100, 44100, 2), 44100, 2);
  ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -i '" + (media / "b.wav").string() +
                         "' -metadata title=\"$(printf 'Two\\nLines')\" '" + (media / "b.flac").string() + "'")
                            .c_str()),
            0);

  // Launched with the files: they play; the next row, 30 s into it, shuffle on, the stack dragged.
  server.startRecording();
  pid = start({(media / "a\nb.wav").string(), (media / "b.flac").string()});
  const unsigned long main = window("Ondrel");
  ASSERT_NE(main, 0u) << slurp(errors);
  EXPECT_TRUE(server.hearsAbove(-30)) << "the files play";
  server.stopRecording();
  EXPECT_NE(slurp("/proc/" + std::to_string(pid) + "/maps").find("libavformat"), std::string::npos);
  const std::string id = std::to_string(main);
  ASSERT_EQ(x.run("xdotool windowactivate --sync " + id + " key b"), 0);
  // The next file loads in a moment; each Right then skips 5 s into it; c pauses there.
  ASSERT_EQ(x.run("xdotool key --delay 150 Right Right Right Right Right Right c"), 0);
  testing::XWindowGeometry at = x.geometry(main);
  x.run("xdotool mousemove " + std::to_string(at.x + 180) + " " + std::to_string(at.y + 95) + " click 1");
  x.run("xdotool mousemove " + std::to_string(at.x + 100) + " " + std::to_string(at.y + 6) + " mousedown 1");
  for (int step = 1; step <= 5; ++step)
    x.run("xdotool mousemove " + std::to_string(at.x + 100 - 20 * step) + " " + std::to_string(at.y + 6 + 10 * step));
  x.run("xdotool mouseup 1");
  ASSERT_TRUE(x.waitFor([&] { return x.geometry(main).x == at.x - 100 && x.geometry(main).y == at.y + 50; }));
  const Stack moved = stack();
  EXPECT_EQ(moved.equalizer.y, moved.main.y + 116) << "the docked windows came along";
  EXPECT_EQ(end(pid, SIGTERM), 0);
  nlohmann::json saved = preferences();
  ASSERT_FALSE(saved.is_discarded());
  EXPECT_EQ(saved.value("lastIndex", -1), 1);
  EXPECT_NEAR(saved.value("lastPosition", 0.0), 30, 3);
  EXPECT_EQ(saved.value("shuffle", false), true);
  const std::string list = slurp(support() / "playlist.m3u8");
  EXPECT_NE(list.find("a%0Ab.wav"), std::string::npos) << list;
  EXPECT_NE(list.find("Two Lines"), std::string::npos) << list;

  // Relaunch: same places, same rows, the second row current at 30 s and not playing.
  pid = start({});
  const Stack again = stack();
  EXPECT_EQ(again.main.x, moved.main.x);
  EXPECT_EQ(again.main.y, moved.main.y);
  EXPECT_EQ(again.equalizer.y, moved.equalizer.y);
  EXPECT_EQ(again.playlist.y, moved.playlist.y);
  const double position = saved.value("lastPosition", 0.0);
  EXPECT_EQ(end(pid, SIGHUP), 0);
  saved = preferences();
  EXPECT_EQ(saved.value("lastIndex", -1), 1);
  EXPECT_NEAR(saved.value("lastPosition", 0.0), position, 0.05) << "restored there, not playing";
  EXPECT_EQ(saved.value("shuffle", false), true);
  EXPECT_EQ(slurp(support() / "playlist.m3u8"), list) << "the same rows, the line breaks kept out";
}

TEST_F(OndrelRunTest, ASecondStartHandsItsFilesToTheRunningPlayerOverTheControlSocket) {
  ONDREL_REQUIRE_X(x);
  ONDREL_REQUIRE_SOUND_SERVER(server);
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  const auto media = testing::makeTempFolder("run-second");
  testing::writeWav(media / "a.wav", testing::sine(440, 0.3, 20 * 44100, 44100, 2), 44100, 2);
  testing::writeWav(media / "b\xff.wav", testing::sine(330, 0.3, 20 * 44100, 44100, 2), 44100, 2);
  std::ofstream(media / "notes.txt") << "not sound";

  pid_t first = start({});
  ASSERT_NE(window("Ondrel"), 0u) << slurp(errors);
  const std::filesystem::path socket = support() / "Control" / "control.sock";
  ASSERT_TRUE(x.waitFor([&] { return std::filesystem::exists(socket); })) << slurp(errors);

  // The files, one of them named with a byte that is not UTF-8, go to the running player, which
  // plays them; the second start opens no window and ends at once.
  server.startRecording();
  pid_t second = start({(media / "a.wav").string(), (media / "b\xff.wav").string()});
  EXPECT_EQ(waitFor(second, 5), 0) << slurp(errors);
  EXPECT_TRUE(server.hearsAbove(-30)) << "the running player plays them";
  server.stopRecording();

  // Now Playing names the first file and its length; a pause through it silences the player.
  EXPECT_TRUE(statusBecomes("Playing")) << "playerctl: " << playerctl("status");
  const std::string metadata = "metadata --format '{{xesam:title}}|{{mpris:length}}'";
  EXPECT_TRUE(x.waitFor([&] { return playerctl(metadata) == "a|20000000"; })) << "playerctl: " << playerctl(metadata);
  ASSERT_EQ(x.run("DBUS_SESSION_BUS_ADDRESS='" + bus.address() + "' playerctl -p ondrel pause"), 0);
  EXPECT_TRUE(statusBecomes("Paused")) << "playerctl: " << playerctl("status");
  server.startRecording();
  ASSERT_TRUE(server.recordFor(22050));
  EXPECT_LT(testing::rmsDb(server.stopRecording(), 2, 0), -60) << "paused";

  // Only a text file: nothing to open, a message and status 1.
  second = start({(media / "notes.txt").string()});
  EXPECT_EQ(waitFor(second, 5), 1);
  EXPECT_FALSE(slurp(errors).empty());

  // SIGTERM: exit 0, the socket file gone, both rows saved.
  EXPECT_EQ(end(first, SIGTERM), 0);
  EXPECT_FALSE(std::filesystem::exists(socket));
  const std::string list = slurp(support() / "playlist.m3u8");
  EXPECT_NE(list.find("a.wav"), std::string::npos) << list;
  EXPECT_NE(list.find("b%FF.wav"), std::string::npos) << list;
}

TEST_F(OndrelRunTest, DamagedStateGivesTheFirstLaunchLayoutAndAMissingSkinStopsTheLaunch) {
  ONDREL_REQUIRE_X(x);
  ONDREL_REQUIRE_SOUND_SERVER(server);
  // A damaged preferences file is moved aside; so is a folder where the playlist file goes (an
  // empty playlist, and the folder kept).
  std::filesystem::create_directories(root / "config" / "Ondrel");
  std::ofstream(root / "config" / "Ondrel" / "preferences.json") << "{ not json";
  std::filesystem::create_directories(support() / "playlist.m3u8");
  pid_t pid = start({});
  const Stack first = stack();
  ASSERT_TRUE(first.main.viewable && first.equalizer.viewable && first.playlist.viewable) << slurp(errors);
  EXPECT_EQ(first.equalizer.y, first.main.y + 116);
  EXPECT_EQ(first.playlist.y, first.main.y + 232);
  bool movedAside = false;
  for (const auto& entry : std::filesystem::directory_iterator(root / "config" / "Ondrel"))
    movedAside |= entry.path().filename().string().rfind("preferences.json.damaged-", 0) == 0;
  EXPECT_TRUE(movedAside);
  EXPECT_EQ(end(pid, SIGINT), 0);
  bool folderKept = false;
  for (const auto& entry : std::filesystem::directory_iterator(support()))
    folderKept |= entry.path().filename().string().starts_with("playlist.m3u8.damaged-") && entry.is_directory();
  EXPECT_TRUE(folderKept);
  EXPECT_TRUE(std::filesystem::is_regular_file(support() / "playlist.m3u8"));

  // Without its shipped skins the program says so and ends before any window shows.
  const auto bare = testing::makeTempFolder("run-bare") / "bin";
  std::filesystem::create_directories(bare);
  std::filesystem::copy_file(kOndrel, bare / "Ondrel");
  pid = start({}, (bare / "Ondrel").string());
  EXPECT_EQ(waitFor(pid, 20), 1);
  EXPECT_NE(slurp(errors).find("Default skin missing"), std::string::npos) << slurp(errors);
}

TEST_F(OndrelRunTest, HiddenSideWindowsStayHiddenAndShownOnesJoinTheMainWindowsDesktop) {
  ONDREL_REQUIRE_X(x);
  ONDREL_REQUIRE_SOUND_SERVER(server);
  std::filesystem::create_directories(root / "config" / "Ondrel");
  std::ofstream(root / "config" / "Ondrel" / "preferences.json")
      << R"({"playlistVisible": false, "equalizerVisible": false})";
  pid_t pid = start({});
  const unsigned long main = window("Ondrel");
  ASSERT_NE(main, 0u) << slurp(errors);
  EXPECT_EQ(window("Ondrel Playlist", 1), 0u);
  EXPECT_EQ(window("Ondrel Equalizer", 1), 0u);

  // Shown with its key, sent to desktop 1: it stays there while desktop 1 is active, and comes
  // back to the main window when desktop 0 is active again.
  ASSERT_EQ(x.run("xdotool windowactivate --sync " + std::to_string(main) + " key alt+e"), 0);
  const unsigned long playlist = window("Ondrel Playlist");
  ASSERT_NE(playlist, 0u);
  ASSERT_EQ(x.run("wmctrl -i -r " + std::to_string(playlist) + " -t 1"), 0);
  ASSERT_TRUE(x.waitFor([&] { return x.desktop(playlist) == 1; }));
  ASSERT_EQ(x.run("wmctrl -s 1"), 0);
  ASSERT_TRUE(x.waitFor([&] { return x.currentDesktop() == 1; }));
  EXPECT_EQ(x.desktop(playlist), 1);
  ASSERT_EQ(x.run("wmctrl -s 0"), 0);
  EXPECT_TRUE(x.waitFor([&] { return x.desktop(playlist) == 0; }));
  EXPECT_EQ(x.desktop(main), 0);
  EXPECT_EQ(end(pid, SIGTERM), 0);
  EXPECT_EQ(preferences().value("playlistVisible", false), true);
}

TEST_F(OndrelRunTest, AnInstalledProgramFindsItsDefaultSkinAndPlaysWithoutAUsableControlSocket) {
  ONDREL_REQUIRE_X(x);
  ONDREL_REQUIRE_SOUND_SERVER(server);
  const auto prefix = testing::makeTempFolder("run-prefix");
  ASSERT_EQ(std::system(("cmake --install '" ONDREL_BINARY_DIR "' --prefix '" + prefix.string() + "' > /dev/null").c_str()), 0);
  // A dedicated install tree would be offered the move into an applications folder: declined.
  std::filesystem::create_directories(root / "config" / "Ondrel");
  std::ofstream(root / "config" / "Ondrel" / "preferences.json") << R"({"declinedMoveToApplications": true})";
  // The control socket would go below a plain file: no player answers there, and none can serve
  // there. The start with a file then is a first start; the server's failure is logged and the
  // player shows its windows and plays.
  std::ofstream(root / "plain") << "a file, not a folder";
  extraEnvironment = {"ONDREL_CONTROL_SOCKET=" + (root / "plain" / "control.sock").string()};
  const auto media = testing::makeTempFolder("run-installed");
  testing::writeWav(media / "a.wav", testing::sine(440, 0.3, 20 * 44100, 44100, 2), 44100, 2);
  server.startRecording();
  pid_t pid = start({(media / "a.wav").string()}, (prefix / "bin" / "Ondrel").string());
  EXPECT_NE(window("Ondrel"), 0u) << slurp(errors);
  EXPECT_NE(window("Ondrel Playlist"), 0u);
  EXPECT_TRUE(server.hearsAbove(-30)) << "the file plays";
  server.stopRecording();
  EXPECT_NE(slurp(errors).find("Control API unavailable: "), std::string::npos) << slurp(errors);
  EXPECT_EQ(end(pid, SIGTERM), 0);
  EXPECT_TRUE(std::filesystem::is_regular_file(root / "plain"));
}

}  // namespace
}  // namespace ondrel
