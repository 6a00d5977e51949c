// The Lumora window end to end with the real Ondrel under Xvfb + openbox, a PulseAudio null sink
// and a fake screen saver on a private session bus: Meta+Shift+K opens the window beside the main
// window with a moving picture that rests once the music pauses, N changes the preset, F goes full
// screen with one inhibit and Escape comes back, the control API drives the real view, the four
// choices and the open window survive a relaunch, and Meta+Shift+K closes it again.
#include <gtest/gtest.h>

#include <QImage>

#include <chrono>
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
}

}  // namespace
}  // namespace ondrel
