// The main window view on the offscreen platform: renders decoded through the coded skin, the
// title's scrolling and the timer's repaints on virtual time, hit areas, gestures, keys, drops and
// flashes.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QMimeData>
#include <QUrl>

#include <fstream>

#include "OndrelCore/Skin/Layout.h"
#include "OndrelCore/Skin/MainDisplay.h"
#include "MainViewTestSupport.h"

namespace ondrel {
namespace {

using C = MainWindowView::Control;
using testing::CodedPixel;
using testing::MainViewTest;

CodedPixel px(SkinSheet sheet, int x, int y) { return {sheet, x, y}; }

TEST_F(MainViewTest, FaceRendersFollowTheLayoutTable) {
  struct Row {
    const char* name;
    PlaybackState state;
    double time;
    double duration;  // below 0: no track
    bool remaining;
    float volume;
    float balance;
    std::vector<std::tuple<int, int, std::optional<CodedPixel>>> expected;  // skin point -> sheet pixel
  };
  const auto main = [](int x, int y) { return px(SkinSheet::main, x, y); };
  const std::vector<Row> rows = {
      {"stopped with a track: title only",
       PlaybackState::stopped, 83, 200, false, 0.5f, 0,
       {{48, 26, main(48, 26)}, {38, 26, main(38, 26)},            // no sign, no digits
        {16, 72, px(SkinSheet::posbar, 0, 0)},                      // no position thumb
        {212, 41, px(SkinSheet::monoster, 29, 12)}, {239, 41, px(SkinSheet::monoster, 0, 12)},
        {26, 28, px(SkinSheet::playpaus, 18, 0)}}},
      {"playing at 1:23 with nums_ex",
       PlaybackState::playing, 83, 200, false, 0.5f, 0,
       {{48, 26, px(SkinSheet::numsEx, 0, 0)}, {60, 26, px(SkinSheet::numsEx, 9, 0)},
        {78, 26, px(SkinSheet::numsEx, 18, 0)}, {90, 26, px(SkinSheet::numsEx, 27, 0)},
        {38, 26, px(SkinSheet::numsEx, 90, 0)},                     // blank sign
        {239, 41, px(SkinSheet::monoster, 0, 0)},                   // stereo on
        {27, 28, px(SkinSheet::playpaus, 1, 0)}, {24, 28, px(SkinSheet::playpaus, 36, 0)}}},
      {"remaining time with duration 0",
       PlaybackState::playing, 12, 0, true, 0.5f, 0,
       {{38, 26, px(SkinSheet::numsEx, 99, 0)}, {48, 26, px(SkinSheet::numsEx, 0, 0)},
        {90, 26, px(SkinSheet::numsEx, 0, 0)}}},
      {"100 minutes shows 99:59",
       PlaybackState::playing, 6000, 7000, false, 0.5f, 0,
       {{48, 26, px(SkinSheet::numsEx, 81, 0)}, {60, 26, px(SkinSheet::numsEx, 81, 0)},
        {78, 26, px(SkinSheet::numsEx, 45, 0)}, {90, 26, px(SkinSheet::numsEx, 81, 0)}}},
      {"volume 0 and balance half left",
       PlaybackState::playing, 0, 10, false, 0, -0.5f,
       {{107, 57, px(SkinSheet::volume, 0, 0)}, {177, 57, px(SkinSheet::balance, 9, 15 * 14)},
        {177 + 6, 58, px(SkinSheet::balance, 15, 422)}}},
      {"volume 1 and balance half right",
       PlaybackState::playing, 0, 10, false, 1, 0.5f,
       {{107, 57, px(SkinSheet::volume, 0, 15 * 27)}, {177, 57, px(SkinSheet::balance, 9, 15 * 14)},
        {177 + 18, 58, px(SkinSheet::balance, 15, 422)}, {177 + 6, 58, px(SkinSheet::balance, 9 + 6, 15 * 14 + 1)}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.duration >= 0) playPlugin(row.state, row.time, row.duration);
    view->showsRemainingTime = row.remaining;
    player->setVolume(row.volume);
    player->setBalance(row.balance);
    const QImage shot = render();
    for (const auto& [x, y, pixel] : row.expected) {
      SCOPED_TRACE(::testing::PrintToString(std::make_pair(x, y)));
      EXPECT_EQ(at(shot, x, y), pixel);
    }
  }
}

// A skin without "nums_ex": the digits come from "numbers", and the sign (a 5 x 1 cell) sits six
// pixels lower than the extended sheet's.
TEST_F(MainViewTest, WithoutTheExtendedDigitsTheNumbersSheetDrawsTheTime) {
  view->setSkin(testing::loadCodedSkin(testing::CodedSkinVariant::noNumsEx));
  ASSERT_FALSE(view->skin().provides(SkinSheet::numsEx));
  playPlugin(PlaybackState::playing, 83, 200);
  QImage shot = render();
  EXPECT_EQ(at(shot, 48, 26), px(SkinSheet::numbers, 0, 0));
  EXPECT_EQ(at(shot, 60, 26), px(SkinSheet::numbers, 9, 0));
  EXPECT_EQ(at(shot, 78, 26), px(SkinSheet::numbers, 18, 0));
  EXPECT_EQ(at(shot, 90 + 8, 26 + 12), px(SkinSheet::numbers, 27 + 8, 12));
  EXPECT_EQ(at(shot, 38, 32), px(SkinSheet::numbers, 9, 6));  // no minus
  EXPECT_EQ(at(shot, 42, 32), px(SkinSheet::numbers, 13, 6));
  EXPECT_EQ(at(shot, 38, 26), px(SkinSheet::main, 38, 26)) << "nothing where the extended sign goes";
  EXPECT_EQ(at(shot, 38, 31), px(SkinSheet::main, 38, 31));
  view->showsRemainingTime = true;
  shot = render();
  EXPECT_EQ(at(shot, 38, 32), px(SkinSheet::numbers, 20, 6));  // minus
  // 200 - 83 = 117 s remaining: 01:57.
  EXPECT_EQ(at(shot, 90, 26), px(SkinSheet::numbers, 63, 0));
}

TEST_F(MainViewTest, PausedTimeBlinksInEvenSecondsAndClutterShowsTheWindowState) {
  auto plugin = playPlugin(PlaybackState::playing, 5, 100);
  plugin->currentState = PlaybackState::paused;
  source->announce(PlayerEvent::stateChanged(PlaybackState::paused));
  queue.advance(0.5);
  EXPECT_EQ(at(render(), 90, 26), px(SkinSheet::numsEx, 45, 0));
  queue.advance(1.0);
  EXPECT_EQ(at(render(), 90, 26), px(SkinSheet::main, 90, 26));
  queue.advance(1.0);
  EXPECT_EQ(at(render(), 90, 26), px(SkinSheet::numsEx, 45, 0));

  EXPECT_EQ(at(render(), 10, 33), px(SkinSheet::titlebar, 304, 11));  // the bar, letter A unlit
  view->isAlwaysOnTop = [] { return true; };
  EXPECT_EQ(at(render(), 10, 33), px(SkinSheet::titlebar, 312, 55));

  // Double size: every skin pixel is a 2 x 2 block, and D lights.
  window->setDoubleSize(true);
  window->applySize();
  ASSERT_EQ(view->width(), 550);
  const QImage big = render();
  for (auto [x, y] : {std::pair{100, 50}, {10, 47}, {48, 26}, {200, 100}}) {
    const auto p = at(big, 2 * x, 2 * y);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(at(big, 2 * x + 1, 2 * y + 1), p);
    EXPECT_EQ(at(big, 2 * x + 1, 2 * y), p);
  }
  EXPECT_EQ(at(big, 20, 94), px(SkinSheet::titlebar, 328, 69));
  // The outline cuts the corners: nothing is painted outside it.
  EXPECT_FALSE(at(big, 0, 0).has_value());
  EXPECT_FALSE(at(big, 549, 231).has_value());
}

TEST_F(MainViewTest, ShadeStripShowsTimeGlyphsAndThePositionCell) {
  window->setShaded(true);
  window->applySize();
  ASSERT_EQ(view->height(), 14);
  for (auto [fraction, cell] : {std::pair{0.2, 17}, {0.5, 20}, {0.8, 23}}) {
    SCOPED_TRACE(fraction);
    playPlugin(PlaybackState::playing, 100 * fraction, 100);
    const QImage shot = render();
    const int thumb = 226 + SliderGeometry::shadePosition.thumbX(fraction);
    EXPECT_EQ(at(shot, thumb, 4), px(SkinSheet::titlebar, cell, 36));
    // The time glyphs " 0020" ... lie at 128 ... 152.
    const auto d = MainDisplay::timeDigits(100 * fraction);
    const std::string glyphs[] = {" ", std::to_string(d[0]), std::to_string(d[1]), std::to_string(d[2]),
                                  std::to_string(d[3])};
    const int xs[] = {128, 134, 139, 147, 152};
    for (int i = 0; i < 5; ++i) {
      const Sprite g = Sprite::Font::glyph(glyphs[i]);
      EXPECT_EQ(at(shot, xs[i], 4), px(g.sheet, g.x, g.y)) << i;
    }
  }
  EXPECT_EQ(view->visualizer().geometry(), QRect(79, 5, 38, 5));
  EXPECT_EQ(view->visualizer().size(), VisualizerSize::shade);
}

TEST_F(MainViewTest, TitleScrollsOnlyPastThirtyCharactersAndTheTimerRepaintsOnlyOnChange) {
  view->grab();
  auto plugin = playPlugin(PlaybackState::stopped, 0, -1);
  plugin->currentTrack.reset();
  plugin->name = "Radio";
  EXPECT_EQ(view->marqueeText(), "Radio");
  plugin->statusMessage = "Connecting…";
  EXPECT_EQ(view->marqueeText(), "CONNECTING…");
  source->current.reset();
  EXPECT_EQ(view->marqueeText(), "Ondrel 0.1.0");

  // Ticks of virtual time with Qt's paint events delivered after each.
  auto run = [&](double seconds) {
    for (double t = 0; t < seconds - 1e-9; t += 0.05) {
      queue.advance(0.05);
      QApplication::processEvents();
    }
  };
  // Stopped with a short title: one repaint at the first tick, none after.
  run(0.05);
  const int first = view->paintCount();
  run(2);
  EXPECT_EQ(view->paintCount(), first);

  // A 31-character title scrolls one character per 0.22 s: 20 Hz ticks repaint only per step.
  // 30 characters stand still (the plugin's message stands in for a title).
  plugin = playPlugin(PlaybackState::playing, 0, -1);
  plugin->currentTrack.reset();
  // The application's source announces a switch of source; the clock, resting while stopped
  // with a short title, starts again.
  source->announce(PlayerEvent::stateChanged(PlaybackState::playing));
  plugin->statusMessage = std::string(30, 'x');
  run(0.05);
  int start = view->paintCount();
  run(2.2);
  EXPECT_EQ(view->paintCount(), start);
  plugin->statusMessage = std::string(31, 'x');
  run(0.05);
  start = view->paintCount();
  run(2.2);  // 10 steps of 0.22 s, and nothing else changes
  const int painted = view->paintCount() - start;
  EXPECT_GE(painted, 9);
  EXPECT_LE(painted, 11);
  // Each step draws the title's strip again, not the face.
  const QRect marquee(QPoint(110, 26), QPoint(265, 33));
  EXPECT_TRUE(marquee.contains(view->lastPaintRegion().boundingRect())) << view->lastPaintRegion().boundingRect().x();

  // The next whole second draws the time's digits alone; a move of the thumb its bar alone.
  plugin->statusMessage = std::string(30, 'x');
  plugin->currentTrack = ondrel::testing::pluginTrack(1000);
  plugin->time = 10.5;
  run(0.1);
  plugin->time = 11.0;
  run(0.05);
  EXPECT_TRUE(QRect(QPoint(37, 25), QPoint(99, 39)).contains(view->lastPaintRegion().boundingRect()));
  plugin->time = 511.2;  // the same second's fraction, the thumb half way
  run(0.05);
  const QRect painted2 = view->lastPaintRegion().boundingRect();
  EXPECT_TRUE(QRect(QPoint(15, 25), QPoint(264, 82)).contains(painted2));
  EXPECT_TRUE(view->lastPaintRegion().intersects(QRect(16, 72, 248, 10)));
  EXPECT_FALSE(view->lastPaintRegion().intersects(QRect(24, 43, 76, 16)));  // the visualizer's place
}

TEST_F(MainViewTest, HitAreasFollowTheTable) {
  playPlugin(PlaybackState::playing, 0, 100);
  const std::vector<std::pair<Point, std::optional<C>>> rows = {
      {{38, 90}, C::previous}, {{39, 90}, C::play},       {{62, 88}, C::pause},      {{210, 95}, C::shuffle},
      {{211, 95}, C::repeatToggle}, {{238, 95}, std::nullopt}, {{6, 3}, C::options},      {{100, 5}, std::nullopt},
      {{20, 75}, C::position}, {{253, 91}, C::about},     {{107, 60}, C::volume},    {{215, 60}, std::nullopt}};
  for (const auto& [p, control] : rows) {
    SCOPED_TRACE(::testing::PrintToString(std::make_pair(p.x, p.y)));
    EXPECT_EQ(view->controlAt(p), control);
  }
  // Stopped: the position bar has no hit area.
  source->current.reset();
  EXPECT_EQ(view->controlAt({20, 75}), std::nullopt);
  // The shaded strip: its own buttons, the title-bar buttons first.
  window->setShaded(true);
  window->applySize();
  EXPECT_EQ(view->controlAt({170, 5}), C::previous);
  EXPECT_EQ(view->controlAt({254, 3}), C::shade);
  EXPECT_EQ(view->controlAt({38, 90}), std::nullopt);
}

TEST_F(MainViewTest, ButtonsActOnReleaseOverThemAndEveryControlPerforms) {
  auto plugin = playPlugin(PlaybackState::playing, 10, 100);
  // Press, leave, release: nothing. Coming back before the release performs.
  pressAt({45, 95});
  moveTo({100, 50});
  releaseAt({100, 50});
  EXPECT_TRUE(plugin->calls.empty());
  pressAt({45, 95});
  moveTo({100, 50});
  moveTo({45, 96});
  releaseAt({45, 96});
  EXPECT_EQ(plugin->calls, std::vector<std::string>{"play"});

  struct Row {
    Point point;
    std::vector<std::string> pluginCalls;
    std::vector<std::string> routed;
  };
  const std::vector<Row> rows = {
      {{20, 95}, {"previous"}, {}},  {{65, 95}, {"pause"}, {}},   {{90, 95}, {"stop"}, {}},
      {{110, 95}, {"next"}, {}},     {{255, 5}, {}, {"toggleShade:"}},
      {{12, 35}, {}, {"toggleAlwaysOnTop:"}}, {{12, 50}, {}, {"toggleDoubleSize:"}},
      {{12, 42}, {}, {}},            {{255, 95}, {}, {"showAbout:"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(std::make_pair(row.point.x, row.point.y)));
    plugin->calls.clear();
    router.actions.clear();
    clickAt(row.point);
    EXPECT_EQ(plugin->calls, row.pluginCalls);
    EXPECT_EQ(router.actions, row.routed);
  }
  int equalizers = 0, playlists = 0, menus = 0;
  view->onToggleEqualizer = [&] { ++equalizers; };
  view->onTogglePlaylist = [&] { ++playlists; };
  view->menuProvider = [&] { ++menus; return new QMenu; };
  clickAt({220, 60});
  clickAt({245, 60});
  clickAt({8, 5});
  clickAt({12, 27});
  EXPECT_EQ(equalizers, 1);
  EXPECT_EQ(playlists, 1);
  EXPECT_EQ(menus, 2);
  clickAt({140, 92});
  EXPECT_EQ(panels->opens.size(), 1u);
  clickAt({170, 92});
  EXPECT_TRUE(playback.shuffle());
  clickAt({50, 30});
  EXPECT_TRUE(view->showsRemainingTime);

  // Repeat: off -> all -> off, and one -> off, with the flash in the title.
  clickAt({215, 95});
  EXPECT_EQ(playback.repeatMode(), Playlist::RepeatMode::all);
  EXPECT_EQ(view->marqueeText(), "REPEAT: ALL");
  clickAt({215, 95});
  EXPECT_EQ(playback.repeatMode(), Playlist::RepeatMode::off);
  EXPECT_EQ(view->marqueeText(), "REPEAT: OFF");
  playback.setRepeatMode(Playlist::RepeatMode::one);
  clickAt({215, 95});
  EXPECT_EQ(playback.repeatMode(), Playlist::RepeatMode::off);

  // Double click on the title bar, or anywhere on the shaded strip, toggles shade.
  router.actions.clear();
  QTest::mouseDClick(view, Qt::LeftButton, Qt::NoModifier, QPoint(100, 5));
  window->setShaded(true);
  window->applySize();
  QTest::mouseDClick(view, Qt::LeftButton, Qt::NoModifier, QPoint(60, 8));
  EXPECT_EQ(router.actions, (std::vector<std::string>{"toggleShade:", "toggleShade:"}));
}

TEST_F(MainViewTest, SlidersDragWithTheirTextsAndSeekOnceOnRelease) {
  auto plugin = playPlugin(PlaybackState::playing, 0, 180);
  player->setVolume(0.8f);
  pressAt({120, 60});  // left of the thumb: it centres under the pointer
  EXPECT_EQ(view->marqueeText(), "VOLUME: 12%");
  releaseAt({120, 60});
  EXPECT_NEAR(player->volume(), (120 - 7 - 107) / 51.0, 1e-6);

  for (double f : {10 / 24.0, 0.5, 14 / 24.0}) {  // inside 0.375 ... 0.625
    SCOPED_TRACE(f);
    pressAt({178, 60});  // off the centred thumb: it jumps to the far left
    EXPECT_EQ(player->balance(), -1.0f);
    moveTo({177 + f * 24 + 7, 60});
    EXPECT_EQ(player->balance(), 0.0f);
    EXPECT_EQ(view->marqueeText(), "BALANCE: CENTER");
    releaseAt({177 + f * 24 + 7, 60});
  }

  // Position: the text follows, one seek on release.
  pressAt({20, 75});  // on the thumb, 4 px in
  const double x = 16 + 73 + 4;  // a third of the travel
  moveTo({x, 75});
  EXPECT_EQ(view->marqueeText(), "SEEK TO: 1:00/3:00 (33%)");
  EXPECT_TRUE(source->seeks.empty());
  releaseAt({x, 75});
  ASSERT_EQ(source->seeks.size(), 1u);
  EXPECT_NEAR(source->seeks[0], 60, 1);

  // A track without a known length is never sought to its start; Right Arrow still skips 5 s.
  playPlugin(PlaybackState::playing, 10, 0);
  source->seeks.clear();
  pressAt({100, 75});
  releaseAt({100, 75});
  EXPECT_TRUE(source->seeks.empty());
  QTest::keyClick(view, Qt::Key_Right);
  EXPECT_EQ(source->seeks, std::vector<double>{15});
}

TEST_F(MainViewTest, KeysWheelDropsMenusAndFlashes) {
  player->setVolume(0.99f);
  QTest::keyClick(view, Qt::Key_Up);
  EXPECT_EQ(player->volume(), 1.0f);
  QTest::keyClick(view, Qt::Key_Down);
  EXPECT_NEAR(player->volume(), 0.98, 1e-6);
  QTest::keyClick(view, Qt::Key_Down, Qt::ControlModifier);
  EXPECT_NEAR(player->volume(), 0.98, 1e-6);
  QWheelEvent wheel(QPointF(120, 60), view->mapToGlobal(QPointF(120, 60)), QPoint(), QPoint(0, 120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(view, &wheel);
  EXPECT_NEAR(player->volume(), 0.98, 1e-6);

  // Drops: folder, MP3, M3U and skin archive in order; a text file alone is refused.
  const auto dir = testing::makeTempFolder("drops");
  for (const char* name : {"a.mp3", "b.m3u", "SKIN.WSZ", "notes.txt"}) std::ofstream(dir / name) << "x";
  std::vector<URL> opened;
  view->onOpen = [&](std::vector<URL> urls) { opened = std::move(urls); };
  auto drop = [&](const std::vector<std::string>& names) {
    QMimeData data;
    QList<QUrl> urls;
    for (const auto& n : names) urls.push_back(QUrl::fromLocalFile(QString::fromStdString((dir / n).string())));
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(100, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &enter);
    QDropEvent event(QPointF(100, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &event);
    EXPECT_EQ(enter.isAccepted(), event.isAccepted());
    return event.isAccepted();
  };
  std::filesystem::create_directory(dir / "folder");
  EXPECT_TRUE(drop({"folder", "a.mp3", "b.m3u", "SKIN.WSZ", "notes.txt"}));
  ASSERT_EQ(opened.size(), 4u);
  EXPECT_EQ(opened[0].lastPathComponent(), "folder");
  EXPECT_EQ(opened[3].lastPathComponent(), "SKIN.WSZ");
  opened.clear();
  EXPECT_FALSE(drop({"notes.txt"}));
  EXPECT_TRUE(opened.empty());

  // Right click: the repeat button's three items, elsewhere the options menu.
  view->menuProvider = [] { return new QMenu("options"); };
  std::unique_ptr<QMenu> repeat(view->menuAt({215, 95}));
  ASSERT_EQ(repeat->actions().size(), 3);
  for (int i = 0; i < 3; ++i) {
    const Command c = CommandRouter::command(*repeat->actions()[i]);
    EXPECT_EQ(c.action, "setRepeatMode:");
    EXPECT_EQ(c.tag, i);
  }
  EXPECT_EQ(repeat->actions()[2]->text(), "Repeat Track");
  std::unique_ptr<QMenu> options(view->menuAt({100, 50}));
  EXPECT_EQ(options->title(), "options");

  // Two flashes 1 s apart: the second lasts its own 1.5 s.
  view->flash("ONE");
  queue.advance(1);
  view->flash("TWO");
  queue.advance(1.4);
  EXPECT_EQ(view->marqueeText(), "TWO");
  queue.advance(0.2);
  EXPECT_EQ(view->marqueeText(), "Ondrel 0.1.0");
}

}  // namespace
}  // namespace ondrel
