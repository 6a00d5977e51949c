// The lyrics view on Qt's offscreen platform with the fonts pinned to Liberation Sans, on the
// virtual main queue: the text page and the karaoke layout measured independently, the tick's
// timing rules, the blur against ImageMagick, pixel probes of the drawing, and the mouse, keys and
// context menu through QTest with a recording docking.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetricsF>
#include <QMenu>
#include <QPainter>
#include <QScopeGuard>
#include <QTest>

#include <time.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>

#include "OndrelApp/Lumora/LumoLyrics.h"
#include "OndrelApp/Lyrics/LyricsView.h"
#include "OndrelApp/Sources/ActiveSource.h"
#include "OndrelApp/Windows/GenWindow.h"
#include "OndrelApp/Windows/ScreenSpace.h"
#include "OndrelApp/Windows/ShownText.h"
#include "tests/OndrelApp/ShellTestSupport.h"
#include "tests/support/CodedSkin.h"
#include "tests/support/QtTestApp.h"

namespace ondrel {
namespace lyrics_view_tests {

using testing::FakeActiveSource;
using testing::FakePluginSource;
using State = TrackLyrics::State;
using Button = LyricsView::Button;

Lyrics lyricsOf(std::vector<std::pair<std::optional<double>, std::string>> lines, double shift = 0) {
  Lyrics lyrics;
  for (auto& [time, text] : lines) lyrics.lines.push_back({time, text});
  lyrics.shift = shift;
  return lyrics;
}

// Ten timed lines one second apart, the fourth empty.
Lyrics tenLines() {
  std::vector<std::pair<std::optional<double>, std::string>> lines;
  for (int i = 0; i < 10; ++i) lines.emplace_back(i + 1.0, i == 3 ? "" : "Line number " + std::to_string(i));
  return lyricsOf(lines);
}

TrackInfo songOf(double duration) {
  return TrackInfo(*URL::parse("plugin://fake/1"), "Song", std::string("Artist"), std::string("Album"), duration, 44100,
                   2, 0, std::nullopt, std::nullopt);
}

// The CPU time of the calling thread, in seconds: what a step costs the main thread, however
// loaded the machine is.
double threadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double ceilHeight(const QFont& font, const QWidget& view, const QString& text, double width) {
  QFontMetricsF metrics(font, &view);
  return std::ceil(metrics.boundingRect(QRectF(0, 0, width, 1e6), Qt::AlignHCenter | Qt::TextWordWrap, text).height());
}

// Docking calls, as the window's docking group would get them.
class RecordingDocking final : public DockingDrag {
 public:
  std::vector<std::string> calls;
  void beginDrag(SkinWindow&, Point) override { calls.push_back("begin"); }
  void drag(Point) override { calls.push_back("drag"); }
  void endDrag() override { calls.push_back("end+regroup"); }
};

class LyricsViewTest : public ::testing::Test {
 protected:
  LyricsViewTest() {
    QApplication::setFont(QFont(QStringLiteral("Liberation Sans"), 9));
    plugin->currentTrack = songOf(180);
    plugin->currentState = PlaybackState::playing;
    source.current = plugin;
    LyricsView::Seams seams;
    seams.pointer = [this] { return pointer; };
    seams.bus = QDBusConnection(QString());
    view = std::make_unique<LyricsView>(source, testing::loadCodedSkin(), seams);
    view->resize(300, 400);
  }
  ~LyricsViewTest() override {
    if (view) view->setFullScreen(false);
    view.reset();
    queue.runUntilIdle();
  }
  QImage render() {
    QImage out(view->size(), QImage::Format_RGB32);
    out.fill(Qt::magenta);
    view->render(&out);
    return out;
  }
  // Plays at `time` and ticks once.
  void at(double time) {
    plugin->time = time;
    view->tick();
  }

  testing::OffscreenApp app;
  TestMainQueue queue;
  std::shared_ptr<audio::VirtualOutput> output = std::make_shared<audio::VirtualOutput>();
  std::shared_ptr<AudioPlayer> player = AudioPlayer::make(output);
  FakeActiveSource source{player};
  std::shared_ptr<FakePluginSource> plugin = std::make_shared<FakePluginSource>();
  QPoint pointer{0, 0};
  std::unique_ptr<LyricsView> view;
};

TEST_F(LyricsViewTest, ThePageIsLaidOutFromTheTopAndFollowsTheCurrentLine) {
  view->setState(State::loaded(tenLines()));
  const LyricsView::TextLayout* page = view->layout();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->width, 300 - 16);
  ASSERT_EQ(page->frames.size(), 10u);
  EXPECT_EQ(page->frames[0].first, 8);
  for (std::size_t i = 0; i + 1 < page->frames.size(); ++i)
    EXPECT_EQ(page->frames[i + 1].first, page->frames[i].first + page->frames[i].second + 5);
  EXPECT_EQ(page->frames[0].second, ceilHeight(page->font, *view, "Line number 0", 284));
  EXPECT_EQ(page->height, page->frames.back().first + page->frames.back().second + 8);
  view->setState(State::loaded(Lyrics{}));
  EXPECT_EQ(view->layout()->height, 11) << "lyrics without lines";

  // The current line at 40 % of the height above the bar, clamped to the page.
  view->resize(300, 120);
  view->setState(State::loaded(tenLines()));
  at(6.5);
  ASSERT_EQ(view->currentLine(), 5);
  page = view->layout();
  const double visible = 120 - 14;
  const double wanted = page->frames[5].first + page->frames[5].second / 2 - 0.4 * visible;
  EXPECT_DOUBLE_EQ(view->followTarget(), std::clamp(wanted, 0.0, page->height - visible));
  at(10.5);
  EXPECT_DOUBLE_EQ(view->followTarget(), page->height - visible) << "the last line never goes past the end";

  // New timing, same words: the line, the scroll and the caches stay; one changed word resets.
  const double scroll = view->scrollOffset();
  const auto measured = view->measurements();
  view->setState(State::loaded(tenLines().shifted(0.3)));
  EXPECT_EQ(view->currentLine(), 9);
  EXPECT_EQ(view->scrollOffset(), scroll);
  view->layout();
  EXPECT_EQ(view->measurements(), measured) << "no new measuring";
  Lyrics changed = tenLines();
  changed.lines[2].text = "Another word";
  view->setState(State::loaded(changed));
  EXPECT_EQ(view->currentLine(), std::nullopt);
  EXPECT_EQ(view->scrollOffset(), 0);
  view->layout();
  EXPECT_GT(view->measurements(), measured);
}

// Lyrics as long as the largest side-car file holds (one short timed line per 11 bytes): no step
// of the view measures the whole page; it is measured a slice per step, in order, and the page it
// makes equals the page measured at once.
TEST_F(LyricsViewTest, LongLyricsAreLaidOutASliceAtATime) {
  const std::size_t count = Lyrics::maxFileBytes / 11;
  std::vector<std::pair<std::optional<double>, std::string>> lines;
  lines.reserve(count);
  for (std::size_t i = 0; i < count; ++i) lines.emplace_back(i * 0.1, "Line " + std::to_string(i));
  const State loaded = State::loaded(lyricsOf(std::move(lines)));
  using Clock = std::chrono::steady_clock;
  double slowest = 0;
  const auto step = [&](const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    slowest = std::max(slowest, std::chrono::duration<double>(Clock::now() - start).count());
  };
  // The shell copies the loader's state into the view.
  step([&] { view->setState(loaded); });
  step([&] { view->layout(); });
  const LyricsView::TextLayout* page = view->layout();
  ASSERT_NE(page, nullptr);
  EXPECT_FALSE(page->complete);
  EXPECT_GE(page->frames.size(), 2 * LyricsView::layoutStepLines);
  EXPECT_LT(page->frames.size(), count / 4);

  // A seek near the end: the tick finds the line at once and the page holds still until that line
  // is measured; drawing and hovering visit only the lines in view.
  step([&] { at((count - 11) * 0.1 + 0.05); });
  EXPECT_EQ(view->currentLine(), static_cast<int>(count) - 11);
  EXPECT_EQ(view->scrollOffset(), 0);
  step([&] { render(); });
  step([&] { (void)view->line(QPointF(150, 200)); });
  // Generous against a loaded machine; measuring the whole page at once takes seconds.
  EXPECT_LT(slowest, 0.25);

  int steps = 0;
  while (!view->layout()->complete && steps < 1000000) ++steps;
  page = view->layout();
  ASSERT_TRUE(page->complete);
  EXPECT_GT(steps, 1);
  ASSERT_EQ(page->frames.size(), count);
  EXPECT_EQ(page->frames[0].first, 8);
  for (std::size_t i = 0; i + 1 < count; i += count / 97)
    EXPECT_EQ(page->frames[i + 1].first, page->frames[i].first + page->frames[i].second + 5) << i;
  EXPECT_EQ(page->frames[count - 1].second, ceilHeight(page->font, *view, QString::fromStdString("Line " + std::to_string(count - 1)), 284));
  EXPECT_EQ(page->height, page->frames.back().first + page->frames.back().second + 8);
  queue.advance(1.0 / 60);
  at((count - 11) * 0.1 + 0.05);
  EXPECT_GT(view->scrollOffset(), 0) << "the measured page follows the current line";
}

// The costliest LRC that passes the size limit: every line fifty stamps and a text of its own, so
// that the lyrics hold over 100,000 lines, each text on the heap. It arrives through the loader and
// is shifted as in the player, the loader's observers handing the state to this view and to the
// Lumora overlay, and no step of the main thread takes more than a 16 ms frame of its CPU time
// (CPU time: a loaded machine does not count; copying the lines took 50-120 ms).
TEST_F(LyricsViewTest, ALimitSizeLRCArrivesAndShiftsInStepsShorterThanAFrame) {
  std::string lrc;
  for (int n = 0; lrc.size() < Lyrics::maxFileBytes - 1024; ++n) {
    for (int k = 10; k < 60; ++k) lrc += "[" + std::to_string(n) + ":" + std::to_string(k) + "]";
    lrc += "Line of the song number " + std::to_string(n) + "\n";
  }
  std::optional<Lyrics> parsed = Lyrics::parse(lrc);
  ASSERT_TRUE(parsed);
  const std::size_t count = parsed->lines.size();
  ASSERT_GT(count, 100000u);

  // The loader over a local track, with its result handed over when the test says.
  std::shared_ptr<ActiveSource> local = ActiveSource::make(player, {});
  testing::run(queue, player->load(URL::fileURL((testing::shellFiles() / "t0.wav").string())));
  TrackLyrics::Seams seams;
  TrackLyrics::Seams::Loaded arrive;
  seams.load = [&](const URL&, TrackLyrics::Seams::Loaded done) { arrive = std::move(done); };
  std::shared_ptr<TrackLyrics> loader = TrackLyrics::make(*local, seams);
  LumoLyrics overlay;
  overlay.resize(1280, 720);
  overlay.setStyle(LumoLyrics::Style::halo);
  loader->addObserver([&] { view->setState(loader->state()); });
  loader->addObserver([&] {
    const State& state = loader->state();
    overlay.setLyrics(state.isSynced() ? state.sharedLyrics() : nullptr);
  });
  // The page's font is loaded once per process, at the first lyrics shown: not counted.
  view->setState(State::loaded(tenLines()));
  render();
  loader->reload();
  ASSERT_TRUE(arrive);

  double slowest = 0;
  std::string slowestStep;
  const auto step = [&](const char* name, const std::function<void()>& work) {
    const double start = threadSeconds();
    work();
    if (const double took = threadSeconds() - start; took > slowest) {
      slowest = took;
      slowestStep = name;
    }
  };
  step("arrival", [&] { arrive(std::move(parsed)); });
  ASSERT_TRUE(view->state().isSynced());
  EXPECT_EQ(view->state().sharedLyrics(), loader->state().sharedLyrics()) << "one value for the loader and the view";
  EXPECT_EQ(overlay.lyrics(), loader->state().sharedLyrics()) << "and for the overlay";
  step("first slice of the page", [&] { view->layout(); });
  const double nearEnd = *view->state().lyrics().lines[count - 3].time;
  step("tick after a seek near the end", [&] { at(nearEnd); });
  EXPECT_EQ(view->currentLine(), static_cast<int>(count) - 3);
  step("paint", [&] { render(); });
  step("overlay frame", [&] { overlay.update(nearEnd, 0); });

  // Steps later and earlier: each is answered at once, the lines are moved in the background and
  // the newest total arrives.
  step("a step later", [&] { loader->shift(0.25, {}); });
  step("the moved lyrics arrive", [&] { queue.runUntilIdle(); });
  EXPECT_NEAR(view->state().lyrics().shift, 0.25, 1e-9);
  EXPECT_NEAR(*view->state().lyrics().lines[count - 3].time, nearEnd + 0.25, 1e-9);
  EXPECT_EQ(view->currentLine(), static_cast<int>(count) - 3) << "a new timing keeps the line";
  step("a step earlier", [&] { loader->shift(-0.25, {}); });
  step("another step earlier", [&] { loader->shift(-0.25, {}); });
  step("the newest moved lyrics arrive", [&] { queue.runUntilIdle(); });
  EXPECT_NEAR(loader->state().lyrics().shift, -0.25, 1e-9);
  EXPECT_NEAR(*overlay.lyrics()->lines[count - 3].time, nearEnd - 0.25, 1e-9);
  EXPECT_EQ(view->state().sharedLyrics(), loader->state().sharedLyrics());

  // The same file read again (the window shown anew): equal lyrics, nothing published.
  loader->reload();
  std::optional<Lyrics> again = Lyrics::parse(lrc);
  ASSERT_TRUE(again);
  again = again->shifted(-0.25);
  const auto shown = loader->state().sharedLyrics();
  step("equal lyrics arrive", [&] { arrive(std::move(again)); });
  EXPECT_EQ(loader->state().sharedLyrics(), shown);
  step("the freed lyrics go", [&] { queue.runUntilIdle(); });
  EXPECT_LT(slowest, 0.016) << slowestStep;
  loader.reset();
  queue.runUntilIdle();
}

// A limit-size LRC of a few very long lines, each of distinct words: only the first thousand
// characters of a line are measured and drawn on the page (of a karaoke line fewer), and no step
// of the page or the karaoke display takes more than a 16 ms frame of the main thread's CPU time
// (a whole line of 64 KB took a quarter of a second to measure, its karaoke line seconds).
TEST_F(LyricsViewTest, VeryLongLinesAreMeasuredAndDrawnInStepsShorterThanAFrame) {
  std::string lrc;
  for (int n = 0; lrc.size() < Lyrics::maxFileBytes - (70 << 10); ++n) {
    lrc += "[00:" + std::to_string(10 + n) + ".00]";
    for (int w = 0; w < 4000; ++w) lrc += "lantern" + std::to_string(n) + " harbour" + std::to_string(w) + " ";
    lrc += "\n";
  }
  std::optional<Lyrics> parsed = Lyrics::parse(lrc);
  ASSERT_TRUE(parsed);
  const std::size_t count = parsed->lines.size();
  ASSERT_GE(count, 10u);
  ASSERT_GT(parsed->lines[0].text.size(), 60000u);
  // The page's font is loaded once per process, at the first lyrics shown: not counted.
  view->setState(State::loaded(tenLines()));
  render();

  double slowest = 0;
  std::string slowestStep;
  const auto step = [&](const std::string& name, const std::function<void()>& work) {
    const double start = threadSeconds();
    work();
    if (const double took = threadSeconds() - start; took > slowest) {
      slowest = took;
      slowestStep = name;
    }
  };
  step("arrival", [&] { view->setState(State::loaded(std::move(*parsed))); });
  const LyricsView::TextLayout* page = nullptr;
  int steps = 0;
  do {
    step("page step " + std::to_string(++steps), [&] { page = view->layout(); });
  } while (!page->complete && steps < 1000);
  ASSERT_TRUE(page->complete);
  const QString shown = shownText(view->state().lyrics().lines[0].text);
  EXPECT_EQ(shown.size(), kShownClusters);
  EXPECT_EQ(page->frames[0].second, ceilHeight(page->font, *view, shown, 284)) << "the line's first thousand characters";
  step("tick", [&] { at(12.5); });
  step("paint", [&] { render(); });

  // In full screen a tick sizes the karaoke lines in view (five at first), each from its first
  // karaokeClusters characters. The first frames after a change draw glyphs of new sizes, whatever
  // the lyrics: not counted, as in the frame benchmark.
  view->setFullScreen(true);
  queue.runUntilIdle();
  step("full-screen tick", [&] { at(13.5); });
  render();
  queue.runUntilIdle();
  step("a line later", [&] { at(14.5); });
  render();
  queue.advance(1);
  queue.runUntilIdle();
  step("a full-screen frame", [&] {
    at(14.6);
    render();
  });
  EXPECT_LT(slowest, 0.016) << slowestStep;
  EXPECT_EQ(view->karaokeLine(view->state().lyrics(), 4).text.size(), LyricsView::karaokeClusters);
}

TEST_F(LyricsViewTest, KaraokeLinesAreSizedBalancedAndRestInTheirSlots) {
  view->resize(1280, 720);
  const double W = 1280, H = 720, base = std::min(0.06 * W, 0.09 * H), half = base / 2;
  const Lyrics lyrics = tenLines();
  const LyricsView::KaraokeLine& first = view->karaokeLine(lyrics, 0);
  EXPECT_DOUBLE_EQ(first.size, base);
  const double widest = std::min(18 * base, 0.86 * W);
  EXPECT_EQ(first.height, ceilHeight(first.font, *view, first.text, widest));
  EXPECT_GT(ceilHeight(first.font, *view, first.text, first.width - 2), first.height) << "balanced: narrowest width";

  // A long line on a small view shrinks in 10 % steps while above 14 px and half the height.
  view->resize(400, 200);
  std::string words;
  for (int i = 0; i < 80; ++i) words += "words ";
  const Lyrics longLine = lyricsOf({{1.0, words}});
  const LyricsView::KaraokeLine& shrunk = view->karaokeLine(longLine, 0);
  const double smallBase = std::min(0.06 * 400, 0.09 * 200);
  EXPECT_LT(shrunk.size, smallBase);
  EXPECT_TRUE(shrunk.size <= 14 || shrunk.height <= 100) << shrunk.size;
  EXPECT_GT(shrunk.size / 0.9, 14 - 1e-9) << "the last step starts above 14";

  view->resize(1280, 720);
  // Without a current line the title takes the current slot; the next three skip empty lines.
  LyricsView::Slots placed = view->restingSlots(lyrics, std::nullopt);
  EXPECT_EQ(view->karaokeText(lyrics, -1), "Artist - Song");
  EXPECT_EQ(placed.at(-1), (LyricsView::KaraokeSlot{0.42 * H, 1, 1}));
  ASSERT_EQ(placed.size(), 4u);
  EXPECT_DOUBLE_EQ(placed.at(0).alpha, 0.65);
  EXPECT_DOUBLE_EQ(placed.at(1).alpha, 0.45);
  EXPECT_DOUBLE_EQ(placed.at(2).alpha, 0);
  // Line 2 current: line 1 rests above at alpha 0; line 3 is empty and skipped.
  placed = view->restingSlots(lyrics, 2);
  const LyricsView::KaraokeLine& previous = view->karaokeLine(lyrics, 1);
  const double s = std::min(1.0, half / previous.size);
  const double top = 0.42 * H - view->karaokeLine(lyrics, 2).height / 2;
  EXPECT_DOUBLE_EQ(placed.at(1).midY, top - half - previous.height * s / 2);
  EXPECT_DOUBLE_EQ(placed.at(1).alpha, 0);
  EXPECT_EQ(placed.count(3), 0u);
  EXPECT_DOUBLE_EQ(placed.at(4).alpha, 0.65);
  EXPECT_EQ(placed.size(), 5u);
  EXPECT_EQ(view->restingSlots(lyrics, 9).size(), 2u) << "the last line current: no next placed";
  EXPECT_EQ(view->karaokeText(lyrics, 3), QStringLiteral("\u266A")) << "an empty line shows a note";
}

TEST_F(LyricsViewTest, TheTickFollowsPlaybackScrollsAndSlidesOnlyInFullScreen) {
  view->resize(300, 120);
  // Unsynced lyrics: never a current line, never a scroll.
  view->setState(State::loaded(lyricsOf({{std::nullopt, "a"}, {std::nullopt, "b"}})));
  at(5);
  EXPECT_EQ(view->currentLine(), std::nullopt);
  EXPECT_EQ(view->scrollOffset(), 0);

  view->setState(State::loaded(tenLines()));
  plugin->currentState = PlaybackState::stopped;
  at(5);
  EXPECT_EQ(view->currentLine(), std::nullopt) << "a stopped source";
  plugin->currentState = PlaybackState::playing;
  at(7.2);
  EXPECT_EQ(view->currentLine(), 6);
  EXPECT_FALSE(view->transition()) << "no slide in the window";

  // Scrolling: a large distance closes min(8 dt, 1) of it per tick, a small one snaps.
  const double target = view->followTarget();
  const double before = view->scrollOffset();
  queue.advance(1.0 / 60);
  view->tick();
  EXPECT_NEAR(view->scrollOffset(), before + 8.0 / 60 * (target - before), 1e-6);
  for (int i = 0; i < 120; ++i) {
    queue.advance(1.0 / 60);
    view->tick();
  }
  EXPECT_EQ(view->scrollOffset(), target) << "snapped once within 0.25";

  // A wheel notch holds the page for 4 s, then it glides back.
  QWheelEvent notch(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(view.get(), &notch);
  EXPECT_NEAR(view->scrollOffset(), target - 17, 1e-9);
  queue.advance(3.9);
  view->tick();
  EXPECT_NEAR(view->scrollOffset(), target - 17, 1e-9);
  queue.advance(0.2);
  view->tick();
  EXPECT_GT(view->scrollOffset(), target - 17);

  // A notice whose time has passed goes at the next tick, even without lyrics.
  view->setState(State::missing());
  view->setNotice("Timing not saved", 2);
  queue.advance(1.9);
  view->tick();
  EXPECT_TRUE(view->notice());
  queue.advance(0.2);
  view->tick();
  EXPECT_FALSE(view->notice());
}

TEST_F(LyricsViewTest, FullScreenSlidesContinuouslyHoldsTheDisplayAndBlursOnce) {
  view->setState(State::loaded(tenLines()));
  view->setFullScreen(true);
  ASSERT_TRUE(view->isInFullScreenMode());
  QWidget* host = view->fullScreenHost().window();
  view->setFullScreen(true);
  EXPECT_EQ(view->fullScreenHost().window(), host) << "the second call only refreshes";
  EXPECT_EQ(view->layout()->width, std::min(432.0, view->skinSize().width() - 16));
  EXPECT_TRUE(view->displayAwake().isWanted()) << "full screen while playing";
  plugin->currentState = PlaybackState::paused;
  source.announce(PlayerEvent::stateChanged(PlaybackState::paused));
  EXPECT_FALSE(view->displayAwake().isWanted());
  plugin->currentState = PlaybackState::playing;
  source.announce(PlayerEvent::stateChanged(PlaybackState::playing));
  EXPECT_TRUE(view->displayAwake().isWanted());

  // A line change slides; at 0.225 s each slot is halfway along the eased curve.
  at(2.5);
  queue.advance(0.5);
  view->tick();
  at(3.5);
  ASSERT_TRUE(view->transition());
  const LyricsView::Transition slide = *view->transition();
  const LyricsView::Slots resting = view->restingSlots(tenLines(), 2);
  queue.advance(0.225);
  const LyricsView::Slots mid = view->karaokeSlots(tenLines(), Clock::monotonicSeconds());
  const double p = 1 - std::pow(0.5, 3);
  for (const auto& [index, target] : resting) {
    if (!slide.from.count(index)) continue;
    EXPECT_NEAR(mid.at(index).midY, slide.from.at(index).midY + (target.midY - slide.from.at(index).midY) * p, 1e-6);
  }
  // A second change within 0.45 s starts where the lines are drawn.
  const LyricsView::Slots drawn = view->karaokeSlots(tenLines(), Clock::monotonicSeconds());
  at(5.5);
  const LyricsView::Slots after = view->karaokeSlots(tenLines(), Clock::monotonicSeconds());
  for (const auto& [index, slot] : drawn) {
    if (!after.count(index)) continue;
    EXPECT_NEAR(after.at(index).midY, slot.midY, 1e-6) << index;
  }

  // The blur: made once per cover, dropped for a new cover in the window, made again in full screen.
  QImage cover(64, 32, QImage::Format_RGB32);
  cover.fill(Qt::red);
  view->setArtwork(cover);
  queue.runUntilIdle();
  EXPECT_EQ(view->blurredCover().size(), QSize(256, 128));
  view->setArtwork(cover);
  EXPECT_EQ(view->blursStarted(), 1);
  view->setFullScreen(false);
  EXPECT_FALSE(view->displayAwake().isWanted());
  QImage other(32, 32, QImage::Format_RGB32);
  other.fill(Qt::blue);
  view->setArtwork(other);
  queue.runUntilIdle();
  EXPECT_TRUE(view->blurredCover().isNull());
  EXPECT_EQ(view->blursStarted(), 1) << "no blur in the window";
  view->setFullScreen(true);
  queue.runUntilIdle();
  EXPECT_EQ(view->blursStarted(), 2);
  EXPECT_EQ(view->blurredCover().size(), QSize(256, 256)) << "a small cover is enlarged first";
}

TEST(LyricsBlur, MatchesImageMagicksEdgeClampedGaussian) {
  testing::OffscreenApp app;
  const auto folder = testing::makeTempFolder("lyrics-blur");
  QImage image(256, 192, QImage::Format_RGB32);
  QPainter paint(&image);
  paint.fillRect(0, 0, 256, 192, QColor(20, 40, 200));
  paint.fillRect(60, 50, 90, 70, QColor(250, 200, 10));
  paint.fillRect(0, 150, 256, 42, Qt::white);
  paint.end();
  ASSERT_TRUE(image.save(QString::fromStdString((folder / "in.png").string())));
  ASSERT_EQ(std::system(("convert '" + (folder / "in.png").string() + "' -virtual-pixel edge -gaussian-blur 0x3 '" +
                         (folder / "out.png").string() + "'")
                            .c_str()),
            0);
  const QImage expected = QImage(QString::fromStdString((folder / "out.png").string())).convertToFormat(QImage::Format_RGB32);
  const QImage mine = LyricsView::blurred(image).convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(mine.size(), expected.size());
  int worst = 0;
  for (int y = 0; y < mine.height(); ++y)
    for (int x = 0; x < mine.width(); ++x) {
      const QRgb a = mine.pixel(x, y), b = expected.pixel(x, y);
      worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
    }
  EXPECT_LE(worst, 4);
}

TEST_F(LyricsViewTest, TheWindowDrawsThePageTheHoverBandAndTheBar) {
  const PlaylistStyle& style = view->skin().playlistStyle();
  const QRgb background = qRgb(style.normalBackground.red, style.normalBackground.green, style.normalBackground.blue);
  const QRgb current = qRgb(style.current.red, style.current.green, style.current.blue);
  const QRgb normal = qRgb(style.normal.red, style.normal.green, style.normal.blue);
  const QRgb selected = qRgb(style.selectedBackground.red, style.selectedBackground.green, style.selectedBackground.blue);
  // A pixel close to the colour (text is antialiased: its cores come within a few levels).
  auto has = [](const QImage& image, QRect area, QRgb colour) {
    for (int y = area.top(); y <= area.bottom(); ++y)
      for (int x = area.left(); x <= area.right(); ++x) {
        const QRgb p = image.pixel(x, y);
        if (std::abs(qRed(p) - qRed(colour)) + std::abs(qGreen(p) - qGreen(colour)) + std::abs(qBlue(p) - qBlue(colour)) < 100)
          return true;
      }
    return false;
  };

  // idle and loading: the background alone, even with a notice.
  view->setNotice("Timing not saved", 2);
  for (State state : {State::idle(), State::loading()}) {
    view->setState(state);
    const QImage shot = render();
    EXPECT_FALSE(has(shot, shot.rect(), current)) << "nothing but the background";
    EXPECT_EQ(shot.pixel(150, 380), background);
  }
  view->setState(State::missing());
  const QImage missing = render();
  EXPECT_TRUE(has(missing, QRect(110, 190, 80, 20), normal)) << "\"No lyrics\" centred";

  view->setState(State::loaded(tenLines()));
  at(1.5);
  const LyricsView::TextLayout page = *view->layout();
  const QImage shot = render();
  const int y0 = static_cast<int>(page.frames[0].first), h0 = static_cast<int>(page.frames[0].second);
  EXPECT_TRUE(has(shot, QRect(0, y0, 300, h0), current)) << "the current line";
  EXPECT_FALSE(has(shot, QRect(0, y0, 300, h0), normal));
  const int y1 = static_cast<int>(page.frames[1].first);
  EXPECT_TRUE(has(shot, QRect(0, y1, 300, h0), normal));
  // The buttons, in the normal colour, at x 2, 18, 38, W - 92 and W - 18.
  for (Button b : {Button::previousLine, Button::nextLine, Button::fullScreen, Button::earlier, Button::later}) {
    const QRectF r = LyricsView::buttonRect(b, 300, 400);
    EXPECT_EQ(r.size(), QSizeF(16, 13));
    EXPECT_EQ(r.top(), 400 - 14 + 1);
    EXPECT_TRUE(has(shot, r.toRect(), normal)) << static_cast<int>(b);
  }
  EXPECT_EQ(LyricsView::buttonRect(Button::earlier, 300, 400).left(), 300 - 92);
  // Above the middle bar the plus has its upright, the minus nothing.
  const int above = 400 - 14 + 1 + 4;
  EXPECT_TRUE(has(shot, QRect(static_cast<int>(LyricsView::buttonRect(Button::later, 300, 400).center().x()) - 1, above, 2, 1),
                  normal)) << "the plus";
  EXPECT_FALSE(has(shot, QRect(static_cast<int>(LyricsView::buttonRect(Button::earlier, 300, 400).center().x()) - 1, above, 2, 1),
                   normal)) << "the minus";

  // Hovering line 1 gives the band at (2, top - 1, W - 4, h + 2) and the pointing hand.
  view->show();
  pointer = view->mapToGlobal(QPoint(150, y1 + 2));
  QTest::mouseMove(view.get(), QPoint(150, y1 + 2));
  EXPECT_EQ(view->cursor().shape(), Qt::PointingHandCursor);
  const QImage hovered = render();
  EXPECT_EQ(hovered.pixel(3, y1), selected);
  EXPECT_EQ(hovered.pixel(1, y1), background);

  struct Sync {
    double shift;
    const char* text;
  };
  for (const Sync& row : {Sync{0.004, "sync 0.00s"}, Sync{0.25, "sync +0.25s"}, Sync{-0.5, "sync -0.50s"}})
    EXPECT_EQ(LyricsView::syncText(row.shift), QString::fromUtf8(row.text));
  EXPECT_EQ(LyricsView::noticeText(0.25 - 0.25), "Lyrics in sync");
  EXPECT_EQ(LyricsView::noticeText(0.25), "Lyrics +0.25 s");

  // Unsynced lyrics: no bar, every line in the normal colour (the notice gone).
  queue.advance(2.5);
  view->tick();
  view->setState(State::loaded(lyricsOf({{std::nullopt, "Words"}, {std::nullopt, "More words"}})));
  const QImage plain = render();
  EXPECT_FALSE(has(plain, QRect(0, 380, 300, 20), normal));
  EXPECT_FALSE(has(plain, plain.rect(), current));
}

TEST_F(LyricsViewTest, FullScreenDrawsTheCoverTheLinesAndTheProgressBar) {
  QImage cover(400, 100, QImage::Format_RGB32);
  cover.fill(QColor(200, 0, 0));
  view->setArtwork(cover);
  view->setState(State::missing());
  view->setFullScreen(true);
  queue.runUntilIdle();
  const QSize size = view->size();
  ASSERT_GT(size.width(), 0);
  QImage shot = render();
  // The blurred cover fills the view under black at alpha 0.4: red at 60 %.
  const QRgb corner = shot.pixel(2, size.height() / 2);
  EXPECT_NEAR(qRed(corner), 120, 6);
  EXPECT_LT(qGreen(corner), 8);
  bool text = false;
  for (int x = 0; x < size.width(); ++x) text = text || qGreen(shot.pixel(x, size.height() / 2 + 2)) > 150;
  EXPECT_TRUE(text) << "\"No lyrics\" in white";

  view->setState(State::loaded(tenLines()));
  at(61.7);
  const auto [elapsed, fraction] = view->progress();
  EXPECT_DOUBLE_EQ(elapsed, 61.7);
  EXPECT_NEAR(fraction, 61.7 / 180, 1e-12);
  const double W = size.width(), H = size.height(), u = std::min(0.06 * W, 0.09 * H);
  const QRectF bar = view->progressBar();
  EXPECT_DOUBLE_EQ(bar.x(), 0.6 * u);
  EXPECT_DOUBLE_EQ(bar.width(), W - 1.2 * u);
  EXPECT_DOUBLE_EQ(bar.height(), std::max(2.0, std::round(0.035 * u)));
  shot = render();
  const int barY = static_cast<int>(bar.center().y());
  EXPECT_GT(qGreen(shot.pixel(static_cast<int>(bar.x() + 0.1 * bar.width()), barY)), 140) << "the filled part";
  EXPECT_LT(qGreen(shot.pixel(static_cast<int>(bar.x() + 0.8 * bar.width()), barY)), 140) << "the rest";
  bool line = false;
  for (int x = 0; x < size.width(); ++x) line = line || qGreen(shot.pixel(x, static_cast<int>(0.42 * H))) > 200;
  EXPECT_TRUE(line) << "the current line at 42 %";
}

// The shell shifts the lyrics from within onShift, so the shifted state arrives before the notice
// is made: the notice shows the new timing once, not the step added to it a second time.
TEST_F(LyricsViewTest, TheTimingNoticeShowsTheNewShiftOnce) {
  view->setState(State::loaded(tenLines()));
  view->setFullScreen(true);
  ASSERT_TRUE(view->isInFullScreenMode());
  view->onShift = [&](double step) { view->setState(State::loaded(view->state().lyrics().shifted(step))); };
  struct Case {
    Button button;
    const char* notice;
    double shift;
  };
  const Case cases[] = {
      {Button::later, "Lyrics +0.25 s", 0.25}, {Button::later, "Lyrics +0.50 s", 0.5},
      {Button::earlier, "Lyrics +0.25 s", 0.25}, {Button::earlier, "Lyrics in sync", 0},
      {Button::earlier, "Lyrics -0.25 s", -0.25},
  };
  for (const Case& c : cases) {
    view->perform(c.button);
    ASSERT_TRUE(view->notice());
    EXPECT_EQ(view->notice()->text, c.notice);
    EXPECT_DOUBLE_EQ(view->state().lyrics().shift, c.shift);
  }
  // Lyrics shown with a shift of 0.25 s: one "earlier" is in sync.
  view->setState(State::loaded(tenLines().shifted(0.25)));
  view->perform(Button::earlier);
  EXPECT_EQ(view->notice()->text, "Lyrics in sync");
}

TEST_F(LyricsViewTest, MouseKeysAndMenuActAsTheUserExpects) {
  auto* frame = new GenWindowView(testing::loadCodedSkin(), "Lyrics");
  frame->setContent(view.get());
  GenWindow window(frame, "Lyrics");
  // The window owns the frame and the frame the view.
  auto owned = qScopeGuard([&] { view.release(); });
  auto docking = std::make_shared<RecordingDocking>();
  window.setDocking(docking);
  window.show();
  view->setState(State::loaded(tenLines()));
  at(1.5);
  const LyricsView::TextLayout page = *view->layout();
  const QPoint line2(view->width() / 2, static_cast<int>(page.frames[2].first + 2));

  // A click on a line seeks to its time + 0.01.
  QTest::mouseClick(view.get(), Qt::LeftButton, {}, line2);
  ASSERT_EQ(source.seeks.size(), 1u);
  EXPECT_DOUBLE_EQ(source.seeks.back(), 3.01);
  EXPECT_EQ(view->currentLine(), 2);

  // A track whose length is unknown seeks to the line all the same.
  plugin->currentTrack = songOf(0);
  view->setState(State::loaded(lyricsOf({{30.0, "Late line"}})));
  view->play(0);
  EXPECT_DOUBLE_EQ(source.seeks.back(), 30.01);
  plugin->currentTrack = songOf(180);
  view->setState(State::loaded(tenLines()));

  // Press on "next", leave, release: nothing; coming back on before the release acts.
  const QPoint next = (LyricsView::buttonRect(Button::nextLine, view->width(), view->height()).center()).toPoint();
  const std::size_t seeks = source.seeks.size();
  QTest::mousePress(view.get(), Qt::LeftButton, {}, next);
  EXPECT_EQ(view->pressedButton(), Button::nextLine);
  QTest::mouseMove(view.get(), QPoint(150, 150));
  EXPECT_EQ(view->pressedButton(), std::nullopt);
  QTest::mouseRelease(view.get(), Qt::LeftButton, {}, QPoint(150, 150));
  EXPECT_EQ(source.seeks.size(), seeks);
  QTest::mousePress(view.get(), Qt::LeftButton, {}, next);
  QTest::mouseMove(view.get(), QPoint(150, 150));
  QTest::mouseMove(view.get(), next);
  QTest::mouseRelease(view.get(), Qt::LeftButton, {}, next);
  EXPECT_EQ(source.seeks.size(), seeks + 1);
  EXPECT_TRUE(docking->calls.empty());

  // A drag of more than 3 px moves the window through the docking.
  QTest::mousePress(view.get(), Qt::LeftButton, {}, QPoint(100, 100));
  QTest::mouseMove(view.get(), QPoint(102, 101));
  EXPECT_TRUE(docking->calls.empty());
  QTest::mouseMove(view.get(), QPoint(110, 100));
  QTest::mouseMove(view.get(), QPoint(120, 100));
  QTest::mouseRelease(view.get(), Qt::LeftButton, {}, QPoint(120, 100));
  EXPECT_EQ(docking->calls, (std::vector<std::string>{"begin", "drag", "drag", "end+regroup"}));

  // Keys.
  std::vector<int> passedOn;
  view->onKey = [&](const QKeyEvent& event) {
    passedOn.push_back(event.key());
    return true;
  };
  std::vector<double> shifts;
  view->onShift = [&](double seconds) { shifts.push_back(seconds); };
  view->setState(State::missing());
  view->setState(State::loaded(tenLines()));
  ASSERT_EQ(view->currentLine(), std::nullopt);
  QTest::keyClick(view.get(), Qt::Key_Up);
  EXPECT_EQ(view->currentLine(), std::nullopt) << "Up without a current line does nothing";
  QTest::keyClick(view.get(), Qt::Key_Down);
  EXPECT_EQ(view->currentLine(), 0) << "Down plays the first non-empty line";
  QTest::keyClick(view.get(), Qt::Key_F, Qt::ControlModifier);
  ASSERT_FALSE(passedOn.empty());
  EXPECT_EQ(passedOn.back(), Qt::Key_F);
  EXPECT_FALSE(view->isInFullScreenMode());
  QTest::keyClick(view.get(), Qt::Key_Escape);
  EXPECT_EQ(passedOn.back(), Qt::Key_Escape) << "Escape in the window is any other key";
  QTest::keyClick(view.get(), Qt::Key_Plus, {}, -1);
  QTest::keyClick(view.get(), '-');
  EXPECT_EQ(shifts, (std::vector<double>{0.25, -0.25}));

  // The context menu: "Full Screen (F)", a separator, then the provider's items.
  view->menuProvider = [] {
    auto* menu = new QMenu;
    menu->addAction("Play");
    return menu;
  };
  QContextMenuEvent request(QContextMenuEvent::Mouse, QPoint(5, 5), QPoint(5, 5));
  std::unique_ptr<QMenu> menu = view->contextMenu(request);
  ASSERT_EQ(menu->actions().size(), 3);
  EXPECT_EQ(menu->actions()[0]->text(), "Full Screen (F)");
  EXPECT_FALSE(menu->actions()[0]->isChecked());
  EXPECT_TRUE(menu->actions()[1]->isSeparator());
  EXPECT_EQ(menu->actions()[2]->text(), "Play");

  // "f" enters full screen; a double click right after it is ignored; in full screen "earlier"
  // with a shift of 0.25 shows "Lyrics in sync"; no press is recorded there.
  view->setState(State::loaded(tenLines().shifted(0.25)));
  QTest::keyClick(view.get(), Qt::Key_F, Qt::ShiftModifier);
  ASSERT_TRUE(view->isInFullScreenMode());
  QTest::mouseDClick(view.get(), Qt::LeftButton, {}, QPoint(50, 50));
  EXPECT_TRUE(view->isInFullScreenMode());
  EXPECT_TRUE(view->contextMenu(request)->actions()[0]->isChecked());
  QTest::keyClick(view.get(), Qt::Key_Minus, {}, -1);
  ASSERT_TRUE(view->notice());
  EXPECT_EQ(view->notice()->text, "Lyrics in sync");
  docking->calls.clear();
  QTest::mousePress(view.get(), Qt::LeftButton, {}, QPoint(100, 100));
  QTest::mouseMove(view.get(), QPoint(140, 100));
  QTest::mouseRelease(view.get(), Qt::LeftButton, {}, QPoint(140, 100));
  EXPECT_TRUE(docking->calls.empty());
  queue.advance(1);
  QTest::mouseDClick(view.get(), Qt::LeftButton, {}, QPoint(50, 50));
  EXPECT_FALSE(view->isInFullScreenMode()) << "a double click leaves";
  EXPECT_EQ(view->parentWidget(), frame) << "back in its frame";

  // A double click on a synced line in the window plays from it, then enters full screen.
  queue.advance(1);
  const std::size_t before = source.seeks.size();
  QTest::mouseClick(view.get(), Qt::LeftButton, {}, line2);
  QTest::mouseDClick(view.get(), Qt::LeftButton, {}, line2);
  EXPECT_EQ(source.seeks.size(), before + 1);
  EXPECT_TRUE(view->isInFullScreenMode());
  QTest::keyClick(view.get(), Qt::Key_Escape);
  EXPECT_FALSE(view->isInFullScreenMode());
}

}  // namespace lyrics_view_tests
}  // namespace ondrel
