// The Lumora window end to end with the real Ondrel under Xvfb + openbox, a PulseAudio null sink
// and a fake screen saver on a private session bus: Meta+Shift+K opens the window beside the main
// window with a moving picture that rests once the music pauses, N changes the preset, F goes full
// screen with one inhibit and Escape comes back, the control API drives the real view, the four
// choices and the open window survive a relaunch, and Meta+Shift+K closes it again; then Lumora
// stands in for the X screen saver: full screen after the saver's delay, a key ends it (swallowed),
// and a show that reaches the display's sleep delay lets the X saver start.
#include <gtest/gtest.h>

#include <QImage>
#include <xcb/screensaver.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "OndrelControl/ControlClient.h"
#include "tests/OndrelApp/FullScreen/FakeScreenSaver.h"
#include "tests/OndrelApp/OndrelRunSupport.h"

namespace ondrel {
namespace {

using testing::slurp;

bool isBlack(const QImage& image) {
  for (int y = 0; y < image.height(); y += 2)
    for (int x = 0; x < image.width(); x += 2)
      if (qGray(image.pixel(x, y)) > 30) return false;
  return true;
}

// Whether the X server's own screen saver is on (MIT-SCREEN-SAVER's state).
bool screenSaverOn(const testing::XSession& x) {
  xcb_connection_t* c = xcb_connect(x.display().c_str(), nullptr);
  bool on = false;
  if (!xcb_connection_has_error(c)) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    if (xcb_screensaver_query_info_reply_t* info =
            xcb_screensaver_query_info_reply(c, xcb_screensaver_query_info(c, root), nullptr)) {
      on = info->state == XCB_SCREENSAVER_STATE_ON || info->state == XCB_SCREENSAVER_STATE_CYCLE;
      std::free(info);
    }
  }
  xcb_disconnect(c);
  return on;
}

class LumoraRunTest : public testing::OndrelRunTest {};

TEST_F(LumoraRunTest, LumoraOpensDrawsGoesFullScreenAndComesBackAfterARelaunch) {
  ONDREL_REQUIRE_X(x);
  ONDREL_REQUIRE_SOUND_SERVER(server);
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  testing::ScreenSaverThread saver(bus.qAddress());
  ASSERT_TRUE(saver.isServing());
  const auto media = testing::makeTempFolder("run-lumora");
  testing::writeWav(media / "tone.wav", testing::sine(110, 0.5, 60 * 44100, 44100, 2), 44100, 2);

  pid_t first = start({});
  const unsigned long main = window("Ondrel");
  ASSERT_NE(main, 0u) << slurp(errors);
  const std::string socket = (support() / "Control" / "control.sock").string();
  ASSERT_TRUE(x.waitFor([&] { return std::filesystem::exists(socket); })) << slurp(errors);
  const auto lumora = [&](ControlRequest request) { return ControlClient(socket).request(std::move(request), 5); };
  // Before any view: no preset, the stored auto-change (on by default).
  ControlResponse status = lumora(ControlRequest(ControlAction::lumora));
  ASSERT_TRUE(status.ok && status.lumora) << status.error.value_or("");
  EXPECT_FALSE(status.lumora->preset);
  EXPECT_TRUE(status.lumora->autoChange);
  EXPECT_FALSE(status.lumora->visible);

  pid_t second = start({(media / "tone.wav").string()});
  EXPECT_EQ(testing::waitFor(second, 5), 0) << slurp(errors);
  ASSERT_TRUE(statusBecomes("Playing")) << playerctl("status");

  // Meta+Shift+K: "Lumora" right of the main window, top edges level, its picture moving.
  ASSERT_EQ(x.run("xdotool windowactivate --sync " + std::to_string(main) + " key super+shift+k"), 0);
  const unsigned long window = this->window("Lumora");
  ASSERT_NE(window, 0u) << slurp(errors);
  const testing::XWindowGeometry frame = x.geometry(window), mainFrame = x.geometry(main);
  EXPECT_EQ(frame.x, mainFrame.x + mainFrame.width);
  EXPECT_EQ(frame.y, mainFrame.y);
  EXPECT_EQ(frame.width, 375);
  EXPECT_EQ(frame.height, 290);
  // The picture inside the frame's borders.
  const auto picture = [&] { return x.screenshot().copy(frame.x + 12, frame.y + 21, frame.width - 24, frame.height - 36); };
  QImage before;
  ASSERT_TRUE(x.waitFor([&] { return !isBlack(before = picture()); }, 10)) << slurp(errors);
  EXPECT_TRUE(x.waitFor([&] { return picture() != before; }));

  // Paused, the picture comes to rest (silence for 5 s, then no frames): two shots a second apart
  // stay equal, awaited with a deadline.
  playerctl("pause");
  ASSERT_TRUE(statusBecomes("Paused"));
  QImage last = picture();
  int equalRuns = 0;
  EXPECT_TRUE(x.waitFor(
      [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const QImage now = picture();
        equalRuns = now == last ? equalRuns + 1 : 0;
        last = now;
        return equalRuns >= 2;
      },
      20));

  // N changes the preset (the control API's status tells which); the picture wakes.
  status = lumora(ControlRequest(ControlAction::lumora));
  ASSERT_TRUE(status.lumora && status.lumora->preset);
  const std::string firstPreset = *status.lumora->preset;
  ASSERT_EQ(x.run("xdotool windowactivate --sync " + std::to_string(window) + " key n"), 0);
  EXPECT_TRUE(x.waitFor([&] {
    const ControlResponse now = lumora(ControlRequest(ControlAction::lumora));
    return now.lumora && now.lumora->preset && *now.lumora->preset != firstPreset;
  }));
  EXPECT_TRUE(x.waitFor([&] { return picture() != last; }));

  // F while playing: a full-screen host over the screen and one inhibit; Escape comes back.
  playerctl("play");
  ASSERT_TRUE(statusBecomes("Playing"));
  ASSERT_EQ(x.run("xdotool windowactivate --sync " + std::to_string(window) + " key f"), 0);
  unsigned long host = 0;
  ASSERT_TRUE(x.waitFor([&] {
    std::istringstream ids(x.output("xdotool search --onlyvisible --name '^Lumora$'"));
    for (unsigned long candidate; ids >> candidate;)
      if (x.xprop(candidate, "_NET_WM_STATE").find("_NET_WM_STATE_FULLSCREEN") != std::string::npos) host = candidate;
    return host != 0;
  })) << slurp(errors);
  EXPECT_TRUE(x.waitFor([&] {
    const testing::XWindowGeometry g = x.geometry(host);
    return g.x == 0 && g.y == 0 && g.width == 1600 && g.height == 1200;
  }));
  const std::string inhibit = "Inhibit Ondrel Lumora is full screen while music plays";
  EXPECT_TRUE(x.waitFor([&] { return saver.saver().calls() == std::vector<std::string>{inhibit}; }));
  status = lumora(ControlRequest(ControlAction::lumora));
  ASSERT_TRUE(status.lumora);
  EXPECT_TRUE(status.lumora->fullScreen);
  EXPECT_TRUE(status.lumora->keepsDisplayAwake);
  EXPECT_FALSE(isBlack(x.screenshot().copy(0, 0, 1600, 1200)));
  ASSERT_EQ(x.run("xdotool windowactivate --sync " + std::to_string(host) + " key Escape"), 0);
  EXPECT_TRUE(x.waitFor([&] { return !x.geometry(host).viewable; }));
  EXPECT_TRUE(x.waitFor([&] { return saver.saver().calls().size() == 2; }));

  // The control API on the real view: a preset by name, then automatic changes off.
  ControlRequest choose(ControlAction::lumoraPreset);
  choose.query = "mirror dance";
  status = lumora(choose);
  ASSERT_TRUE(status.ok) << status.error.value_or("");
  EXPECT_EQ(status.lumora->preset, std::optional<std::string>("Mirror Dance"));
  ControlRequest automatic(ControlAction::lumoraAuto);
  automatic.enabled = false;
  status = lumora(automatic);
  ASSERT_TRUE(status.ok) << status.error.value_or("");
  EXPECT_FALSE(status.lumora->autoChange);
  choose.query = "No Such Preset";
  EXPECT_EQ(lumora(choose).error, "Unknown preset: No Such Preset");

  // SIGTERM: the four choices and the open window are stored; a relaunch shows the window with
  // its view on that preset.
  EXPECT_EQ(end(first, SIGTERM), 0) << slurp(errors);
  const nlohmann::json stored = preferences();
  EXPECT_EQ(stored.value("lumoPreset", ""), "Mirror Dance");
  EXPECT_EQ(stored.value("lumoAutoChange", true), false);
  EXPECT_EQ(stored.value("lumoShowsTrackInfo", false), true);
  EXPECT_EQ(stored.value("lumoLyrics", ""), "off");
  EXPECT_EQ(stored.value("lumoVisible", false), true);

  // The relaunch also lets Lumora stand in for the screen saver; the display sleeps after 12 s.
  {
    nlohmann::json edited = preferences();
    edited["lumoWhenIdle"] = true;
    std::ofstream(root / "config" / "Ondrel" / "preferences.json") << edited.dump();
  }
  extraEnvironment.push_back("ONDREL_TEST_DISPLAY_SLEEP=12");
  start({});
  ASSERT_NE(this->window("Lumora"), 0u) << slurp(errors);
  ASSERT_TRUE(x.waitFor([&] { return std::filesystem::exists(socket); })) << slurp(errors);
  status = lumora(ControlRequest(ControlAction::lumora));
  ASSERT_TRUE(status.lumora);
  EXPECT_TRUE(status.lumora->visible);
  EXPECT_EQ(status.lumora->preset, std::optional<std::string>("Mirror Dance"));

  // Meta+Shift+K closes it.
  const unsigned long again = this->window("Ondrel");
  ASSERT_EQ(x.run("xdotool windowactivate --sync " + std::to_string(again) + " key super+shift+k"), 0);
  EXPECT_TRUE(x.waitFor([&] { return x.output("xdotool search --onlyvisible --name '^Lumora$'").empty(); }));

  // The stand-in for the screen saver: the X saver starts after 3 s, music plays. The pointer
  // moves for 6 s (an update arms), then nothing: within 8 s Lumora is full screen.
  ASSERT_EQ(x.run("xset s 3"), 0);
  playerctl("play");
  ASSERT_TRUE(statusBecomes("Playing"));
  for (int i = 0; i < 12; ++i) {
    x.run("xdotool mousemove " + std::to_string(100 + 40 * (i % 2)) + " 600");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  const auto fullScreenHost = [&] {
    std::istringstream ids(x.output("xdotool search --onlyvisible --name '^Lumora$'"));
    for (unsigned long candidate; ids >> candidate;)
      if (x.xprop(candidate, "_NET_WM_STATE").find("_NET_WM_STATE_FULLSCREEN") != std::string::npos) return candidate;
    return 0ul;
  };
  // The rule's worst case is 8 s (3 s of idleness, then up to 5 s to the next poll); the window
  // manager's work on a loaded machine comes on top.
  EXPECT_TRUE(x.waitFor([&] { return fullScreenHost() != 0; }, 10)) << slurp(errors);
  EXPECT_FALSE(screenSaverOn(x));
  // A key ends the show and is swallowed: the music plays on, the window is closed again.
  ASSERT_EQ(x.run("xdotool key space"), 0);
  const auto keyAt = std::chrono::steady_clock::now();
  EXPECT_TRUE(x.waitFor([&] { return fullScreenHost() == 0; }));
  EXPECT_TRUE(x.waitFor([&] { return x.output("xdotool search --onlyvisible --name '^Lumora$'").empty(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(playerctl("status"), "Playing");

  // Left idle, the next show ends at 12 s of idle: the inhibits are released, the X saver is on,
  // and no further show comes.
  EXPECT_TRUE(x.waitFor([&] { return fullScreenHost() != 0; }, 9)) << slurp(errors);
  EXPECT_TRUE(x.waitFor([&] { return fullScreenHost() == 0; }, 12));
  const double shownFor = std::chrono::duration<double>(std::chrono::steady_clock::now() - keyAt).count();
  EXPECT_GE(shownFor, 11.5);
  EXPECT_TRUE(x.waitFor([&] { return screenSaverOn(x); }, 3));
  const auto calls = saver.saver().calls();
  const auto count = [&](const std::string& prefix) {
    return std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
  };
  EXPECT_GE(count("Inhibit Ondrel Lumora stands in for the screen saver while music plays"), 1);
  std::string all;
  for (const std::string& call : calls) all += call + "\n";
  EXPECT_EQ(count("Inhibit "), count("UnInhibit ")) << all;
  std::this_thread::sleep_for(std::chrono::seconds(6));
  EXPECT_EQ(fullScreenHost(), 0ul);
}

}  // namespace
}  // namespace ondrel
