// The library window with the real radio plugin, end to end: the real Ondrel under Xvfb + openbox
// with its sound recorded from a private PulseAudio null sink, a private session bus, its own HOME
// and XDG folders, and the built ondrel_radio found in the build tree's plugin folder. A local
// directory server lists two stations that a real icecast2 serves (a 440 Hz MP3 mount fed by
// ffmpeg); its address reaches the plugin through the player's environment. The source menu starts
// the plugin, a double click plays a station (and pauses the local file that played: its tone
// leaves the sink), Return searches, Add says that the radio has no queue, and "Library" brings
// the library back. What each step shows is read off the screen (which rows of the tracks pane
// hold text, the menu's window, the status line); screenshots of each step are kept in the test's
// folder.
#include <gtest/gtest.h>

#include <QByteArray>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

// The radio tests' harness names the plugin program; here the player starts it itself, from the
// build tree's plugin folder.
#ifndef ONDREL_RADIO_PROGRAM
#define ONDREL_RADIO_PROGRAM ONDREL_BINARY_DIR "/lib/ondrel/Plugins/radio/ondrel_radio"
#endif
#include "OndrelControl/ControlClient.h"
#include "OndrelTestPaths.h"
#include "ondrel_radio/Icecast.h"
#include "tests/OndrelApp/Library/LibraryScreen.h"
#include "tests/OndrelApp/OndrelRunSupport.h"

namespace ondrel {
namespace library_radio_run_tests {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::slurp;

// The level in dBFS of the sine at `hz` in the left channel of `frames` stereo frames (Goertzel).
double toneDb(const float* stereo, std::size_t frames, double hz, int rate = 44100) {
  const double w = 2 * M_PI * hz / rate, coeff = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    const double s0 = stereo[2 * i] + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double power = std::max(0.0, s1 * s1 + s2 * s2 - coeff * s1 * s2);
  return 20 * std::log10(std::max(1e-12, 2 * std::sqrt(power) / double(frames)));
}

class LibraryRadioRunTest : public testing::OndrelRunTest {
 protected:
  // A click at a point of the library frame's content (the frame's border is 11 left, 20 top).
  void click(const testing::XWindowGeometry& frame, int left, int top, int count = 1) {
    clickAt(frame.x + 11 + left, frame.y + 20 + top, count);
  }
  void shot(const std::string& name) {
    x.screenshot().save(QString::fromStdString((root / ("radio-" + name + ".png")).string()));
  }
  // Whether a menu shows over the library window `frame`: a shown window of the player's whose top
  // left corner lies inside the frame, other than the frame itself. (A count of the player's
  // windows would also see its track card, which comes and goes on a timer of its own.)
  bool menuShown(const testing::XWindowGeometry& frame, unsigned long library) const {
    std::istringstream ids(x.output("xdotool search --onlyvisible --class '^Ondrel$'"));
    for (unsigned long id; ids >> id;) {
      if (id == library) continue;
      const testing::XWindowGeometry g = x.geometry(id);
      if (g.viewable && g.x >= frame.x && g.x < frame.x + frame.width && g.y >= frame.y && g.y < frame.y + frame.height)
        return true;
    }
    return false;
  }
  // Which of the first three rows of the tracks pane hold text.
  std::vector<bool> trackRows(const testing::XWindowGeometry& frame, int tracksTop) const {
    return testing::listedTrackRows(x, QPoint(frame.x + 11, frame.y + 20), tracksTop);
  }
  // The titles of the playlist's rows, over the control socket.
  std::vector<std::string> playlistRows() const {
    ControlRequest page(ControlAction::playlist);
    page.limit = 100;
    const ControlResponse reply = ControlClient((support() / "Control" / "control.sock").string()).request(page, 10);
    std::vector<std::string> rows;
    if (reply.ok && reply.playlist)
      for (const auto& item : reply.playlist->items) rows.push_back(item.title);
    return rows;
  }
  // The directory requests so far, one path and query per line.
  std::string requests() const { return slurp(folder / "requests.log"); }

  fs::path folder = radio::test::tempFolder("library-radio");
};

TEST_F(LibraryRadioRunTest, BrowsePlaySearchAndLeaveTheRadioInTheLibraryWindow) {
  ONDREL_REQUIRE_X(x);
  ONDREL_REQUIRE_SOUND_SERVER(server);
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  x.application();

  const fs::path mp3 = radio::test::makeTone(folder, "tone.mp3", 10, 44100, 2,
                                             "-c:a libmp3lame -b:a 128k -id3v2_version 0 -write_xing 0", 4);
  ASSERT_FALSE(mp3.empty());
  radio::test::Icecast icecast(folder);
  ASSERT_TRUE(icecast.start({{"/one", mp3.string(), "audio/mpeg", "mp3"}, {"/two", mp3.string(), "audio/mpeg", "mp3"}}))
      << "icecast2 did not start with its sources";
  const json one{{"stationuuid", "00000000-0000-4000-8000-000000000001"}, {"name", "One"}, {"url_resolved", icecast.url("/one")},
                 {"codec", "MP3"}, {"bitrate", 128}, {"country", "Testland"}, {"tags", "jazz"}};
  const json two{{"stationuuid", "00000000-0000-4000-8000-000000000002"}, {"name", "Two"}, {"url_resolved", icecast.url("/two")},
                 {"codec", "MP3"}, {"bitrate", 128}, {"country", "Otherland"}, {"tags", "rock"}};
  radio::test::writeFile(
      folder / "routes.json",
      json{{"stations/search?hidebroken=true&limit=300&order=clickcount&reverse=true", {{"body", json::array({one, two})}}},
           {"stations/search?hidebroken=true&limit=300&name=One&order=clickcount&reverse=true", {{"body", json::array({one})}}}}
          .dump());
  radio::test::Server directory("directory.py", {(folder / "routes.json").string(), (folder / "requests.log").string()});
  ASSERT_NE(directory.port(), 0);
  extraEnvironment = {"ONDREL_RADIO_DIRECTORY=" + directory.url("/json/")};
  // Full volume and the equalizer off, so that the monitor carries the stream's own level.
  fs::create_directories(root / "config" / "Ondrel");
  const std::string equalizerOff = R"({"bands":[0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0],"preamp":0.0,"isEnabled":false,"isAuto":false})";
  std::ofstream(root / "config" / "Ondrel" / "preferences.json")
      << json{{"volume", 1.0}, {"equalizer", {{"$data", QByteArray::fromStdString(equalizerOff).toBase64().toStdString()}}}}.dump();

  pid_t pid = start({});
  const unsigned long main = window("Ondrel");
  ASSERT_NE(main, 0u) << slurp(errors);

  // A local file plays first: a 1 kHz tone, heard on the sink.
  testing::writeWav(folder / "local.wav", testing::sine(1000, 0.25, 120 * 44100, 44100, 2), 44100, 2);
  const pid_t opener = start({(folder / "local.wav").string()});
  EXPECT_EQ(testing::waitFor(opener, 10), 0) << slurp(errors);
  ASSERT_TRUE(statusBecomes("Playing")) << slurp(errors);
  server.startRecording();
  ASSERT_TRUE(server.recordFor(44100));
  const std::vector<float> local = server.stopRecording();
  ASSERT_GE(local.size(), 2u * 44100);
  EXPECT_EQ(radio::test::dominantHz(local.data(), local.size() / 2), 1000);

  // 1. Ctrl+L shows the library; the label opens the source menu: "Library" (checked), "Radio".
  ASSERT_EQ(x.run("xdotool windowactivate --sync " + std::to_string(main) + " key ctrl+l"), 0);
  const unsigned long libraryWindow = window("Library");
  ASSERT_NE(libraryWindow, 0u) << slurp(errors);
  const testing::XWindowGeometry frame = x.geometry(libraryWindow);
  const int contentHeight = frame.height - 34;
  const int tracksTop = int(std::floor((contentHeight - 30) * 0.4)) + 17;
  using Rows = std::vector<bool>;
  std::vector<bool> rows;
  EXPECT_TRUE(x.waitFor([&] { return (rows = trackRows(frame, tracksTop)) == Rows{false, false, false}; }))
      << "the library without a folder lists no tracks";
  shot("1-library");
  click(frame, 10, 6);
  ASSERT_TRUE(x.waitFor([&] { return menuShown(frame, libraryWindow); })) << "the source menu opens";
  shot("1-menu");

  // 2. "Radio" (the second item) starts the plugin, which asks the directory for its popular list;
  // the tracks pane lists its two stations.
  ASSERT_EQ(x.run("xdotool key --delay 100 Down Down Return"), 0);
  EXPECT_TRUE(x.waitFor([&] { return !menuShown(frame, libraryWindow); })) << "the menu closes";
  ASSERT_TRUE(x.waitFor([&] {
    return requests().find("stations/search?hidebroken=true&limit=300&order=clickcount&reverse=true") != std::string::npos;
  }, 20)) << requests() << slurp(errors);
  EXPECT_TRUE(x.waitFor([&] { return (rows = trackRows(frame, tracksTop)) == Rows{true, true, false}; }))
      << rows[0] << rows[1] << rows[2];
  shot("2-popular");

  // 3. A double click on the first station plays it: 440 Hz at the stream's level, named by MPRIS.
  server.startRecording();
  click(frame, 100, tracksTop + 13 + 6, 2);
  ASSERT_TRUE(statusBecomes("Playing")) << slurp(errors);
  EXPECT_TRUE(x.waitFor([&] { return playerctl("metadata title").find("One") != std::string::npos; }))
      << playerctl("metadata title");
  // Past the stream's start, two seconds of sound.
  ASSERT_TRUE(server.recordFor(2 * 44100));
  const std::size_t from = server.recordedFrames();
  ASSERT_TRUE(server.recordFor(2 * 44100));
  const std::vector<float> sound = server.stopRecording();
  ASSERT_GE(sound.size(), (from + 44100) * 2);
  EXPECT_EQ(radio::test::dominantHz(sound.data() + from * 2, 44100), 440);
  // Local playback was paused before the station was asked to play: only the station is heard,
  // the local tone is gone (it would sound 6 dB under the station's).
  EXPECT_LT(toneDb(sound.data() + from * 2, 44100, 1000), toneDb(sound.data() + from * 2, 44100, 440) - 40)
      << "local tone " << toneDb(sound.data() + from * 2, 44100, 1000) << " dB";
  // The level of each tenth of a second, their median: a short dropout of a loaded machine does not
  // move it, a gain in the sound path does.
  std::vector<double> levels;
  for (std::size_t block = 0; block < 20; ++block)
    levels.push_back(radio::test::levelDb(sound.data() + (from + block * 4410) * 2, 2 * 4410));
  std::nth_element(levels.begin(), levels.begin() + 10, levels.end());
  EXPECT_NEAR(levels[10], 20 * std::log10(0.5 / std::sqrt(2.0)), 0.5)
      << "whole: " << radio::test::levelDb(sound.data() + from * 2, 2 * 44100);
  shot("3-playing");

  // 4. "One" filters the tracks (one row left); Return searches the directory by name, whose answer
  // is the one station.
  click(frame, 150, 6);
  ASSERT_EQ(x.run("xdotool type --delay 50 One"), 0);
  EXPECT_TRUE(x.waitFor([&] { return (rows = trackRows(frame, tracksTop)) == Rows{true, false, false}; }))
      << rows[0] << rows[1] << rows[2];
  shot("4-filtered");
  ASSERT_EQ(x.run("xdotool key Return"), 0);
  ASSERT_TRUE(x.waitFor([&] { return requests().find("name=One") != std::string::npos; }, 20)) << requests();
  EXPECT_TRUE(x.waitFor([&] { return (rows = trackRows(frame, tracksTop)) == Rows{true, false, false}; }))
      << rows[0] << rows[1] << rows[2];
  shot("4-searched");

  // 5. Add: the radio has no queue. The status line shows the notice, and the playlist is as it was.
  const std::vector<std::string> playlist = playlistRows();
  EXPECT_FALSE(playlist.empty());
  const QRect statusLine(124, contentHeight - 13, frame.width - 22 - 124, 12);
  const QImage beforeAdd = x.screenshot();
  click(frame, 59, contentHeight - 7);
  const auto statusChanged = [&] {
    const QRect onScreen = statusLine.translated(frame.x + 11, frame.y + 20);
    return x.screenshot().copy(onScreen) != beforeAdd.copy(onScreen);
  };
  EXPECT_TRUE(x.waitFor(statusChanged)) << "no notice in the status line";
  shot("5-no-queue");
  EXPECT_EQ(playlistRows(), playlist);

  // 6. "Library" (the first item) in the source menu brings the library back: no tracks listed.
  click(frame, 10, 6);
  ASSERT_TRUE(x.waitFor([&] { return menuShown(frame, libraryWindow); })) << "the source menu opens";
  ASSERT_EQ(x.run("xdotool key --delay 100 Down Return"), 0);
  EXPECT_TRUE(x.waitFor([&] { return !menuShown(frame, libraryWindow); })) << "the menu closes";
  EXPECT_TRUE(x.waitFor([&] { return (rows = trackRows(frame, tracksTop)) == Rows{false, false, false}; }))
      << rows[0] << rows[1] << rows[2];
  shot("6-library");

  EXPECT_EQ(end(pid, SIGTERM), 0) << slurp(errors);
  icecast.stop();
  directory.stop();
  fs::remove_all(folder);
}

}  // namespace library_radio_run_tests
}  // namespace ondrel
