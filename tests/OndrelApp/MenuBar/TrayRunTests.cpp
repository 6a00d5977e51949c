// The real Ondrel with its tray icon, desktop card and animated window icon, end to end: under
// Xvfb + openbox with a private PulseAudio server and a private session bus on which the test
// runs a StatusNotifierWatcher with a host, so that the tray icon is a StatusNotifierItem whose
// menu goes over com.canonical.dbusmenu.
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <iterator>

#include <QWidget>

#include "OndrelCore/Icon/AppIconArt.h"
#include "tests/OndrelApp/OndrelRunSupport.h"
#include "tests/support/StatusNotifierWatcher.h"

namespace ondrel::testing {
namespace {

// A window's _NET_WM_ICON as pictures (ARGB32), read over a connection of the test's own.
std::vector<QImage> windowIcons(const std::string& display, unsigned long window) {
  std::vector<QImage> icons;
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return icons;
  }
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 12, "_NET_WM_ICON"), nullptr);
  if (atom) {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, static_cast<xcb_window_t>(window), atom->atom, XCB_ATOM_CARDINAL, 0, 1 << 22),
        nullptr);
    if (reply) {
      const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
      const std::size_t n = static_cast<std::size_t>(xcb_get_property_value_length(reply)) / 4;
      for (std::size_t i = 0; i + 2 <= n;) {
        const int w = static_cast<int>(data[i]), h = static_cast<int>(data[i + 1]);
        i += 2;
        if (w <= 0 || h <= 0 || i + static_cast<std::size_t>(w) * h > n) break;
        QImage image(w, h, QImage::Format_ARGB32);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) image.setPixel(x, y, data[i + static_cast<std::size_t>(y) * w + x]);
        i += static_cast<std::size_t>(w) * h;
        icons.push_back(image);
      }
      std::free(reply);
    }
    std::free(atom);
  }
  xcb_disconnect(c);
  std::sort(icons.begin(), icons.end(), [](const QImage& a, const QImage& b) { return a.width() < b.width(); });
  return icons;
}

bool isStandardIcon(const std::vector<QImage>& icons) {
  const int sizes[] = {16, 32, 64, 128};
  if (icons.size() != std::size(sizes)) return false;
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    const QImage expected =
        AppIconArt::image(sizes[i]).convertToFormat(QImage::Format_ARGB32_Premultiplied).convertToFormat(QImage::Format_ARGB32);
    if (icons[i].size() != expected.size()) return false;
    for (int y = 0; y < expected.height(); ++y)
      for (int x = 0; x < expected.width(); ++x) {
        const QColor a = icons[i].pixelColor(x, y), b = expected.pixelColor(x, y);
        if (std::abs(a.alpha() - b.alpha()) > 2 || std::abs(a.red() - b.red()) > 3 || std::abs(a.green() - b.green()) > 3 ||
            std::abs(a.blue() - b.blue()) > 3)
          return false;
      }
  }
  return true;
}

TEST_F(OndrelRunTest, TrayIconDesktopCardAndAnimatedWindowIcon) {
  ONDREL_REQUIRE_X(x);
  ONDREL_REQUIRE_SOUND_SERVER(server);
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  x.application();
  StatusNotifierWatcher watcher(QDBusConnection::connectToBus(bus.qAddress(), "watcher"));
  ASSERT_TRUE(watcher.ok());
  const auto media = testing::makeTempFolder("run-tray");
  // Tones that change pitch and loudness every 0.3 s: the bars keep moving.
  std::vector<float> tones;
  for (int i = 0; i < 200; ++i) {
    const std::vector<float> part = testing::sine(220 + 330 * (i % 4), 0.1 + 0.1 * (i % 3), 13230, 44100, 2);
    tones.insert(tones.end(), part.begin(), part.end());
  }
  testing::writeWav(media / "tone.wav", tones, 44100, 2);

  // A task bar's stand-in, a dock window: the animated icon is drawn only where one shows window
  // icons, at the largest size the window manager asks for.
  QWidget taskBar;
  taskBar.setGeometry(0, 870, 1280, 30);
  ASSERT_EQ(x.run("xprop -id " + std::to_string(taskBar.winId()) +
                  " -f _NET_WM_WINDOW_TYPE 32a -set _NET_WM_WINDOW_TYPE _NET_WM_WINDOW_TYPE_DOCK"),
            0);
  taskBar.show();
  ASSERT_EQ(x.run("xprop -root -f WM_ICON_SIZE 32c -set WM_ICON_SIZE 16,16,48,48,1,1"), 0);

  pid_t pid = start({});
  const unsigned long main = window("Ondrel");
  ASSERT_NE(main, 0u) << slurp(errors);
  ASSERT_TRUE(x.waitFor([&] { return !watcher.items().empty(); })) << slurp(errors);
  ASSERT_EQ(watcher.items().size(), 1);
  const QString item = watcher.items().front();
  EXPECT_EQ(watcher.toolTip(item), "Ondrel");
  EXPECT_EQ(watcher.status(item), "Active");
  EXPECT_TRUE(isStandardIcon(windowIcons(x.display(), main)));
  // The stopped label: the four bars of the glyph, opaque, on the largest picture.
  const std::vector<QImage> pictures = watcher.iconPixmaps(item);
  ASSERT_FALSE(pictures.empty());
  EXPECT_GT(pictures.front().pixelColor(pictures.front().width() / 2, pictures.front().height() / 2).alpha() +
                pictures.front().pixelColor(pictures.front().width() * 6 / 16, pictures.front().height() * 12 / 22).alpha(),
            0);

  // The menu's rows over dbusmenu.
  ASSERT_TRUE(watcher.aboutToShow(item, 0));
  StatusNotifierWatcher::MenuItem menu = watcher.layout(item);
  std::vector<QString> labels;
  for (const auto& row : menu.children)
    if (row.visible) labels.push_back(row.label);
  EXPECT_EQ(labels, (std::vector<QString>{"Previous", "Play", "Stop", "Next", "", "Stop After Current Track",
                                          "Sleep Timer", "", "Show Ondrel", "Show Track in Menu Bar", "", "Controls"}));
  const auto* stopAfter = StatusNotifierWatcher::find(menu, "Stop After Current Track");
  ASSERT_TRUE(stopAfter);
  EXPECT_EQ(stopAfter->shortcut, (QStringList{"Super", "V"}));
  const auto* showsTrack = StatusNotifierWatcher::find(menu, "Show Track in Menu Bar");
  ASSERT_TRUE(showsTrack);
  EXPECT_EQ(showsTrack->toggleType, "checkmark");
  EXPECT_EQ(showsTrack->toggleState, 1);
  ASSERT_TRUE(StatusNotifierWatcher::find(menu, "Sleep Timer"));
  ASSERT_TRUE(watcher.aboutToShow(item, StatusNotifierWatcher::find(menu, "Sleep Timer")->id));
  menu = watcher.layout(item);
  const auto* sleep = StatusNotifierWatcher::find(menu, "Sleep Timer");
  ASSERT_TRUE(sleep);
  ASSERT_GE(sleep->children.size(), 3u);
  EXPECT_FALSE(sleep->children.front().label.isEmpty());
  EXPECT_FALSE(sleep->children.front().enabled);  // its status line
  EXPECT_TRUE(StatusNotifierWatcher::find(*sleep, "Off"));
  EXPECT_TRUE(StatusNotifierWatcher::find(*sleep, "2 Hours"));
  const auto* controls = StatusNotifierWatcher::find(menu, "Controls");
  ASSERT_TRUE(controls);
  ASSERT_TRUE(watcher.aboutToShow(item, controls->id));
  menu = watcher.layout(item);
  EXPECT_TRUE(StatusNotifierWatcher::find(*StatusNotifierWatcher::find(menu, "Controls"), "Output Device"));

  // A second start with a tone: the card, the tooltip, and the animated icon.
  server.startRecording();
  pid_t second = start({(media / "tone.wav").string()});
  EXPECT_EQ(waitFor(second, 10), 0) << slurp(errors);
  EXPECT_NE(window("Ondrel Track Card"), 0u);
  EXPECT_TRUE(statusBecomes("Playing"));
  EXPECT_TRUE(x.waitFor([&] { return watcher.toolTip(item) == "tone"; })) << watcher.toolTip(item).toStdString();
  std::vector<QImage> frame;
  ASSERT_TRUE(x.waitFor([&] {
    frame = windowIcons(x.display(), main);
    return frame.size() == 1 && frame[0].size() == QSize(48, 48);
  }));
  EXPECT_TRUE(x.waitFor([&] {
    const std::vector<QImage> next = windowIcons(x.display(), main);
    return next.size() == 1 && next[0] != frame[0];
  }));

  // "Pause" in the tray's menu; the bars fall and the standard icon returns.
  ASSERT_TRUE(watcher.aboutToShow(item, 0));
  menu = watcher.layout(item);
  const auto* pause = StatusNotifierWatcher::find(menu, "Pause");
  ASSERT_TRUE(pause);
  ASSERT_TRUE(watcher.event(item, pause->id, "clicked"));
  EXPECT_TRUE(statusBecomes("Paused"));
  EXPECT_TRUE(x.waitFor([&] { return isStandardIcon(windowIcons(x.display(), main)); }, 5));

  // The screen saver stops the animation at once, and its end starts it again.
  ASSERT_EQ(x.run("DBUS_SESSION_BUS_ADDRESS='" + bus.address() + "' playerctl -p ondrel play"), 0);
  ASSERT_TRUE(x.waitFor([&] { return windowIcons(x.display(), main).size() == 1; }));
  ASSERT_EQ(x.run("xset s activate"), 0);
  EXPECT_TRUE(x.waitFor([&] { return isStandardIcon(windowIcons(x.display(), main)); }, 2));
  ASSERT_EQ(x.run("xset s reset"), 0);
  EXPECT_TRUE(x.waitFor([&] { return windowIcons(x.display(), main).size() == 1; }, 5));

  // The main window minimised: the next window that shows takes the frames, and the main
  // window's icon is the standard one again. With every window minimised none has frames.
  const unsigned long equalizer = window("Ondrel Equalizer"), playlist = window("Ondrel Playlist");
  ASSERT_NE(equalizer, 0u);
  ASSERT_NE(playlist, 0u);
  ASSERT_EQ(x.run("xdotool windowminimize --sync " + std::to_string(main)), 0);
  ASSERT_TRUE(x.waitFor([&] { return !x.geometry(main).viewable; }));
  EXPECT_TRUE(x.waitFor([&] {
    return isStandardIcon(windowIcons(x.display(), main)) &&
           (windowIcons(x.display(), equalizer).size() == 1 || windowIcons(x.display(), playlist).size() == 1);
  }, 5));
  for (unsigned long other : {equalizer, playlist}) ASSERT_EQ(x.run("xdotool windowminimize --sync " + std::to_string(other)), 0);
  EXPECT_TRUE(x.waitFor([&] {
    return isStandardIcon(windowIcons(x.display(), equalizer)) && isStandardIcon(windowIcons(x.display(), playlist));
  }, 5));

  // "Show Ondrel" brings a minimised main window back as the active one.
  menu = watcher.layout(item);
  ASSERT_TRUE(watcher.event(item, StatusNotifierWatcher::find(menu, "Show Ondrel")->id, "clicked"));
  EXPECT_TRUE(x.waitFor([&] { return x.geometry(main).viewable && x.activeWindow() == main; }));

  server.stopRecording();
  EXPECT_EQ(end(pid, SIGTERM), 0) << slurp(errors);
}

}  // namespace
}  // namespace ondrel::testing
