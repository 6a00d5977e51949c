// The mini visualizer on virtual time: its options and clicks, the menu, the frame timer with
// local playback on the virtual output, shading, and the picture-to-image step.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QScreen>
#include <filesystem>

#include "MainViewTestSupport.h"

namespace ondrel {
namespace {

using Mode = VisualizerOptions::Mode;
using testing::MainViewTest;

class VisualizerTest : public MainViewTest {
 protected:
  VisualizerView& vis() { return view->visualizer(); }
  void startPlaying() {
    controller->open(files({"long.wav"}));
    queue.runUntilIdle();
    ASSERT_EQ(player->state(), PlaybackState::playing);
  }
};

TEST_F(VisualizerTest, DefaultsClicksAndOff) {
  EXPECT_EQ(vis().options(), VisualizerOptions());
  EXPECT_EQ(vis().geometry(), QRect(24, 43, 76, 16));
  std::vector<Mode> reported;
  vis().onOptionsChange = [&](const VisualizerOptions& o) { reported.push_back(o.mode); };
  for (int i = 0; i < 3; ++i) QTest::mouseClick(&vis(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
  EXPECT_EQ(reported, (std::vector<Mode>{Mode::oscilloscope, Mode::off, Mode::analyzer}));

  startPlaying();
  advance(0.2);
  EXPECT_TRUE(vis().isTimerRunning());
  EXPECT_TRUE(vis().pixels().has_value());
  EXPECT_EQ(vis().pixels()->size(), 76u * 16u);
  // "Off" clears at once and stops the frames.
  VisualizerOptions off = vis().options();
  off.mode = Mode::off;
  vis().setOptions(off);
  EXPECT_FALSE(vis().pixels().has_value());
  EXPECT_FALSE(vis().isTimerRunning());
  vis().setOptions(VisualizerOptions());
  EXPECT_TRUE(vis().isTimerRunning());
}

TEST_F(VisualizerTest, AfterPauseTheBarsFallThenTheTimerStopsAndTheScopeClearsAtOnce) {
  startPlaying();
  advance(0.5);
  ASSERT_TRUE(vis().pixels().has_value());
  const auto lit = [&] {
    int n = 0;
    for (const auto& p : *vis().pixels()) n += p && *p >= 2 && *p <= 17;
    return n;
  };
  EXPECT_GT(lit(), 0);  // bars of the tone
  controller->pause();
  queue.runUntilIdle();
  advance(0.05);
  EXPECT_TRUE(vis().pixels().has_value());  // still falling
  advance(6);
  EXPECT_FALSE(vis().pixels().has_value());
  EXPECT_FALSE(vis().isTimerRunning());

  VisualizerOptions scope;
  scope.mode = Mode::oscilloscope;
  vis().setOptions(scope);
  controller->resume();
  queue.runUntilIdle();
  advance(0.2);
  ASSERT_TRUE(vis().pixels().has_value());
  controller->pause();
  queue.runUntilIdle();
  queue.advance(1.0 / 60 + 0.001);
  EXPECT_FALSE(vis().pixels().has_value());
}

TEST_F(VisualizerTest, MenuShowsTheOptionsAndChangesThem) {
  std::unique_ptr<QMenu> menu(vis().makeMenu());
  EXPECT_EQ(menu->title(), "Visualization");
  std::vector<std::string> titles;
  for (QAction* a : menu->actions()) titles.push_back(a->text().toStdString());
  EXPECT_EQ(titles, (std::vector<std::string>{"Mode", "Analyzer Options", "Analyzer Falloff", "Peaks Falloff",
                                              "Oscilloscope Options"}));
  auto leaves = [&](int i) {
    std::vector<std::string> out;
    for (QAction* a : menu->actions()[i]->menu()->actions())
      out.push_back(a->isSeparator() ? "-" : (a->isChecked() ? "*" : "") + a->text().toStdString());
    return out;
  };
  EXPECT_EQ(leaves(0), (std::vector<std::string>{"*Spectrum Analyzer", "Oscilloscope", "Off"}));
  EXPECT_EQ(leaves(1), (std::vector<std::string>{"*Normal Style", "Fire Style", "Line Style", "-", "*Thick Bands",
                                                 "Thin Bands", "-", "*Peaks"}));
  EXPECT_EQ(leaves(2), (std::vector<std::string>{"Slowest", "Slow", "*Moderate", "Fast", "Fastest"}));
  EXPECT_EQ(leaves(3), (std::vector<std::string>{"Slowest", "*Slow", "Moderate", "Fast", "Fastest"}));
  EXPECT_EQ(leaves(4), (std::vector<std::string>{"Dot Scope", "*Line Scope", "Solid Scope"}));

  int reports = 0;
  vis().onOptionsChange = [&](const VisualizerOptions&) { ++reports; };
  menu->actions()[1]->menu()->actions()[7]->trigger();  // Peaks: toggled off
  menu->actions()[2]->menu()->actions()[4]->trigger();  // bars: Fastest
  EXPECT_FALSE(vis().options().peaks);
  EXPECT_EQ(vis().options().barFalloff, SpectrumAnalyzer::Falloff::faster);
  EXPECT_EQ(vis().analyzer().barFalloff, SpectrumAnalyzer::Falloff::faster);
  EXPECT_EQ(reports, 2);
  std::unique_ptr<QMenu> again(vis().makeMenu());
  EXPECT_FALSE(again->actions()[1]->menu()->actions()[7]->isChecked());
}

TEST_F(VisualizerTest, ShadingGivesTheSmallPictureAndTheImageStepKeepsUnknownIndexesClear) {
  startPlaying();
  advance(0.3);
  window->setShaded(true);
  window->applySize();
  EXPECT_EQ(vis().size(), VisualizerSize::shade);
  EXPECT_EQ(vis().analyzer().size(), VisualizerSize::shade);
  EXPECT_FALSE(vis().pixels().has_value());  // a fresh analyser, no picture yet
  advance(0.1);
  ASSERT_TRUE(vis().pixels().has_value());
  EXPECT_EQ(vis().pixels()->size(), 38u * 5u);

  VisualizerRenderer::Grid grid(76 * 16);
  grid[0] = 0;
  grid[1] = 1;
  grid[2] = 5;
  grid[3] = -1;
  grid[4] = std::nullopt;
  const std::vector<PlaylistStyle::RGB> palette{{10, 20, 30}, {40, 50, 60}};
  const QImage image = VisualizerView::image(grid, VisualizerSize::full, palette);
  ASSERT_EQ(image.size(), QSize(76, 16));
  EXPECT_EQ(image.format(), QImage::Format_RGBA8888_Premultiplied);
  EXPECT_EQ(image.pixel(0, 0), qRgba(10, 20, 30, 255));
  EXPECT_EQ(image.pixel(1, 0), qRgba(40, 50, 60, 255));
  for (int x : {2, 3, 4}) EXPECT_EQ(image.pixel(x, 0), 0u) << x;
}

// The visualizer paints its own area opaquely, over the face's own drawing of that area: its
// frames repaint that area alone, never the main window under it, and what the screen shows
// there is the face where the picture draws nothing and the picture where it draws.
TEST_F(VisualizerTest, FramesRepaintTheirOwnAreaOverTheFaceUnderIt) {
  const auto onScreen = [&] {
    QCoreApplication::processEvents();  // the pending paints reach the window's backing store
    return window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_ARGB32);
  };
  VisualizerOptions scope = vis().options();
  scope.mode = Mode::oscilloscope;
  vis().setOptions(scope);
  const QImage idle = onScreen();
  ASSERT_EQ(idle.size(), QSize(275, 116));
  for (int y = 43; y < 59; y += 5)
    for (int x = 24; x < 100; x += 7) EXPECT_EQ(at(idle, x, y), (testing::CodedPixel{SkinSheet::main, x, y})) << x << "," << y;

  // A two-minute file: its position thumb moves a pixel about every half second, so over one
  // second the face has few reasons of its own to repaint.
  const auto file = testing::shellFiles() / "two-minutes.wav";
  if (!std::filesystem::exists(file)) testing::writeWav(file, testing::sine(330, 0.3, 120 * 8000, 8000, 1), 8000, 1);
  controller->open({URL::fileURL(file.string())});
  queue.runUntilIdle();
  ASSERT_EQ(player->state(), PlaybackState::playing);
  onScreen();
  const int facePaints = view->paintCount();
  const int framePaints = vis().paintCount();
  for (int i = 0; i < 20; ++i) {
    advance(0.05);
    QCoreApplication::processEvents();
  }
  EXPECT_GE(vis().paintCount() - framePaints, 15);
  // The face repaints only for its own reasons (the thumb, the time display's second).
  EXPECT_LE(view->paintCount() - facePaints, 4);

  const QImage playing = onScreen();
  ASSERT_TRUE(vis().pixels().has_value());
  const auto& grid = *vis().pixels();
  int drawn = 0;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 76; ++x) {
      const auto shown = at(playing, 24 + x, 43 + y);
      if (grid[static_cast<std::size_t>(y * 76 + x)]) {
        ++drawn;
        EXPECT_NE(shown, (testing::CodedPixel{SkinSheet::main, 24 + x, 43 + y})) << x << "," << y;
      } else {
        EXPECT_EQ(shown, (testing::CodedPixel{SkinSheet::main, 24 + x, 43 + y})) << x << "," << y;
      }
    }
  }
  EXPECT_GT(drawn, 0);  // the scope's picture
  // Around the visualizer the face is untouched.
  for (int x = 20; x < 104; x += 3) {
    EXPECT_EQ(at(playing, x, 42), (testing::CodedPixel{SkinSheet::main, x, 42})) << x;
    EXPECT_EQ(at(playing, x, 59), (testing::CodedPixel{SkinSheet::main, x, 59})) << x;
  }
}

// Frames whose picture equals the one shown paint nothing: silence leaves the analyser's picture
// as it is, frame after frame, and a picture that moves again is painted again.
TEST_F(VisualizerTest, AFrameThatChangesNothingPaintsNothing) {
  const auto file = testing::shellFiles() / "silence.wav";
  if (!std::filesystem::exists(file)) testing::writeWav(file, std::vector<float>(20 * 8000, 0.0f), 8000, 1);
  controller->open({URL::fileURL(file.string())});
  queue.runUntilIdle();
  ASSERT_EQ(player->state(), PlaybackState::playing);
  for (int i = 0; i < 2; ++i) {  // the first picture, then its paint
    advance(0.1);
    QCoreApplication::processEvents();
  }
  ASSERT_TRUE(vis().isTimerRunning());
  ASSERT_TRUE(vis().pixels().has_value());
  const auto still = *vis().pixels();
  const int paints = vis().paintCount();
  for (int i = 0; i < 20; ++i) {
    advance(0.05);
    QCoreApplication::processEvents();
  }
  EXPECT_EQ(*vis().pixels(), still);
  EXPECT_EQ(vis().paintCount(), paints);

  controller->open(files({"long.wav"}));
  queue.runUntilIdle();
  advance(0.3);
  QCoreApplication::processEvents();
  EXPECT_NE(*vis().pixels(), still);
  EXPECT_GT(vis().paintCount(), paints);
}

}  // namespace
}  // namespace ondrel
