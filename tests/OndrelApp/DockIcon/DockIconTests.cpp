// The animated window icon on the virtual main queue: the player's source is the controller's
// fake active source with a fake plugin whose state the test sets, the samples a generated tone,
// and the icon sink and the desktop's notices are fakes that count.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <iterator>
#include <string>

#include "OndrelApp/DockIcon/DockIcon.h"
#include "OndrelApp/DockIcon/WindowIcon.h"
#include "OndrelCore/Icon/AppIconArt.h"
#include "tests/OndrelApp/ShellTestSupport.h"

namespace ondrel::testing {
namespace {

class CountingSink final : public DockIcon::IconSink {
 public:
  std::vector<QImage> frames;
  int restores = 0;
  int pixels = 256;
  bool seen = true;
  std::function<void()> seenChanged;
  void setFrame(const QImage& frame) override { frames.push_back(frame); }
  void restoreStandard() override { ++restores; }
  int framePixels() const override { return pixels; }
  bool isSeen() override { return seen; }
  void observeSeen(std::function<void()> changed) override { seenChanged = std::move(changed); }
  void setSeen(bool on) {
    seen = on;
    if (seenChanged) seenChanged();
  }
};

class FakeNotices final : public DesktopNotices {
 public:
  bool reduce = false;
  std::vector<std::function<void(Notice)>> observers;
  bool reducesMotion() const override { return reduce; }
  void addObserver(std::function<void(Notice)> observer) override { observers.push_back(std::move(observer)); }
  void tell(Notice notice) {
    for (auto& observer : observers) observer(notice);
  }
};

class DockIconTest : public ControllerTest {
 protected:
  std::shared_ptr<PreferencesStore> store = std::make_shared<PreferencesStore>(makeTempFolder("dock") / "prefs.json");
  std::shared_ptr<CountingSink> sink = std::make_shared<CountingSink>();
  std::shared_ptr<FakeNotices> notices = std::make_shared<FakeNotices>();
  std::shared_ptr<FakePluginSource> plugin = std::make_shared<FakePluginSource>();
  int calls = 0;
  bool tone = true;

  std::shared_ptr<DockIcon> make(bool showsIcon = true) {
    source->current = plugin;
    plugin->currentState = PlaybackState::stopped;
    // A tone whose pitch and loudness move with every call: the bars change from frame to frame.
    return DockIcon::make(controller, Settings(*store), showsIcon, sink, notices, [this](std::int64_t count) {
      ++calls;
      std::vector<float> samples(static_cast<std::size_t>(count));
      if (!tone) return samples;
      const double frequency = 200 + 150 * (calls % 7), level = 0.2 + 0.1 * (calls % 5);
      for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<float>(level * std::sin(2 * M_PI * frequency * static_cast<double>(i) / 44100));
      return samples;
    });
  }
  void setState(PlaybackState state) {
    plugin->currentState = state;
    source->announce(PlayerEvent::stateChanged(state));
  }
  void ticks(int n) { queue.advance(n * DockIcon::interval + 1e-6); }
};

TEST(DockIconBarsTest, ColumnsBecomeSevenBarsOfTenRows) {
  struct Case {
    std::int64_t bar;
    std::optional<std::int64_t> peak;
    std::int64_t height;
    std::int64_t peakHeight;
  };
  for (const Case& c : {Case{13, 14, 10, 10}, Case{7, 2, 5, 1}, Case{1, 1, 1, 0}, Case{0, std::nullopt, 0, 0}}) {
    std::vector<SpectrumAnalyzer::Column> columns(75);
    columns[8 * 3 + 5] = {c.bar, c.peak, false};
    const AppIconArt::Bars bars = DockIcon::bars(columns, 13);
    ASSERT_EQ(bars.heights.size(), 7u);
    EXPECT_EQ(bars.heights[3], c.height) << c.bar;
    EXPECT_EQ(bars.peaks[3], c.peakHeight) << c.bar;
  }
  // Columns 56 to 74 are not used.
  std::vector<SpectrumAnalyzer::Column> columns(75);
  for (std::size_t i = 56; i < 75; ++i) columns[i] = {13, 14, false};
  EXPECT_EQ(DockIcon::bars(columns, 13), (AppIconArt::Bars{std::vector<std::int64_t>(7, 0), std::vector<std::int64_t>(7, 0)}));
}

TEST_F(DockIconTest, AnimatesOnlyWhilePlayingAndSetsOnlyChangedFrames) {
  auto icon = make();
  EXPECT_FALSE(icon->isAnimating());
  source->announce(PlayerEvent::trackChanged());
  source->announce(PlayerEvent::seeked());
  EXPECT_FALSE(icon->isAnimating());
  EXPECT_EQ(queue.pendingTimers(), 0u);

  setState(PlaybackState::playing);
  ASSERT_TRUE(icon->isAnimating());
  ASSERT_TRUE(queue.nextTimerDelay());
  EXPECT_NEAR(*queue.nextTimerDelay(), 1.0 / 15, 1e-6);
  ticks(10);
  EXPECT_EQ(calls, 11);
  ASSERT_GE(sink->frames.size(), 5u);
  EXPECT_EQ(sink->frames.back().size(), QSize(256, 256));
  EXPECT_NE(sink->frames[sink->frames.size() - 1], sink->frames[sink->frames.size() - 2]);

  // Silence while playing: the bars settle, and an identical frame is never set again.
  tone = false;
  ticks(40);
  const std::size_t settledFrames = sink->frames.size();
  ticks(10);
  EXPECT_EQ(sink->frames.size(), settledFrames);
  EXPECT_TRUE(icon->isAnimating());
  EXPECT_EQ(sink->restores, 0);
}

TEST_F(DockIconTest, PauseLetsTheBarsFallThenRestoresTheStandardIconOnce) {
  auto icon = make();
  setState(PlaybackState::playing);
  ticks(15);
  ASSERT_TRUE(icon->shownBars());
  const std::int64_t tallest = *std::max_element(icon->shownBars()->heights.begin(), icon->shownBars()->heights.end());
  ASSERT_GE(tallest, 4);

  // Resuming before the bars settle keeps the same timer.
  setState(PlaybackState::paused);
  ticks(1);
  EXPECT_TRUE(icon->isAnimating());
  setState(PlaybackState::playing);
  EXPECT_EQ(queue.pendingTimers(), 1u);
  ticks(5);

  setState(PlaybackState::paused);
  const int callsAtPause = calls;
  int settledAfter = 0;
  while (icon->isAnimating() && settledAfter < 200) {
    ticks(1);
    ++settledAfter;
  }
  EXPECT_EQ(calls, callsAtPause);  // silence, not the player's samples
  // The analyser's rows fall about two a tick: thirteen rows and their peaks settle within
  // a few dozen ticks, not at once.
  EXPECT_GE(settledAfter, 3);
  EXPECT_LE(settledAfter, 60);
  EXPECT_FALSE(icon->shownBars());
  EXPECT_EQ(sink->restores, 1);
  EXPECT_EQ(queue.pendingTimers(), 0u);
  ticks(30);
  EXPECT_EQ(sink->restores, 1);
}

TEST_F(DockIconTest, DesktopNoticesStopAtOnceAndWakeRestartsOnlyWhilePlaying) {
  auto icon = make();
  setState(PlaybackState::playing);
  ticks(2);
  using Notice = DesktopNotices::Notice;
  struct Step {
    Notice stop;
    Notice resume;
  };
  for (const Step& step : {Step{Notice::screensDidSleep, Notice::screensDidWake},
                           Step{Notice::sessionDidResignActive, Notice::sessionDidBecomeActive}}) {
    const int restores = sink->restores;
    notices->tell(step.stop);
    EXPECT_FALSE(icon->isAnimating());
    EXPECT_EQ(sink->restores, restores + 1);
    ticks(3);
    EXPECT_FALSE(icon->isAnimating());
    notices->tell(step.resume);
    EXPECT_TRUE(icon->isAnimating());
    ticks(2);
  }
  notices->reduce = true;
  notices->tell(Notice::reduceMotionChanged);
  EXPECT_FALSE(icon->isAnimating());
  EXPECT_FALSE(icon->shownBars());
  notices->reduce = false;
  notices->tell(Notice::reduceMotionChanged);
  EXPECT_TRUE(icon->isAnimating());

  // Wake while paused starts nothing.
  notices->tell(Notice::screensDidSleep);
  plugin->currentState = PlaybackState::paused;
  notices->tell(Notice::screensDidWake);
  EXPECT_FALSE(icon->isAnimating());
}

TEST_F(DockIconTest, TheSwitchStoresStartsAndTellsItsObserversOnce) {
  store->set("dockIconAnimates", false);
  auto icon = make();
  std::vector<bool> told;
  icon->addEnabledObserver([&](bool on) { told.push_back(on); });
  EXPECT_FALSE(icon->isEnabled());
  setState(PlaybackState::playing);
  EXPECT_FALSE(icon->isAnimating());
  EXPECT_TRUE(sink->frames.empty());

  icon->setEnabled(true);
  EXPECT_TRUE(icon->isAnimating());
  EXPECT_EQ(sink->frames.size(), 1u);
  EXPECT_EQ(store->object("dockIconAnimates"), PreferencesStore::Value(true));
  icon->setEnabled(true);
  icon->setIsEnabled(true);
  EXPECT_EQ(told, (std::vector<bool>{true}));

  icon->setEnabled(false);
  EXPECT_FALSE(icon->isAnimating());
  EXPECT_EQ(sink->restores, 1);
  EXPECT_EQ(told, (std::vector<bool>{true, false}));
  // Stopping again while the standard icon shows sets nothing.
  icon->setEnabled(false);
  setState(PlaybackState::stopped);
  EXPECT_EQ(sink->restores, 1);
}

TEST_F(DockIconTest, WithoutShowingTheIconTheAnimationStillRuns) {
  auto icon = make(false);
  setState(PlaybackState::playing);
  ticks(5);
  EXPECT_TRUE(icon->isAnimating());
  EXPECT_TRUE(icon->shownBars());
  setState(PlaybackState::stopped);
  ticks(100);
  EXPECT_FALSE(icon->isAnimating());
  EXPECT_TRUE(sink->frames.empty());
  EXPECT_EQ(sink->restores, 0);
}

// Frames that could reach no screen (every window minimised, no task bar) are not worked out: the
// animation rests like a sleeping screen and starts again when a window shows; frames come at the
// size the sink asks for.
TEST_F(DockIconTest, RestsWhileNoFrameIsSeenAndDrawsAtTheSinksSize) {
  sink->pixels = 48;
  auto icon = make();
  setState(PlaybackState::playing);
  ASSERT_TRUE(icon->isAnimating());
  ticks(3);
  ASSERT_FALSE(sink->frames.empty());
  EXPECT_EQ(sink->frames.back().size(), QSize(48, 48));

  sink->setSeen(false);
  EXPECT_FALSE(icon->isAnimating());
  EXPECT_EQ(sink->restores, 1);
  EXPECT_EQ(queue.pendingTimers(), 0u);
  const std::size_t shown = sink->frames.size();
  const int read = calls;
  ticks(30);
  EXPECT_EQ(sink->frames.size(), shown);
  EXPECT_EQ(calls, read);  // not even the samples are read
  // A state change while unseen starts nothing.
  setState(PlaybackState::paused);
  setState(PlaybackState::playing);
  EXPECT_FALSE(icon->isAnimating());

  sink->pixels = 32;
  sink->setSeen(true);
  EXPECT_TRUE(icon->isAnimating());
  ticks(2);
  ASSERT_GT(sink->frames.size(), shown);
  EXPECT_EQ(sink->frames.back().size(), QSize(32, 32));
}

}  // namespace
}  // namespace ondrel::testing

namespace ondrel::testing {
namespace {

// The standard icon's pictures come from the files the build renders; a missing or damaged set
// reads as none, so that the player draws them instead.
TEST(WindowIconPicturesTest, ReadsTheRenderedSetOnlyWhenWhole) {
  const auto folder = makeTempFolder("window-icons");
  for (int pixels : WindowIcon::standardSizes)
    ASSERT_TRUE(AppIconArt::image(pixels).convertToFormat(QImage::Format_ARGB32).save(
        QString::fromStdString((folder / ("WindowIcon-" + std::to_string(pixels) + ".png")).string()), "PNG"));
  const std::vector<QImage> pictures = WindowIcon::readStandard(folder);
  ASSERT_EQ(pictures.size(), std::size(WindowIcon::standardSizes));
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    const int pixels = WindowIcon::standardSizes[i];
    EXPECT_EQ(pictures[i].format(), QImage::Format_ARGB32);
    EXPECT_EQ(pictures[i], AppIconArt::image(pixels).convertToFormat(QImage::Format_ARGB32)) << pixels;
  }

  // A picture at the wrong size, then one missing.
  const auto file64 = folder / "WindowIcon-64.png";
  ASSERT_TRUE(AppIconArt::image(32).save(QString::fromStdString(file64.string()), "PNG"));
  EXPECT_TRUE(WindowIcon::readStandard(folder).empty());
  std::filesystem::remove(file64);
  EXPECT_TRUE(WindowIcon::readStandard(folder).empty());
}

}  // namespace
}  // namespace ondrel::testing
