// The Lumora view under Xvfb + openbox with the real renderer, local playback on the virtual output
// and the main queue on virtual time: one frame per tick while music plays, rest after 5 s of
// silence, no frames while minimised, the pictures of two presets moving their own way, the key
// table, the flash label, the context menu, and full screen on the first of two monitors (the
// host window, the black second monitor, the track card, the display-awake inhibit on a fake
// screen saver, the hidden pointer); the band style of the lyrics over a known picture, and the
// pointer that a real move shows and that is blank again 3 s later.
#include <QLabel>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "OndrelApp/Lumora/LumoView.h"
#include "OndrelApp/TrackCard/TrackCard.h"
#include "OndrelCore/Lyrics/Lyrics.h"
#include "tests/OndrelApp/FullScreen/FakeScreenSaver.h"
#include "tests/OndrelApp/ShellTestSupport.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/XSession.h"

// Last, and its macros that clash with Qt's names undone.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#undef KeyPress
#undef KeyRelease
#undef ButtonPress
#undef ButtonRelease
#undef FocusIn
#undef FocusOut
#undef Expose
#undef None
#undef Bool
#undef Status
#undef Success
#undef Always
#undef CursorShape

namespace ondrel {
namespace {

class LumoViewTest : public testing::ControllerTest {
 protected:
  LumoViewTest() { LumoRenderer::prepareApplication(); }

  // One tick of the frame clock, then the paint it asked for.
  void tick() {
    output->advance(1.0 / 60);
    queue.advance(1.0 / 60);
    x.waitFor([] { return false; }, 0.0);
  }
  // Ticks until `frames` more frames were drawn; false when a tick drew none (within 5 s). A view
  // that just moved to another window starts its clock again only once the system reports that
  // window visible, which can come after the window is mapped: each tick waits for the clock.
  bool drawFrames(int frames) {
    for (int i = 0; i < frames; ++i) {
      if (!x.waitFor([&] { return view->isClockRunning(); }, 5)) return false;
      const auto before = view->frameCount();
      output->advance(1.0 / 60);
      queue.advance(1.0 / 60);
      if (!x.waitFor([&] { return view->frameCount() > before; }, 5)) return false;
      if (view->frameCount() != before + 1) return false;
    }
    return true;
  }
  QImage shot() {
    const QPoint at = view->mapToGlobal(QPoint(0, 0));
    return x.screenshot().copy(at.x(), at.y(), view->width(), view->height());
  }
  void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {}) {
    QKeyEvent event(QEvent::KeyPress, key, modifiers, text);
    QCoreApplication::sendEvent(view, &event);
  }

  static testing::XSession::Options twoMonitors() {
    testing::XSession::Options o;
    o.monitors = {{0, 0, 800, 1200}, {800, 0, 800, 1200}};
    return o;
  }
  // The visible window titled exactly "Lumora" in full-screen state; 0 when none.
  unsigned long fullScreenHost() const {
    std::istringstream ids(x.output("xdotool search --onlyvisible --name '^Lumora$'"));
    for (unsigned long candidate; ids >> candidate;)
      if (x.xprop(candidate, "_NET_WM_STATE").find("_NET_WM_STATE_FULLSCREEN") != std::string::npos) return candidate;
    return 0;
  }

  testing::PrivateBus bus;
  testing::XSession x{twoMonitors()};
  std::unique_ptr<QWidget> host;
  LumoView* view = nullptr;
};

// Whether the pointer's cursor on the display shows no pixel at all (XFixes' image of the cursor
// the server shows now); false when that cannot be asked.
bool cursorBlank(const testing::XSession& x) {
  Display* display = XOpenDisplay(x.display().c_str());
  if (!display) return false;
  bool blank = false;
  int events = 0, errors = 0;
  if (XFixesQueryExtension(display, &events, &errors)) {
    if (XFixesCursorImage* image = XFixesGetCursorImage(display)) {
      blank = true;
      for (int i = 0; i < int(image->width) * int(image->height); ++i)
        if ((image->pixels[i] >> 24) & 0xff) blank = false;
      XFree(image);
    }
  }
  XCloseDisplay(display);
  return blank;
}

bool isBlack(const QImage& image) {
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (qGray(image.pixel(x, y)) > 30) return false;
  return true;
}

TEST_F(LumoViewTest, FramesRestKeysAndMenu) {
  ONDREL_REQUIRE_X(x);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  x.application();
  testing::ScreenSaverThread saver(bus.qAddress());
  ASSERT_TRUE(saver.isServing());
  host = std::make_unique<QWidget>();
  host->setWindowTitle("Lumora test");
  host->resize(356, 256);
  int changes = 0;
  view = LumoView::make(controller, {.preset = "Waterfall", .autoChange = false, .showsTrackInfo = true},
                        host.get(), nullptr, 42);
  ASSERT_NE(view, nullptr);
  view->onChange = [&] { ++changes; };
  std::vector<int> offered;
  view->onKey = [&](QKeyEvent& event) {
    offered.push_back(event.key());
    return true;
  };
  view->setGeometry(0, 0, 356, 256);
  host->show();
  ASSERT_TRUE(x.waitFor([&] { return view->isClockRunning(); }));
  EXPECT_EQ(view->engine().currentName(), "Waterfall");

  {
    SCOPED_TRACE("while music plays every tick draws one frame; the first reports the preset silently");
    controller->open(files({"long.wav"}));
    queue.runUntilIdle();
    ASSERT_EQ(player->state(), PlaybackState::playing);
    ASSERT_TRUE(drawFrames(1));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(view->flashText(), "");
    ASSERT_TRUE(drawFrames(40));
  }

  {
    SCOPED_TRACE("Waterfall moves a bright bar down, Ember up");
    const QImage playing = shot();
    ASSERT_TRUE(drawFrames(3));
    EXPECT_FALSE(isBlack(playing));
    EXPECT_NE(playing, shot());
    for (const auto& [name, down] : {std::pair{"Waterfall", true}, std::pair{"Ember", false}}) {
      const auto& presets = view->engine().presets();
      std::int64_t index = 0;
      while (presets[static_cast<std::size_t>(index)].name() != name) ++index;
      view->engine().select(index, false);
      ASSERT_TRUE(drawFrames(2));
      // A white bar across the middle of the picture.
      view->makeCurrent();
      const auto size = *view->renderer().size();
      std::vector<float> bar(static_cast<std::size_t>(size.width * size.height * 4), 0.0f);
      for (std::int64_t y = size.height / 2 - 2; y <= size.height / 2 + 2; ++y)
        for (std::int64_t xx = 0; xx < size.width * 4; ++xx) bar[static_cast<std::size_t>(y * size.width * 4 + xx)] = 1;
      view->renderer().putPicture(bar);
      view->doneCurrent();
      ASSERT_TRUE(drawFrames(8));
      const QImage picture = shot();
      // The brightest row of the middle half, over the middle third of the columns.
      int brightest = 0;
      double most = -1;
      for (int y = picture.height() / 4; y < picture.height() * 3 / 4; ++y) {
        double sum = 0;
        for (int xx = picture.width() / 3; xx < picture.width() * 2 / 3; ++xx) sum += qGray(picture.pixel(xx, y));
        if (sum > most) {
          most = sum;
          brightest = y;
        }
      }
      if (down) {
        EXPECT_GT(brightest, picture.height() / 2 + 3) << name;
      } else {
        EXPECT_LT(brightest, picture.height() / 2 - 3) << name;
      }
    }
  }

  {
    SCOPED_TRACE("paused: silence for 5 s, then rest; play wakes it");
    controller->pause();
    queue.runUntilIdle();
    ASSERT_TRUE(drawFrames(290));
    for (int i = 0; i < 40 && !view->isResting(); ++i) tick();
    EXPECT_TRUE(view->isResting());
    EXPECT_FALSE(view->isClockRunning());
    const auto rested = view->frameCount();
    for (int i = 0; i < 30; ++i) tick();
    EXPECT_EQ(view->frameCount(), rested);
    controller->resume();
    queue.runUntilIdle();
    EXPECT_TRUE(view->isClockRunning());
    ASSERT_TRUE(drawFrames(3));
  }

  {
    SCOPED_TRACE("minimised the clock stops; shown again it draws");
    const auto id = static_cast<unsigned long>(host->winId());
    ASSERT_EQ(x.run("xdotool windowminimize " + std::to_string(id)), 0);
    ASSERT_TRUE(x.waitFor([&] { return !view->isClockRunning(); }));
    ASSERT_EQ(x.run("xdotool windowmap " + std::to_string(id)), 0);
    ASSERT_TRUE(x.waitFor([&] { return view->isClockRunning(); }));
    ASSERT_TRUE(drawFrames(2));
  }

  {
    SCOPED_TRACE("keys");
    view->setAutoChange(false);
    const auto before = view->engine().current();
    struct Case {
      Qt::Key key;
      Qt::KeyboardModifiers modifiers;
      const char* text;
      bool offered;
      bool presetChanges;
    };
    for (const Case& c : {Case{Qt::Key_N, Qt::ControlModifier, "\x0e", true, false},
                          Case{Qt::Key_N, Qt::AltModifier, "n", true, false},
                          Case{Qt::Key_N, Qt::MetaModifier, "n", true, false},
                          Case{Qt::Key_Escape, Qt::NoModifier, "\x1b", false, false},
                          Case{Qt::Key_L, Qt::NoModifier, "l", true, false},
                          Case{Qt::Key_Q, Qt::NoModifier, "q", true, false},
                          Case{Qt::Key_Shift, Qt::ShiftModifier, "", true, false},
                          Case{Qt::Key_N, Qt::ShiftModifier, "N", false, true}}) {
      offered.clear();
      const auto current = view->engine().current();
      press(c.key, c.modifiers, c.text);
      EXPECT_EQ(offered.size(), c.offered ? 1u : 0u) << c.key << " " << c.modifiers;
      EXPECT_EQ(view->engine().current() != current, c.presetChanges) << c.key << " " << c.modifiers;
    }
    EXPECT_NE(view->engine().current(), before);

    changes = 0;
    offered.clear();
    press(Qt::Key_N, Qt::NoModifier, "n");
    EXPECT_TRUE(view->engine().isBlending());
    EXPECT_EQ(view->flashText().toStdString(), view->engine().currentName());
    EXPECT_EQ(changes, 1);
    const auto afterN = view->engine().current();
    press(Qt::Key_P, Qt::NoModifier, "p");
    EXPECT_NE(view->engine().current(), afterN);
    EXPECT_EQ(changes, 2);
    press(Qt::Key_H, Qt::NoModifier, "h");
    EXPECT_FALSE(view->engine().isBlending());
    EXPECT_EQ(changes, 3);
    press(Qt::Key_A, Qt::NoModifier, "a");
    EXPECT_TRUE(view->engine().autoChange);
    EXPECT_EQ(view->flashText(), "Auto-change on");
    press(Qt::Key_A, Qt::NoModifier, "A");
    EXPECT_FALSE(view->engine().autoChange);
    EXPECT_EQ(view->flashText(), "Preset locked");
    EXPECT_EQ(changes, 5);
    view->setAutoChange(false);
    EXPECT_EQ(changes, 5);
    EXPECT_TRUE(offered.empty());

    player->setVolume(1.0f);
    press(Qt::Key_Up);
    EXPECT_EQ(player->volume(), 1.0f);
    EXPECT_EQ(view->flashText(), "Volume 100%");
    player->setVolume(0.82f);
    press(Qt::Key_Down);
    EXPECT_EQ(view->flashText(), "Volume 80%");
    press(Qt::Key_T, Qt::NoModifier, "t");
    EXPECT_EQ(view->flashText().toStdString(), player->track()->displayTitle());
  }

  {
    SCOPED_TRACE("the flash label sits top right and goes after 3 s");
    view->flash("Hello");
    QLabel& label = view->flashLabel();
    EXPECT_EQ(label.font().pixelSize(), 11);
    EXPECT_NEAR(label.geometry().right() + 1, view->width() - 0.6 * 11, 1.0);
    EXPECT_NEAR(label.geometry().top(), 0.4 * 11, 1.0);
    queue.advance(2.9);
    EXPECT_EQ(view->flashText(), "Hello");
    queue.advance(0.2);
    EXPECT_EQ(view->flashText(), "");
  }

  {
    SCOPED_TRACE("select by name");
    changes = 0;
    const auto current = view->engine().current();
    EXPECT_FALSE(view->select("No Such Preset"));
    EXPECT_EQ(view->engine().current(), current);
    EXPECT_EQ(changes, 0);
    view->engine().select(0, false);
    ASSERT_TRUE(view->select("hYPERSPACE"));
    EXPECT_EQ(view->engine().currentName(), "Hyperspace");
    EXPECT_TRUE(view->engine().isBlending());
  }

  {
    SCOPED_TRACE("context menu");
    std::unique_ptr<QMenu> menu(view->makeMenu());
    std::vector<std::string> titles;
    for (QAction* a : menu->actions()) titles.push_back(a->isSeparator() ? "-" : a->text().toStdString());
    EXPECT_EQ(titles, (std::vector<std::string>{"Next Preset (N)", "Previous Preset (P)", "Presets", "-",
                                                "Change Presets Automatically (A)", "Track Info in Full Screen",
                                                "Lyrics in Full Screen (L)", "Full Screen (F)"}));
    QMenu* presets = menu->actions()[2]->menu();
    ASSERT_NE(presets, nullptr);
    ASSERT_EQ(presets->actions().size(), 15);
    int checked = 0;
    for (QAction* a : presets->actions()) checked += a->isChecked();
    EXPECT_EQ(checked, 1);
    EXPECT_TRUE(presets->actions()[view->engine().current()]->isChecked());
    presets->actions()[6]->trigger();
    EXPECT_EQ(view->engine().currentName(), "Waterfall");
    EXPECT_EQ(view->flashText(), "Waterfall");

    const bool automatic = view->engine().autoChange;
    menu->actions()[4]->trigger();
    EXPECT_NE(view->engine().autoChange, automatic);
    changes = 0;
    menu->actions()[5]->trigger();
    EXPECT_FALSE(view->showsTrackInfo());
    EXPECT_EQ(view->flashText(), "Track info off");
    EXPECT_EQ(changes, 1);
    std::unique_ptr<QMenu> again(view->makeMenu());
    EXPECT_FALSE(again->actions()[5]->isChecked());
    const auto current = view->engine().current();
    again->actions()[0]->trigger();
    EXPECT_NE(view->engine().current(), current);

    QMenu* styles = again->actions()[6]->menu();
    ASSERT_NE(styles, nullptr);
    std::vector<std::string> names;
    for (QAction* a : styles->actions()) names.push_back(a->text().toStdString() + (a->isChecked() ? "*" : ""));
    EXPECT_EQ(names, (std::vector<std::string>{"Off*", "Halo", "Band"}));
    changes = 0;
    styles->actions()[2]->trigger();
    EXPECT_EQ(view->lyricsStyle(), LumoLyrics::Style::band);
    EXPECT_EQ(view->flashText(), "Lyrics: band (no synced lyrics)");
    EXPECT_EQ(changes, 1);
    // Outside full screen the overlay stays hidden whatever the style.
    ASSERT_TRUE(drawFrames(1));
    EXPECT_TRUE(view->lyricsOverlay().isHidden());
    view->setLyricsStyle(LumoLyrics::Style::band);
    EXPECT_EQ(changes, 1);
    view->setLyricsStyle(LumoLyrics::Style::off);
    EXPECT_EQ(view->flashText(), "Lyrics off");
  }

  {
    SCOPED_TRACE("F: full screen on the window's monitor, the picture carried over, one inhibit while playing");
    controller->open(files({"long.wav"}));
    queue.runUntilIdle();
    ASSERT_EQ(player->state(), PlaybackState::playing);
    ASSERT_TRUE(drawFrames(5));
    press(Qt::Key_F, Qt::NoModifier, "f");
    ASSERT_TRUE(view->isFullScreen());
    unsigned long hostId = 0;
    ASSERT_TRUE(x.waitFor([&] { return (hostId = fullScreenHost()) != 0; }));
    testing::XWindowGeometry hosted;
    EXPECT_TRUE(x.waitFor([&] {
      hosted = x.geometry(hostId);
      return hosted.x == 0 && hosted.y == 0 && hosted.width == 800 && hosted.height == 1200;
    })) << hosted.x << "," << hosted.y << " " << hosted.width << "x" << hosted.height;
    ASSERT_TRUE(x.waitFor([&] { return view->width() == 800 && view->height() == 1200; }));
    ASSERT_TRUE(drawFrames(3));
    EXPECT_FALSE(isBlack(x.screenshot().copy(0, 0, 800, 1200)));
    const std::string inhibit = "Inhibit Ondrel Lumora is full screen while music plays";
    EXPECT_TRUE(x.waitFor([&] { return saver.saver().calls() == std::vector<std::string>{inhibit}; }));
    EXPECT_TRUE(view->keepsDisplayAwake());
    EXPECT_TRUE(view->idleCursor().isPointerHidden());
    // Flashes grow with the screen: max(11, H / 45).
    view->flash("Big");
    EXPECT_EQ(view->flashLabel().font().pixelSize(), std::lround(1200 / 45.0));

    // Track info is off (the menu above): no card until T asks for one, then 6 s of it.
    EXPECT_FALSE(view->showsTrackInfo());
    EXPECT_FALSE(view->card().shown());
    press(Qt::Key_T, Qt::NoModifier, "t");
    ASSERT_TRUE(view->card().shown());
    EXPECT_EQ(view->card().shown()->title, player->track()->title());
    EXPECT_FALSE(view->card().shown()->next);  // nothing plays next
    queue.advance(5.9);
    EXPECT_TRUE(view->card().shown());
    queue.advance(0.2);
    EXPECT_FALSE(view->card().shown());

    // Track info on: a new track is introduced; with under 20 s left and a next item the card
    // stays up with the "Up next" line.
    std::unique_ptr<QMenu> menu(view->makeMenu());
    EXPECT_TRUE(menu->actions()[7]->isChecked());
    menu->actions()[5]->trigger();
    ASSERT_TRUE(view->showsTrackInfo());
    controller->open(files({"long.wav", "t1.wav"}));
    queue.runUntilIdle();
    ASSERT_TRUE(view->isIntroducing());
    ASSERT_TRUE(view->card().shown());
    EXPECT_EQ(view->card().shown()->next, std::optional<std::string>("t1"));
    queue.advance(6.5);
    EXPECT_TRUE(view->card().shown());

    // Holding follows playing: released on pause, taken again on play, released on leaving.
    const auto last = [&] {
      const std::vector<std::string> calls = saver.saver().calls();
      return calls.empty() ? std::string() : calls.back();
    };
    const auto released = [&] {
      const std::vector<std::uint32_t> cookies = saver.saver().cookies();
      return !cookies.empty() && last() == "UnInhibit " + std::to_string(cookies.back());
    };
    EXPECT_TRUE(x.waitFor([&] { return last() == inhibit && view->keepsDisplayAwake(); }));
    controller->pause();
    queue.runUntilIdle();
    EXPECT_TRUE(x.waitFor(released));
    EXPECT_FALSE(view->keepsDisplayAwake());
    controller->resume();
    queue.runUntilIdle();
    EXPECT_TRUE(x.waitFor([&] { return last() == inhibit && view->keepsDisplayAwake(); }));

    // Escape: back in the window, the picture kept, the inhibit released, no card.
    press(Qt::Key_Escape, Qt::NoModifier, "\x1b");
    EXPECT_FALSE(view->isFullScreen());
    EXPECT_EQ(view->parentWidget(), host.get());
    EXPECT_TRUE(x.waitFor([&] { return !x.geometry(hostId).viewable; }));
    EXPECT_TRUE(x.waitFor(released));
    EXPECT_FALSE(view->card().shown());
    EXPECT_FALSE(view->idleCursor().isPointerHidden());
    ASSERT_TRUE(x.waitFor([&] { return view->width() == 356; }));
    ASSERT_TRUE(drawFrames(2));
    EXPECT_FALSE(isBlack(shot()));
  }

  {
    SCOPED_TRACE("all screens: the other monitor turns black; a double click toggles");
    view->setFullScreen(true, true);
    ASSERT_TRUE(view->isFullScreen());
    ASSERT_EQ(view->blackouts().size(), 1u);
    const auto black = static_cast<unsigned long>(view->blackouts()[0]->winId());
    testing::XWindowGeometry covered;
    EXPECT_TRUE(x.waitFor([&] {
      covered = x.geometry(black);
      return covered.viewable && covered.x == 800 && covered.width == 800 && covered.height == 1200;
    })) << covered.x << " " << covered.width << "x" << covered.height;
    EXPECT_TRUE(x.waitFor([&] { return isBlack(x.screenshot().copy(800, 0, 800, 1200)); }));
    view->setFullScreen(false, false);
    EXPECT_TRUE(view->blackouts().empty());
    EXPECT_TRUE(x.waitFor([&] { return !x.geometry(black).viewable; }));

    QTest::mouseDClick(view, Qt::LeftButton);
    EXPECT_TRUE(view->isFullScreen());
    EXPECT_TRUE(view->blackouts().empty());
    QTest::mouseDClick(view, Qt::LeftButton);
    EXPECT_FALSE(view->isFullScreen());
  }

  {
    SCOPED_TRACE("the pointer: blank at once in full screen, a real move shows it, 3 s later blank again");
    ASSERT_EQ(x.run("xdotool mousemove 200 300"), 0);
    EXPECT_TRUE(x.waitFor([&] { return QCursor::pos() == QPoint(200, 300); }));
    view->setFullScreen(true, false);
    ASSERT_TRUE(x.waitFor([&] { return fullScreenHost() != 0 && view->width() == 800; }));
    EXPECT_TRUE(x.waitFor([&] { return cursorBlank(x); }));
    EXPECT_FALSE(view->idleCursor().isShown());
    ASSERT_EQ(x.run("xdotool mousemove 300 500"), 0);
    EXPECT_TRUE(x.waitFor([&] { return view->idleCursor().isShown(); }));
    EXPECT_TRUE(x.waitFor([&] { return !cursorBlank(x); }));
    queue.advance(2.9);
    x.waitFor([] { return false; }, 0.2);
    EXPECT_FALSE(cursorBlank(x));
    EXPECT_TRUE(view->idleCursor().isShown());
    queue.advance(0.2);
    EXPECT_TRUE(x.waitFor([&] { return cursorBlank(x); }));
    EXPECT_FALSE(view->idleCursor().isShown());
    view->setFullScreen(false, false);
    EXPECT_TRUE(x.waitFor([&] { return !cursorBlank(x); }));
  }

  {
    SCOPED_TRACE("the band style over a known picture: the white line centred near the bottom on a "
                 "translucent black rounded band 0.45 f beyond it on each side");
    const std::optional<Lyrics> sung = Lyrics::parse("[00:00.00]Sing it with the band\n");
    ASSERT_TRUE(sung);
    view->setLyrics(*sung);
    view->setLyricsStyle(LumoLyrics::Style::band);
    controller->open(files({"long.wav"}));
    queue.runUntilIdle();
    ASSERT_EQ(player->state(), PlaybackState::playing);
    // The pointer on the other monitor, so that no move over the view brings the card up.
    ASSERT_EQ(x.run("xdotool mousemove 1200 600"), 0);
    EXPECT_TRUE(x.waitFor([&] { return QCursor::pos() == QPoint(1200, 600); }));
    view->setFullScreen(true, false);
    ASSERT_TRUE(x.waitFor([&] { return fullScreenHost() != 0 && view->width() == 800 && view->height() == 1200; }));
    ASSERT_TRUE(drawFrames(3));
    EXPECT_FALSE(view->lyricsOverlay().isHidden());
    // Paused: the view draws silence for 5 s and rests; the line stays (the time is kept).
    controller->pause();
    queue.runUntilIdle();
    for (int i = 0; i < 6 * 60 && !view->isResting(); ++i) tick();
    ASSERT_TRUE(view->isResting());
    // The track card that entering full screen brought (track info is on) goes after its 6 s;
    // the line sinks back to its place.
    queue.advance(7);
    EXPECT_FALSE(view->card().shown());
    // A known picture, one colour all over: whatever the preset's colour chain makes of it stays
    // one colour, so the band is that colour halved.
    view->makeCurrent();
    const std::optional<LumoRenderer::Size> size = view->renderer().size();
    ASSERT_TRUE(size);
    std::vector<float> picture(std::size_t(size->width) * size->height * 4);
    for (std::size_t i = 0; i < picture.size(); i += 4) {
      picture[i] = 0.8f;
      picture[i + 1] = 0.7f;
      picture[i + 2] = 0.6f;
      picture[i + 3] = 1.0f;
    }
    view->renderer().putPicture(picture);
    view->doneCurrent();
    view->update();
    const auto uniform = [](const QImage& image, const QRect& area) {
      const QRgb first = image.pixel(area.topLeft());
      for (int y = area.top(); y <= area.bottom(); y += 3)
        for (int x0 = area.left(); x0 <= area.right(); x0 += 3)
          if (image.pixel(x0, y) != first) return false;
      return qGray(first) > 60;
    };
    QImage band;
    // The known picture shown, the line's rise over (two shots agree).
    ASSERT_TRUE(x.waitFor(
        [&] {
          const QImage previous = band;
          band = x.screenshot().copy(0, 0, 800, 1200);
          return uniform(band, QRect(0, 0, 800, 900)) && band == previous;
        },
        20));
    EXPECT_FALSE(view->card().shown());
    const std::filesystem::path saved = x.folder().parent_path() / "lumora-band.png";
    band.save(QString::fromStdString(saved.string()));
    const QRgb picturePixel = band.pixel(20, 20);
    const auto halved = [&](QRgb p) {
      return std::abs(qRed(p) - qRed(picturePixel) / 2) <= 4 && std::abs(qGreen(p) - qGreen(picturePixel) / 2) <= 4 &&
             std::abs(qBlue(p) - qBlue(picturePixel) / 2) <= 4;
    };
    QRect text, dark;
    for (int y = 900; y < 1200; ++y)
      for (int x0 = 0; x0 < 800; ++x0) {
        const QRgb p = band.pixel(x0, y);
        if (qRed(p) > 245 && qGreen(p) > 245 && qBlue(p) > 245) text |= QRect(x0, y, 1, 1);
        if (halved(p)) dark |= QRect(x0, y, 1, 1);
      }
    ASSERT_FALSE(text.isEmpty()) << "see " << saved;
    ASSERT_FALSE(dark.isEmpty()) << "see " << saved;
    const double f = std::min(0.04 * 800, 0.055 * 1200);
    // The line and its band centred near the bottom; the band stands 0.45 f beyond the text at
    // either side.
    EXPECT_LE(std::abs(text.center().x() - 400), 3) << text.left() << ".." << text.right() << ", see " << saved;
    EXPECT_LE(std::abs(dark.center().x() - 400), 2) << dark.left() << ".." << dark.right();
    EXPECT_TRUE(dark.contains(text)) << "see " << saved;
    EXPECT_NEAR(text.left() - dark.left(), 0.45 * f, 6) << "see " << saved;
    EXPECT_NEAR(dark.right() - text.right(), 0.45 * f, 6) << "see " << saved;
    EXPECT_GT(dark.top(), 1200 * 7 / 8) << "see " << saved;
    EXPECT_LT(dark.bottom(), 1200 - 0.07 * 1200 + 0.22 * f + 3) << "see " << saved;
    // Rounded: the band's corner pixels (nearly) keep the picture; a radius (0.2 f) in, it is dark.
    const auto nearPicture = [&](QRgb p) {
      return std::abs(qRed(p) - qRed(picturePixel)) <= 12 && std::abs(qGreen(p) - qGreen(picturePixel)) <= 12 &&
             std::abs(qBlue(p) - qBlue(picturePixel)) <= 12;
    };
    for (const QPoint corner : {dark.topLeft(), dark.topRight(), dark.bottomLeft(), dark.bottomRight()})
      EXPECT_TRUE(nearPicture(band.pixel(corner))) << corner.x() << "," << corner.y() << ", see " << saved;
    EXPECT_TRUE(halved(band.pixel(dark.left() + int(std::ceil(0.2 * f)), dark.top() + 1)));
    // Outside the band the picture is untouched.
    EXPECT_EQ(band.pixel(dark.left() - 3, dark.center().y()), picturePixel);
    EXPECT_EQ(band.pixel(dark.center().x(), dark.top() - 3), picturePixel);
    view->setFullScreen(false, false);
  }
  host.reset();
}

}  // namespace
}  // namespace ondrel
