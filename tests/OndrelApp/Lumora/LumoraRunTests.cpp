// The Lumora window end to end with the real Ondrel under Xvfb + openbox, a PulseAudio null sink
// and a fake screen saver on a private session bus: Meta+Shift+K opens the window beside the main
// window with a moving picture that rests once the music pauses, N changes the preset, F goes full
// screen with one inhibit and Escape comes back, the control API drives the real view, the four
// choices and the open window survive a relaunch, and Meta+Shift+K closes it again; then Lumora
// stands in for the X screen saver: full screen after the saver's delay, a key ends it (swallowed),
// and a show that reaches the display's sleep delay lets the X saver start. Last, the settings
// window's "Screen Saver" switch turns the stand-in off, and a track with a cover and a side-car
// LRC goes full screen in the halo style: with the picture at rest, L brings the line's white text
// centred near the bottom and T the track card with the cover, found by its pattern of four
// colours, the line lifted above it; the switch on again, Lumora stands in once more.
#include <gtest/gtest.h>

#include <QImage>
#include <xcb/screensaver.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <array>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "OndrelControl/ControlClient.h"
#include "tests/OndrelApp/FullScreen/FakeScreenSaver.h"
#include "tests/OndrelApp/OndrelRunSupport.h"

namespace ondrel {
namespace lumora_run_tests {

using testing::slurp;

bool allBlack(const QImage& image) {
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

bool isWhite(QRgb p) { return qRed(p) > 245 && qGreen(p) > 245 && qBlue(p) > 245; }

// The bounding box of the pixels of `area` that are white in `shot` but were not in `before`.
QRect newWhite(const QImage& before, const QImage& shot, const QRect& area) {
  QRect box;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (isWhite(shot.pixel(x, y)) && !isWhite(before.pixel(x, y))) box |= QRect(x, y, 1, 1);
  return box;
}

// The cover: four quadrants of pure colour, red and green above blue and yellow. No picture of the
// visualizer draws this, so the card's cover is told by its shape and content, not by one colour.
constexpr std::array<QRgb, 4> kQuadrants{0xffff0000, 0xff00ff00, 0xff0000ff, 0xffffff00};

QImage quadrantCover(int side) {
  QImage cover(side, side, QImage::Format_RGB32);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) cover.setPixel(x, y, kQuadrants[(y < side / 2 ? 0 : 2) + (x < side / 2 ? 0 : 1)]);
  return cover;
}

// The square where `shot` shows the quadrant cover inside `area`: the insides of its four quadrants
// (a fifth of a quadrant in from every edge, clear of rounded corners and smoothing) hold their
// colours; its sides are measured along the rows and columns through the quadrants' centres.
// None when no square of side 24 to 200 shows it.
std::optional<QRect> findQuadrantCover(const QImage& shot, const QRect& area) {
  const int w = area.width(), h = area.height();
  const auto near = [](QRgb p, QRgb c) {
    return std::abs(qRed(p) - qRed(c)) < 50 && std::abs(qGreen(p) - qGreen(c)) < 50 && std::abs(qBlue(p) - qBlue(c)) < 50;
  };
  // Per colour, the count of its pixels above and left of each point.
  std::array<std::vector<int>, 4> sums;
  for (std::size_t c = 0; c < 4; ++c) {
    std::vector<int>& s = sums[c];
    s.assign(std::size_t(w + 1) * (h + 1), 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        s[std::size_t(y + 1) * (w + 1) + x + 1] = s[std::size_t(y) * (w + 1) + x + 1] + s[std::size_t(y + 1) * (w + 1) + x] -
                                                  s[std::size_t(y) * (w + 1) + x] +
                                                  near(shot.pixel(area.x() + x, area.y() + y), kQuadrants[c]);
  }
  const auto filled = [&](std::size_t c, int x, int y, int side) {
    const std::vector<int>& s = sums[c];
    const auto at = [&](int px, int py) { return s[std::size_t(py) * (w + 1) + px]; };
    return (at(x + side, y + side) - at(x, y + side) - at(x + side, y) + at(x, y)) * 100 >= side * side * 95;
  };
  const auto runs = [&](int x, int y, int dx, int dy, QRgb colour) {
    int n = 0;
    while (area.contains(x + dx, y + dy) && near(shot.pixel(x + dx, y + dy), colour)) x += dx, y += dy, ++n;
    return n;
  };
  for (int side = 200; side >= 24; --side) {
    const int q = side / 2, inset = std::max(2, q / 5), inner = q - 2 * inset;
    for (int y = 0; y + side <= h; ++y)
      for (int x = 0; x + side <= w; ++x) {
        if (!filled(0, x + inset, y + inset, inner) || !filled(1, x + q + inset, y + inset, inner) ||
            !filled(2, x + inset, y + q + inset, inner) || !filled(3, x + q + inset, y + q + inset, inner))
          continue;
        // From the red quadrant's centre: left to the cover's edge, right to green's far edge;
        // up to the top, down through blue to the bottom.
        const int cx = area.x() + x + q / 2, cy = area.y() + y + q / 2;
        const int left = cx - runs(cx, cy, -1, 0, kQuadrants[0]);
        const int greenFrom = cx + runs(cx, cy, 1, 0, kQuadrants[0]) + 1;
        const int right = greenFrom + runs(greenFrom, cy, 1, 0, kQuadrants[1]);
        const int top = cy - runs(cx, cy, 0, -1, kQuadrants[0]);
        const int blueFrom = cy + runs(cx, cy, 0, 1, kQuadrants[0]) + 1;
        const int bottom = blueFrom + runs(cx, blueFrom, 0, 1, kQuadrants[2]);
        return QRect(QPoint(left, top), QPoint(right, bottom));
      }
  }
  return std::nullopt;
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
  ASSERT_TRUE(x.waitFor([&] { return !allBlack(before = picture()); }, 10)) << slurp(errors);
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
  // The first frames at a new size can keep a loaded machine's driver busy compiling for longer
  // than a request waits: asked again until it answers.
  ASSERT_TRUE(x.waitFor(
      [&] {
        status = lumora(ControlRequest(ControlAction::lumora));
        return status.lumora.has_value();
      },
      30))
      << status.error.value_or("");
  EXPECT_TRUE(status.lumora->fullScreen);
  EXPECT_TRUE(status.lumora->keepsDisplayAwake);
  EXPECT_FALSE(allBlack(x.screenshot().copy(0, 0, 1600, 1200)));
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
  const pid_t relaunched = start({});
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
  // moves until an update arms (armed, the stand-in holds the display awake), then nothing:
  // within 8 s Lumora is full screen.
  ASSERT_EQ(x.run("xset s 3"), 0);
  playerctl("play");
  ASSERT_TRUE(statusBecomes("Playing"));
  const std::string standIn = "Inhibit Ondrel Lumora stands in for the screen saver while music plays";
  const auto standInHolds = [&] {
    const auto made = saver.saver().calls();
    return std::find(made.begin(), made.end(), standIn) != made.end();
  };
  int moves = 0;
  EXPECT_TRUE(x.waitFor([&] {
    x.run("xdotool mousemove " + std::to_string(100 + 40 * (moves++ % 2)) + " 600");
    return standInHolds();
  }, 10)) << slurp(errors);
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
  // A control request is answered on the main thread after the key that ended the show was
  // handled there: had the key reached the player, it would not say "playing".
  status = lumora(ControlRequest(ControlAction::status));
  ASSERT_TRUE(status.ok && status.state) << status.error.value_or("");
  EXPECT_EQ(status.state->state, "playing");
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
  EXPECT_GE(count(standIn), 1);
  std::string all;
  for (const std::string& call : calls) all += call + "\n";
  EXPECT_EQ(count("Inhibit "), count("UnInhibit ")) << all;
  // No show for as long as takes a poll (every 5 s) to come and find the user still away.
  EXPECT_FALSE(x.waitFor([&] { return fullScreenHost() != 0; }, 6));

  // The settings window's "Screen Saver" switch (the form's third control) off: nothing holds the
  // display any more, so the X saver starts after 3 s of idleness, and no show comes. (While the
  // window comes, the X saver is off, so that nothing arms.)
  ASSERT_EQ(x.run("xset s off"), 0);
  ASSERT_EQ(x.run("xdotool mousemove 700 600"), 0);
  const unsigned long player = this->window("Ondrel");
  ASSERT_EQ(x.run("xdotool windowactivate --sync " + std::to_string(player) + " key ctrl+comma"), 0);
  const unsigned long settings = this->window("Ondrel Settings");
  ASSERT_NE(settings, 0u) << slurp(errors);
  ASSERT_TRUE(x.waitFor([&] { return x.activeWindow() == settings; }));
  ASSERT_EQ(x.run("xdotool key Tab Tab space"), 0);
  ASSERT_EQ(x.run("xset s 3"), 0);
  EXPECT_FALSE(x.waitFor([&] { return fullScreenHost() != 0; }, 9));
  EXPECT_TRUE(screenSaverOn(x));

  // A track with the quadrant cover beside it and a side-car LRC of one line.
  ASSERT_EQ(x.run("xset s off"), 0);
  ASSERT_EQ(x.run("xdotool mousemove 720 600"), 0);
  const auto sung = testing::makeTempFolder("run-lumora-sung");
  ASSERT_TRUE(quadrantCover(96).save(QString::fromStdString((sung / "cover.png").string())));
  testing::writeWav(sung / "sung.wav", testing::sine(220, 0.5, 90 * 44100, 44100, 1), 44100, 1);
  std::ofstream(sung / "sung.lrc") << "[00:00.00]Shine on through the night\n";
  ControlRequest open(ControlAction::open);
  open.paths = std::vector<std::string>{(sung / "sung.wav").string()};
  status = lumora(open);
  ASSERT_TRUE(status.ok) << status.error.value_or("");
  ASSERT_TRUE(x.waitFor([&] { return playerctl("metadata title") == "sung"; })) << playerctl("metadata title");

  // Full screen; then paused, so that the picture comes to rest and only what L and T add
  // changes the screen.
  ASSERT_EQ(x.run("xdotool windowactivate --sync " + std::to_string(player) + " key super+shift+k"), 0);
  const unsigned long reopened = this->window("Lumora");
  ASSERT_NE(reopened, 0u) << slurp(errors);
  ASSERT_EQ(x.run("xdotool windowactivate --sync " + std::to_string(reopened) + " key f"), 0);
  ASSERT_TRUE(x.waitFor([&] { return fullScreenHost() != 0; })) << slurp(errors);
  const unsigned long sungHost = fullScreenHost();
  EXPECT_TRUE(x.waitFor([&] {
    const testing::XWindowGeometry g = x.geometry(sungHost);
    return g.x == 0 && g.y == 0 && g.width == 1600 && g.height == 1200;
  }));
  playerctl("pause");
  ASSERT_TRUE(statusBecomes("Paused"));
  const auto screen = [&] { return x.screenshot().copy(0, 0, 1600, 1200); };
  QImage still = screen();
  equalRuns = 0;
  ASSERT_TRUE(x.waitFor(
      [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const QImage now = screen();
        equalRuns = now == still ? equalRuns + 1 : 0;
        still = now;
        return equalRuns >= 2;
      },
      30));
  still.save(QString::fromStdString((root / "lumora-still.png").string()));

  // L, the halo style: the line's white text, centred on the screen in its lower third (once two
  // shots agree, its rise is over).
  ASSERT_EQ(x.run("xdotool key l"), 0);
  const QRect lower(0, 600, 1600, 600);
  QImage sungShot;
  QRect line, previous;
  const bool sings = x.waitFor(
      [&] {
        sungShot = screen();
        previous = std::exchange(line, newWhite(still, sungShot, lower));
        return line.width() >= 200 && line == previous;
      },
      20);
  sungShot.save(QString::fromStdString((root / "lumora-halo.png").string()));
  ASSERT_TRUE(sings) << "see " << (root / "lumora-halo.png").string();
  EXPECT_LE(std::abs(line.center().x() - 800), 24) << line.left() << ".." << line.right();
  EXPECT_GT(line.top(), 800);

  // T: the card in the lower left with the cover on it; the line lifted above the cover.
  ASSERT_EQ(x.run("xdotool key t"), 0);
  QImage carded;
  std::optional<QRect> cover;
  QRect lifted;
  const bool carding = x.waitFor(
      [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        carded = screen();
        cover = findQuadrantCover(carded, QRect(0, 600, 800, 600));
        lifted = newWhite(still, carded, QRect(line.left(), 600, line.width(), 600));
        return cover && !lifted.isEmpty() && lifted.bottom() < line.bottom() - 10;
      },
      5);
  carded.save(QString::fromStdString((root / "lumora-card.png").string()));
  ASSERT_TRUE(carding) << "see " << (root / "lumora-card.png").string();
  EXPECT_GE(cover->width(), 40) << cover->width() << "x" << cover->height();
  EXPECT_LE(std::abs(cover->width() - cover->height()), 3) << cover->width() << "x" << cover->height();
  EXPECT_LT(cover->left(), 200);
  EXPECT_GT(cover->bottom(), 1000);
  EXPECT_LT(lifted.bottom(), cover->top()) << "see " << (root / "lumora-card.png").string();
  EXPECT_LE(std::abs(lifted.height() - line.height()), 4) << lifted.height() << " against " << line.height();

  // While the full-screen view holds the display (music plays), the X saver stays off past its
  // 2 s of idleness; once Escape ends the hold, it starts 2 s later.
  playerctl("play");
  ASSERT_TRUE(statusBecomes("Playing"));
  ASSERT_EQ(x.run("xset s 2"), 0);
  EXPECT_FALSE(x.waitFor([&] { return screenSaverOn(x); }, 3.5));
  ASSERT_EQ(x.run("xdotool key Escape"), 0);
  EXPECT_TRUE(x.waitFor([&] { return fullScreenHost() == 0; }));
  EXPECT_TRUE(x.waitFor([&] { return screenSaverOn(x); }, 6));

  // The switch on again (the pointer wakes the screens, the key is activity): within 8 s Lumora
  // stands in.
  ASSERT_EQ(x.run("xset s 3"), 0);
  ASSERT_EQ(x.run("xdotool mousemove 740 600"), 0);
  ASSERT_EQ(x.run("xdotool windowactivate --sync " + std::to_string(player) + " key ctrl+comma"), 0);
  ASSERT_TRUE(x.waitFor([&] { return x.activeWindow() == settings; }));
  ASSERT_EQ(x.run("xdotool key space"), 0);
  EXPECT_TRUE(x.waitFor([&] { return fullScreenHost() != 0; }, 10)) << slurp(errors);
  EXPECT_FALSE(screenSaverOn(x));
  // Its end swallows the key (which would flip the switch again); the switch is stored on.
  ASSERT_EQ(x.run("xdotool key space"), 0);
  EXPECT_TRUE(x.waitFor([&] { return fullScreenHost() == 0; }));
  EXPECT_EQ(playerctl("status"), "Playing");
  EXPECT_EQ(end(relaunched, SIGTERM), 0) << slurp(errors);
  EXPECT_EQ(preferences().value("lumoWhenIdle", false), true);
}

}  // namespace lumora_run_tests
}  // namespace ondrel
