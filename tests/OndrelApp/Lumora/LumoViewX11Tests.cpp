// The Lumora view under Xvfb + openbox with the real renderer, local playback on the virtual output
// and the main queue on virtual time: one frame per tick while music plays, rest after 5 s of
// silence, no frames while minimised, the pictures of two presets moving their own way, the key
// table, the flash label and the context menu.
#include <QLabel>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

#include "OndrelApp/Lumora/LumoView.h"
#include "tests/OndrelApp/ShellTestSupport.h"
#include "tests/support/XSession.h"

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
  // Ticks until `frames` more frames were drawn; false when a tick drew none (within 2 s).
  bool drawFrames(int frames) {
    for (int i = 0; i < frames; ++i) {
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

  testing::XSession x;
  std::unique_ptr<QWidget> host;
  LumoView* view = nullptr;
};

bool isBlack(const QImage& image) {
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (qGray(image.pixel(x, y)) > 30) return false;
  return true;
}

TEST_F(LumoViewTest, FramesRestKeysAndMenu) {
  ONDREL_REQUIRE_X(x);
  x.application();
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
                                                "Lyrics in Full Screen (L)"}));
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
  host.reset();
}

}  // namespace
}  // namespace ondrel
