// The equalizer window's face on Qt's offscreen platform: hit testing, slider and button gestures,
// the shaded strip, and renders decoded through the coordinate-coded skin.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QRegion>
#include <QPointer>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <set>

#include "OndrelApp/Equalizer/EqualizerView.h"
#include "OndrelApp/Windows/SkinWindow.h"
#include "OndrelCore/Equalizer/EqualizerGraph.h"
#include "OndrelCore/Playback/AudioPlayer.h"
#include "Platform/Audio/Outputs/VirtualOutput.h"
#include "Platform/Foundation/MainQueue.h"
#include "tests/support/CodedSkin.h"
#include "tests/support/QtTestApp.h"

namespace ondrel {
namespace equalizer_view_tests {

using Control = EqualizerView::Control;
using Kind = EqualizerView::Control::Kind;
using testing::CodedPixel;

// Counts the paint events a widget receives, and the region they covered.
class PaintCounter : public QObject {
 public:
  // Both fields add up from the last reset(): painted is the union of the event regions, so it
  // can't tell which paint covered which part.
  int paints = 0;
  QRegion painted;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      ++paints;
      painted += static_cast<QPaintEvent*>(event)->region();
    }
    // Returning false lets the event go on to the widget, so counting a paint doesn't stop it from
    // being drawn.
    return false;
  }
  void reset() {
    paints = 0;
    painted = {};
  }
};

// Sets up one full-size view in its window, with a real player on a virtual output. The view's
// callbacks only record, so a test sees the requests to shade or close as counts; the window
// itself stays as it is.
class EqualizerViewTest : public ::testing::Test {
 protected:
  explicit EqualizerViewTest(testing::CodedSkinVariant variant = testing::CodedSkinVariant::noRegion)
      : view(new EqualizerView(player, testing::loadCodedSkin(variant))), window(view) {
    view->onSliderText = [this](std::optional<std::string> text) { texts.push_back(std::move(text)); };
    view->onShade = [this] { ++shades; };
    view->onClose = [this] { ++closes; };
  }

  // A failed assertion here leaves only this helper: the test that called it is marked as failed
  // but runs on.
  void show() {
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  }
  void setDoubleSize(bool on) {
    window.setDoubleSize(on);
    window.applySize();
  }
  void setShaded(bool on) {
    window.setShaded(on);
    window.applySize();
  }
  // A mouse event at a point of the view (fractions kept).
  void mouse(QEvent::Type type, QPointF at) {
    const bool move = type == QEvent::MouseMove;
    const bool up = type == QEvent::MouseButtonRelease;
    QMouseEvent event(type, at, view->mapToGlobal(at), move ? Qt::NoButton : Qt::LeftButton,
                      up ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &event);
  }
  void click(QPointF at) {
    mouse(QEvent::MouseButtonPress, at);
    mouse(QEvent::MouseButtonRelease, at);
  }
  // Works on a copy of the player's equalizer, so nothing changes until setEqualizer hands it
  // back.
  void setBands(double gain) {
    Equalizer eq = player->equalizer();
    eq.setAllBands(gain);
    player->setEqualizer(eq);
  }
  // Takes x and y in skin pixels and scales them by s: (100, 5) at s = 2 reads the image at (200,
  // 10). grab() renders the widget even if it was never shown. The result is empty when the colour
  // doesn't decode to a place in the skin.
  std::optional<CodedPixel> pixelAt(int x, int y, double s = 1) {
    const QImage shot = view->grab().toImage();
    return testing::decodeCodedPixel(shot.pixel(int(x * s), int(y * s)));
  }

  // The order of these members matters, since they are constructed from the top down: the
  // application must exist before any widget, the player before the view that takes it, and the
  // view before its window.
  testing::OffscreenApp app;
  TestMainQueue queue;
  std::shared_ptr<AudioPlayer> player = AudioPlayer::make(std::make_shared<audio::VirtualOutput>());
  EqualizerView* view;
  EqualizerWindow window;
  // Every call of onSliderText in order; an empty entry means the view asked for its text to be
  // taken away.
  std::vector<std::optional<std::string>> texts;
  int shades = 0;
  int closes = 0;
};

// The points lie on and just off the controls. Band k's slider starts at x = 78 + 18k, so band 9
// is probed at 78 + 162 + 13 = 253, while x = 76 misses band 0. The slider without a band number
// is the preamp.
TEST_F(EqualizerViewTest, HitsTestBandsBeforeButtonsAndThePreampLastAndTheShadedStripApart) {
  const std::pair<Point, std::optional<Control>> face[] = {
      {{80, 69}, Control::slider(0)},           {{78 + 18 * 9 + 13, 100}, Control::slider(9)},
      {{268, 5}, Control::of(Kind::close)},     {{258, 5}, Control::of(Kind::shade)},
      {{20, 20}, Control::of(Kind::on)},        {{50, 20}, Control::of(Kind::autoButton)},
      {{220, 25}, Control::of(Kind::presets)},  {{50, 40}, Control::allBands(12)},
      {{50, 66}, Control::allBands(0)},         {{50, 97}, Control::allBands(-12)},
      {{25, 60}, Control::slider(std::nullopt)}, {{150, 5}, std::nullopt},
      {{100, 6}, std::nullopt},                 {{76, 69}, std::nullopt},
  };
  for (const auto& [p, expected] : face) EXPECT_EQ(view->control(p), expected) << p.x << ", " << p.y;
  setShaded(true);
  // The same view answers differently once shaded: (80, 69) was band 0 above and is nothing here.
  // Volume and balance are each probed near both ends.
  const std::pair<Point, std::optional<Control>> strip[] = {
      {{268, 5}, Control::of(Kind::close)},   {{258, 5}, Control::of(Kind::shade)},
      {{61, 4}, Control::of(Kind::volume)},   {{157, 10}, Control::of(Kind::volume)},
      {{164, 4}, Control::of(Kind::balance)}, {{206, 10}, Control::of(Kind::balance)},
      {{20, 5}, std::nullopt},                {{80, 69}, std::nullopt},
  };
  for (const auto& [p, expected] : strip) EXPECT_EQ(view->control(p), expected) << p.x << ", " << p.y;
}

TEST_F(EqualizerViewTest, ClicksSetContinuousGainsAtBothSizes) {
  show();
  // Band 0 at 0 dB has its thumb top at 63.5: a click on the thumb keeps the gain.
  click({80, 69});
  EXPECT_EQ(player->equalizer().bands[0], 0);
  EXPECT_EQ(texts, (std::vector<std::optional<std::string>>{"EQ: 60HZ +0.0 DB", std::nullopt}));
  // A click off the thumb makes it jump there. The thumb travels 2.125 px per dB, so its top runs
  // from 38 at +12 dB to 89 at -12 dB, and clicks near either end of the track give exactly the
  // limit.
  click({80, 40});
  EXPECT_EQ(player->equalizer().bands[0], 12);
  click({80, 100});
  EXPECT_EQ(player->equalizer().bands[0], -12);
  click({25, 40});
  EXPECT_EQ(player->equalizer().preamp, 12);

  // Grabbing band 4's thumb and moving it up to a top of 56.0625 gives +3.5 dB, unrounded.
  texts.clear();
  // The press lands 5.5 px below the thumb's top, and the drag keeps that distance. Moving up
  // 7.4375 px therefore raises the gain by 7.4375 / 2.125 = 3.5 dB.
  mouse(QEvent::MouseButtonPress, {152, 69});
  mouse(QEvent::MouseMove, {152, 69 - 7.4375});
  EXPECT_NEAR(player->equalizer().bands[4], 3.5, 1e-9);
  EXPECT_EQ(texts.back(), "EQ: 1KHZ +3.5 DB");
  mouse(QEvent::MouseButtonRelease, {152, 69 - 7.4375});

  setDoubleSize(true);
  setBands(0);
  texts.clear();
  // Twice (80, 69), the point on band 0's thumb; (160, 80) below is likewise twice (80, 40).
  click({160, 138});
  EXPECT_EQ(player->equalizer().bands[0], 0);
  EXPECT_EQ(texts.front(), "EQ: 60HZ +0.0 DB");
  click({160, 80});
  EXPECT_EQ(player->equalizer().bands[0], 12);
}

TEST_F(EqualizerViewTest, DraggingABandTopToBottomPassesEveryStepAndEndsWithNoText) {
  show();
  mouse(QEvent::MouseButtonPress, {80, 40});
  // Steps of 0.1 px are about 0.047 dB each, finer than the 0.1 dB shown in the text, so no tenth
  // can be skipped.
  for (int i = 0; i <= 620; ++i) mouse(QEvent::MouseMove, {80, 40 + i * 0.1});
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.front(), "EQ: 60HZ +12.0 DB");
  EXPECT_EQ(texts.back(), "EQ: 60HZ -12.0 DB");
  // Every tenth of a dB on the way down shows.
  const std::set<std::optional<std::string>> seen(texts.begin(), texts.end());
  for (int tenth = -120; tenth <= 120; ++tenth) {
    char text[32];
    std::snprintf(text, sizeof text, "EQ: 60HZ %+.1f DB", tenth / 10.0);
    EXPECT_TRUE(seen.count(std::string(text))) << text;
  }
  mouse(QEvent::MouseButtonRelease, {80, 102});
  EXPECT_EQ(texts.back(), std::nullopt);
  // Exactly one empty entry, the last: the text stays up through the whole drag and goes only on
  // release.
  EXPECT_EQ(std::count(texts.begin(), texts.end(), std::nullopt), 1);
}

TEST_F(EqualizerViewTest, ButtonsActOnReleaseOverThemselves) {
  show();
  click({20, 20});
  EXPECT_FALSE(player->equalizer().isEnabled);
  click({20, 20});
  EXPECT_TRUE(player->equalizer().isEnabled);
  click({50, 20});
  EXPECT_TRUE(player->equalizer().isAuto);
  EXPECT_TRUE(player->equalizer().isEnabled);

  // Pressed, left and released elsewhere: nothing, and the pressed look only while over it.
  mouse(QEvent::MouseButtonPress, {20, 20});
  // The pressed and unpressed looks of the button come from different columns of the sheet, 187
  // and 69, so one pixel tells them apart.
  EXPECT_EQ(pixelAt(14, 18), (CodedPixel{SkinSheet::eqmain, 187, 119}));
  mouse(QEvent::MouseMove, {20, 60});
  EXPECT_EQ(pixelAt(14, 18), (CodedPixel{SkinSheet::eqmain, 69, 119}));
  mouse(QEvent::MouseButtonRelease, {20, 60});
  EXPECT_TRUE(player->equalizer().isEnabled);

  for (auto [y, gain] : {std::pair{40.0, 12.0}, {66.0, 0.0}, {97.0, -12.0}}) {
    click({50, y});
    EXPECT_EQ(player->equalizer().bands, std::vector<double>(10, gain));
  }
  click({268, 5});
  EXPECT_EQ(closes, 1);
  click({258, 5});
  EXPECT_EQ(shades, 1);
  // A double click on the title bar shades; on a control it acts twice.
  mouse(QEvent::MouseButtonPress, {150, 5});
  mouse(QEvent::MouseButtonRelease, {150, 5});
  mouse(QEvent::MouseButtonDblClick, {150, 5});
  mouse(QEvent::MouseButtonRelease, {150, 5});
  EXPECT_EQ(shades, 2);
  mouse(QEvent::MouseButtonPress, {20, 20});
  mouse(QEvent::MouseButtonRelease, {20, 20});
  mouse(QEvent::MouseButtonDblClick, {20, 20});
  mouse(QEvent::MouseButtonRelease, {20, 20});
  // Enabled again only because both clicks toggled it; had the second been dropped, the equalizer
  // would be off.
  EXPECT_TRUE(player->equalizer().isEnabled);

  // The presets button pops its menu up just below itself, at both sizes.
  for (double s : {1.0, 2.0}) {
    setDoubleSize(s == 2);
    // Only watches the menu, whose ownership goes to the caller of presetsMenu; it turns null if
    // the menu is deleted.
    QPointer<QMenu> shown;
    view->presetsMenu = [&shown] {
      auto menu = std::make_unique<QMenu>();
      menu->addAction(QStringLiteral("Reset"));
      shown = menu.get();
      return menu;
    };
    click({220 * s, 25 * s});
    ASSERT_TRUE(shown);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown->isVisible(); }));
    // The menu's top left corner is at (217, 30) in skin pixels, which is (434, 60) at double
    // size.
    EXPECT_EQ(shown->pos(), view->mapToGlobal(QPoint(int(217 * s), int(30 * s))));
    shown->close();
  }
}

TEST_F(EqualizerViewTest, ShadedStripSetsVolumeAndBalanceWithADeadZoneAndRepaintsOnVolumeChanges) {
  show();
  PaintCounter counter;
  view->installEventFilter(&counter);
  // A repaint of one pixel, asked for last and awaited: any repaint asked for before it is merged
  // into the same paint or done first, so what the paints covered tells whether there was one.
  const QRegion ping(0, 0, 1, 1);
  // Returns all that was painted since the last reset, not just the ping's own paint, so an
  // earlier repaint still shows up in the result.
  const auto paintedUpToAPing = [&] {
    const int before = counter.paints;
    view->update(ping.boundingRect());
    EXPECT_TRUE(QTest::qWaitFor([&] { return counter.paints > before; }));
    return counter.painted;
  };
  // Settled once a ping paints its pixel alone (the paints of showing the window are over).
  const auto settle = [&] {
    for (int i = 0; i < 50; ++i) {
      counter.reset();
      if (paintedUpToAPing() == ping) break;
    }
    // Clears the last ping too, so any paint counted from here on comes from what the test does
    // next.
    counter.reset();
  };
  settle();
  player->setVolume(0.3f);
  EXPECT_EQ(paintedUpToAPing(), ping) << "the volume repainted the full-size view";

  setShaded(true);
  // Volume thumb at 0.8 is 75 px in; grabbed 1.5 px in, it stays: 75 / 94 reads as 80%.
  player->setVolume(0.8f);
  texts.clear();
  // The thumb sits on whole pixels: 0.8 * 94 = 75.2 becomes 75. Clicking it therefore sets 75 /
  // 94, about 0.798, rather than leaving 0.8.
  click({61 + 75 + 1.5, 6});
  EXPECT_EQ(texts.front(), "VOLUME: 80%");
  EXPECT_NEAR(player->volume(), 75.0 / 94, 1e-6);

  // A drag of less than 5 px either way counts as centre; from 5 px on, the balance is the offset
  // over 20, so 5 gives 0.25 and 20 gives 1.
  const std::pair<double, float> offsets[] = {{-5, -0.25f}, {-4.9, 0}, {0, 0}, {4, 0}, {5, 0.25f}, {20, 1}};
  for (auto [offset, balance] : offsets) {
    // Puts the thumb back at the centre, as each offset is measured from there.
    player->setBalance(0);
    texts.clear();
    mouse(QEvent::MouseButtonPress, {185.5, 6});
    mouse(QEvent::MouseMove, {185.5 + offset, 6});
    mouse(QEvent::MouseButtonRelease, {185.5 + offset, 6});
    EXPECT_EQ(player->balance(), balance) << offset;
    if (balance == 0) {
      // Entry 0 is the text of the press, entry 1 that of the move.
      EXPECT_EQ(texts.at(1), "BALANCE: CENTER");
    }
  }

  // Shading the window asked for paints of its own; they must be over before a paint can be put
  // down to the volume.
  settle();
  player->setVolume(0.1f);
  EXPECT_TRUE(QTest::qWaitFor([&] { return counter.paints > 0; }));
}

TEST_F(EqualizerViewTest, RendersSliderFramesThumbsPressedSpritesAndTitles) {
  using P = CodedPixel;
  const auto eq = SkinSheet::eqmain;
  for (auto [gain, frame] : {std::pair{-12.0, P{eq, 13, 164}}, {0.0, P{eq, 13, 229}}, {12.0, P{eq, 208, 229}}}) {
    setBands(gain);
    // x = 78 is one pixel left of the thumb, so the slider's background shows there even at +12
    // dB, when the thumb covers the same row.
    EXPECT_EQ(pixelAt(78, 38), frame) << gain;
  }
  // At +12 the thumb sits at the top of its slider; pressed while its slider is dragged.
  EXPECT_EQ(pixelAt(79, 38), (P{eq, 0, 164}));
  mouse(QEvent::MouseButtonPress, {80, 40});
  EXPECT_EQ(pixelAt(79, 38), (P{eq, 0, 176}));
  EXPECT_EQ(pixelAt(97, 38), (P{eq, 0, 164}));  // band 1 stays unpressed
  mouse(QEvent::MouseButtonRelease, {80, 40});
  mouse(QEvent::MouseButtonPress, {268, 5});
  EXPECT_EQ(pixelAt(264, 3), (P{eq, 0, 125}));
  mouse(QEvent::MouseButtonRelease, {268, 5});
  mouse(QEvent::MouseButtonPress, {258, 5});
  EXPECT_EQ(pixelAt(254, 3), (P{SkinSheet::eqEx, 1, 38}));
  mouse(QEvent::MouseButtonRelease, {258, 5});
  mouse(QEvent::MouseButtonPress, {220, 25});
  EXPECT_EQ(pixelAt(217, 18), (P{eq, 224, 176}));
  // Released away from the button, so that no menu is asked for.
  mouse(QEvent::MouseButtonRelease, {220, 100});

  EXPECT_EQ(pixelAt(100, 5), (P{eq, 100, 149 + 5}));  // inactive title
  show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  EXPECT_EQ(pixelAt(100, 5), (P{eq, 100, 134 + 5}));
  setDoubleSize(true);
  // Doubling only enlarges: the pixel at (200, 10) decodes to the same place in the skin as (100,
  // 5) did at single size.
  EXPECT_EQ(pixelAt(100, 5, 2), (P{eq, 100, 134 + 5}));
  EXPECT_EQ(pixelAt(270, 110, 2), (P{eq, 270, 110}));
}

TEST_F(EqualizerViewTest, GraphColumnsTakeTheLineColourOfTheirRowsJoinedByVerticalRuns) {
  Equalizer eq = player->equalizer();
  // One raised band bends the curve, which gives neighbouring columns different rows and so
  // vertical runs to check.
  eq.setBand(4, 12);
  player->setEqualizer(eq);
  const QImage shot = view->grab().toImage();
  const std::vector<int> rows = EqualizerGraph::rows(eq.bands);
  ASSERT_EQ(rows.size(), 109u);
  for (std::size_t k = 0; k < rows.size(); ++k) {
    // Each column's run reaches from the previous column's row to its own: rows 9 then 6 fill 6 to
    // 9 in the second column. The first column has no neighbour and stands in for its own, giving
    // a single pixel.
    const int prev = rows[k == 0 ? 0 : k - 1];
    const int lo = std::min(prev, rows[k]), hi = std::max(prev, rows[k]);
    for (int row = 0; row < 19; ++row) {
      const auto p = testing::decodeCodedPixel(shot.pixel(88 + int(k), 17 + row));
      ASSERT_TRUE(p) << k << ", " << row;
      // The line's colours are column 115 of the sheet, one per row from y = 294. The comparison
      // below works both ways, so line pixels outside the run fail as well.
      const bool line = p->sheet == SkinSheet::eqmain && p->x == 115;
      EXPECT_EQ(line, row >= lo && row <= hi) << k << ", " << row;
      if (line) {
        EXPECT_EQ(p->y, 294 + row);
      }
    }
  }
  // Guards against a curve so flat that the loop above would have no real runs to test.
  EXPECT_GT(*std::max_element(rows.begin(), rows.end()) - *std::min_element(rows.begin(), rows.end()), 5);
  // The preamp line at row 17 + 9 for 0 dB, beside the curve's first column.
  EXPECT_EQ(testing::decodeCodedPixel(shot.pixel(86, 26)), (CodedPixel{SkinSheet::eqmain, 0, 314}));
  // The row above still shows the graph's background, so the preamp line doesn't reach up into it.
  EXPECT_EQ(testing::decodeCodedPixel(shot.pixel(86, 25)), (CodedPixel{SkinSheet::eqmain, 0, 294 + 8}));
}

class EqualizerShapeTest : public EqualizerViewTest {
 protected:
  // Picks the skin with window regions; the base fixture's default has none.
  EqualizerShapeTest() : EqualizerViewTest(testing::CodedSkinVariant::full) {}
};

TEST_F(EqualizerShapeTest, ShapeWindowGivesTheWindowTheEqualizerOutlines) {
  const auto& shapes = view->skin().shapes();
  ASSERT_TRUE(shapes.count(SkinRegion::Window::equalizer));
  EXPECT_EQ(window.shapes().full, shapes.at(SkinRegion::Window::equalizer));
  EXPECT_EQ(window.shapes().shaded, shapes.at(SkinRegion::Window::equalizerShade));
  view->setSkin(testing::loadCodedSkin(testing::CodedSkinVariant::noRegion));
  view->shapeWindow();
  // With a skin that has no regions, shapeWindow must clear the earlier outlines, not leave them
  // on the window.
  EXPECT_EQ(window.shapes(), SkinWindow::Shapes{});
}

}  // namespace equalizer_view_tests
}  // namespace ondrel
