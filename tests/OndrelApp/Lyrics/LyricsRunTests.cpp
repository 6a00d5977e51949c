// The lyrics window end to end with the real Ondrel under Xvfb with two RandR monitors and a fake
// screen saver on the session bus: the window by its key at its place, the current line moving
// down, a click on a line seeking there, two timing steps written to the side-car once, full
// screen on the window's monitor holding the display awake while playing, a track change there
// introduced by no desktop track card, Escape back into the frame, and Alt+L leaving full screen
// and hiding the window.
#include <gtest/gtest.h>

#include <QImage>

#include <fstream>

#include "tests/OndrelApp/FullScreen/FakeScreenSaver.h"
#include "tests/OndrelApp/OndrelRunSupport.h"

namespace ondrel {
namespace {

using testing::slurp;

class LyricsRunTest : public testing::OndrelRunTest {
 protected:
  LyricsRunTest() : OndrelRunTest(options()) {}
  static testing::XSession::Options options() {
    testing::XSession::Options o;
    o.monitors = {{0, 0, 800, 1200}, {800, 0, 800, 1200}};
    return o;
  }
};

// The text lines of the page in a screenshot: (top, bottom, has a current-coloured pixel) of each
// run of rows holding text, within the content of a frame at `frame`, above the control bar.
struct Band {
  int top, bottom;
  bool current;
};
std::vector<Band> bands(const QImage& shot, const testing::XWindowGeometry& frame) {
  std::vector<Band> out;
  const int left = frame.x + 11, right = frame.x + frame.width - 8, top = frame.y + 20,
            bottom = frame.y + frame.height - 14 - 14;
  bool inside = false;
  for (int y = top; y < bottom; ++y) {
    bool text = false, white = false;
    for (int x = left; x < right; ++x) {
      const QRgb p = shot.pixel(x, y);
      if (std::abs(qRed(p) - 0x12) + std::abs(qGreen(p) - 0x14) + std::abs(qBlue(p) - 0x18) > 60) text = true;
      if (qRed(p) > 245 && qGreen(p) > 245 && qBlue(p) > 245) white = true;
    }
    if (text && !inside) out.push_back({y - top, y - top, white});
    if (text) {
      out.back().bottom = y - top;
      out.back().current = out.back().current || white;
    }
    inside = text;
  }
  return out;
}

std::optional<int> currentTop(const std::vector<Band>& found) {
  for (const Band& b : found)
    if (b.current) return b.top;
  return std::nullopt;
}

std::optional<long> offsetTag(const std::filesystem::path& file) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("[offset:", 0) == 0) return std::stol(line.substr(8, line.find(']') - 8));
  return std::nullopt;
}

TEST_F(LyricsRunTest, TheLyricsWindowPlaysFromLinesShiftsTimingAndGoesFullScreenOnItsMonitor) {
  ONDREL_REQUIRE_X(x);
  ONDREL_REQUIRE_SOUND_SERVER(server);
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  testing::ScreenSaverThread saver(bus.qAddress());
  ASSERT_TRUE(saver.isServing());
  const auto media = testing::makeTempFolder("run-lyrics");
  testing::writeWav(media / "song.wav", testing::sine(440, 0.3, 40 * 44100, 44100, 2), 44100, 2);
  testing::writeWav(media / "other.wav", testing::sine(330, 0.3, 40 * 44100, 44100, 2), 44100, 2);
  {
    std::ofstream lrc(media / "song.lrc");
    for (int i = 1; i <= 30; ++i) lrc << "[00:" << (i < 10 ? "0" : "") << i << ".00]Line " << i << "\n";
  }

  pid_t first = start({});
  const unsigned long main = window("Ondrel");
  ASSERT_NE(main, 0u) << slurp(errors);
  ASSERT_TRUE(x.waitFor([&] { return std::filesystem::exists(support() / "Control" / "control.sock"); }));
  pid_t second = start({(media / "song.wav").string(), (media / "other.wav").string()});
  EXPECT_EQ(testing::waitFor(second, 5), 0) << slurp(errors);
  ASSERT_TRUE(statusBecomes("Playing")) << playerctl("status");

  // Alt+L: "Lyrics", 325 x 464, right of the main window and top-aligned with it.
  ASSERT_EQ(x.run("xdotool windowactivate --sync " + std::to_string(main) + " key alt+l"), 0);
  const unsigned long lyrics = window("Lyrics");
  ASSERT_NE(lyrics, 0u) << slurp(errors);
  testing::XWindowGeometry frame = x.geometry(lyrics);
  const testing::XWindowGeometry mainFrame = x.geometry(main);
  EXPECT_EQ(frame.width, 325);
  EXPECT_EQ(frame.height, 464);
  EXPECT_EQ(frame.x, mainFrame.x + mainFrame.width);
  EXPECT_EQ(frame.y, mainFrame.y);

  // The current line, in the skin's current colour, moves down as the track plays.
  std::optional<int> seen;
  ASSERT_TRUE(x.waitFor([&] { return (seen = currentTop(bands(x.screenshot(), frame))).has_value(); }));
  const int firstTop = *seen;
  EXPECT_TRUE(x.waitFor([&] {
    auto now = currentTop(bands(x.screenshot(), frame));
    return now && *now > firstTop;
  })) << firstTop;

  // Back to the start, paused: no current line, the page at its top. A click on the 13th line
  // seeks to its time (13 s) + 0.01.
  playerctl("pause");
  ASSERT_TRUE(statusBecomes("Paused"));
  playerctl("position 0");
  std::vector<Band> page;
  ASSERT_TRUE(x.waitFor([&] {
    page = bands(x.screenshot(), frame);
    return page.size() > 14 && !currentTop(page) && page[0].top < 14;
  })) << page.size();
  const int y13 = frame.y + 20 + (page[12].top + page[12].bottom) / 2;
  ASSERT_EQ(x.run("xdotool mousemove " + std::to_string(frame.x + 160) + " " + std::to_string(y13) + " click 1"), 0);
  std::string position;
  EXPECT_TRUE(x.waitFor([&] {
    position = playerctl("position");
    return !position.empty() && std::abs(std::stod(position) - 13.01) < 0.05;
  })) << position;

  // "+" twice: the side-car takes the new total once, 0.6 s after the second step.
  ASSERT_EQ(x.run("xdotool key --window " + std::to_string(lyrics) + " plus plus"), 0);
  EXPECT_TRUE(x.waitFor([&] { return offsetTag(media / "song.lrc").has_value(); }));
  EXPECT_EQ(std::abs(offsetTag(media / "song.lrc").value_or(0)), 500);

  // "f" on the second monitor: a full-screen host with that monitor's geometry; while playing the
  // fake screen saver sees one Inhibit, and pausing gives it back.
  ASSERT_EQ(x.run("xdotool windowmove " + std::to_string(lyrics) + " 900 100"), 0);
  ASSERT_TRUE(x.waitFor([&] { return x.geometry(lyrics).x == 900; }));
  frame = x.geometry(lyrics);
  playerctl("play");
  ASSERT_TRUE(statusBecomes("Playing"));
  ASSERT_EQ(x.run("xdotool windowactivate --sync " + std::to_string(lyrics) + " key f"), 0);
  unsigned long host = 0;
  ASSERT_TRUE(x.waitFor([&] {
    std::istringstream ids(x.output("xdotool search --onlyvisible --name '^Lyrics$'"));
    for (unsigned long candidate; ids >> candidate;)
      if (x.xprop(candidate, "_NET_WM_STATE").find("_NET_WM_STATE_FULLSCREEN") != std::string::npos) host = candidate;
    return host != 0;
  })) << slurp(errors);
  testing::XWindowGeometry hosted;
  EXPECT_TRUE(x.waitFor([&] {
    hosted = x.geometry(host);
    return hosted.x == 800 && hosted.y == 0 && hosted.width == 800 && hosted.height == 1200;
  })) << hosted.x << "," << hosted.y << " " << hosted.width << "x" << hosted.height;
  const std::string inhibit = "Inhibit Ondrel Lyrics are full screen while music plays";
  EXPECT_TRUE(x.waitFor([&] { return saver.saver().calls() == std::vector<std::string>{inhibit}; }));
  playerctl("pause");
  EXPECT_TRUE(x.waitFor([&] {
    return saver.saver().calls() ==
           std::vector<std::string>{inhibit, "UnInhibit " + std::to_string(saver.saver().cookies().at(0))};
  }));

  // The full-screen lyrics name the track: a track change maps no desktop track card. The card
  // that introduced the first track in the window is up for 4 s and then fades out; a quick run
  // gets here before that, so the change waits for it to be gone. The card is decided when the
  // new track starts playing, hence the wait for "Playing".
  const auto cardShown = [&] {
    return !x.output("xdotool search --onlyvisible --name '^Ondrel Track Card$'").empty();
  };
  ASSERT_TRUE(x.waitFor([&] { return !cardShown(); }));
  playerctl("next");
  EXPECT_TRUE(x.waitFor([&] { return playerctl("metadata title") == "other"; })) << playerctl("metadata title");
  EXPECT_TRUE(statusBecomes("Playing")) << playerctl("status");
  EXPECT_FALSE(cardShown());

  // Escape: back in the frame at its place, with the keyboard focus.
  ASSERT_EQ(x.run("xdotool windowactivate --sync " + std::to_string(host) + " key Escape"), 0);
  EXPECT_TRUE(x.waitFor([&] { return !x.geometry(host).viewable; }));
  EXPECT_TRUE(x.waitFor([&] { return x.activeWindow() == lyrics; })) << x.activeWindow();
  EXPECT_EQ(x.geometry(lyrics).x, frame.x);
  EXPECT_EQ(x.geometry(lyrics).y, frame.y);
  EXPECT_FALSE(cardShown());  // leaving full screen does not bring the card

  // Alt+L in full screen leaves it and hides the window.
  ASSERT_EQ(x.run("xdotool windowactivate --sync " + std::to_string(lyrics) + " key f"), 0);
  unsigned long again = 0;
  ASSERT_TRUE(x.waitFor([&] {
    std::istringstream ids(x.output("xdotool search --onlyvisible --name '^Lyrics$'"));
    for (unsigned long candidate; ids >> candidate;)
      if (candidate != lyrics) again = candidate;
    return again != 0;
  }));
  ASSERT_EQ(x.run("xdotool windowactivate --sync " + std::to_string(again) + " key alt+l"), 0);
  EXPECT_TRUE(x.waitFor([&] { return !x.geometry(lyrics).viewable && !x.geometry(again).viewable; }));
  EXPECT_EQ(end(first, SIGTERM), 0);
}

}  // namespace
}  // namespace ondrel
