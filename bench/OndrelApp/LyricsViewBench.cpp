// The lyrics window's frames, each one tick and one paint of the view into an image:
//   - full screen on a 1920 x 1080 offscreen screen, with the blurred cover, the karaoke lines and
//     the progress bar, the playback time moving so that the lines keep changing;
//   - in the window at 1x and 2x, scrolling a 300-line synced LRC.
// Each reports the median, the 99th percentile and the worst frame in ms, the first frame after
// entering not counted (goal: within a 16 ms frame).
// Beside them, the first layout of that LRC (the page and every karaoke line) against bare
// QFontMetricsF::boundingRect calls for the same texts and widths (goal: at most 1.5 times).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFontMetricsF>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "OndrelTestPaths.h"
#include "bench/OndrelApp/BenchApplication.h"
#include "OndrelApp/Lyrics/LyricsView.h"
#include "OndrelApp/Sources/SourceInterfaces.h"
#include "OndrelApp/Windows/GenWindow.h"
#include "Platform/Audio/Outputs/VirtualOutput.h"

namespace ondrel {
namespace lyrics_view_bench {

// The program's one application (made by main()): its offscreen screen is 1920 x 1080, so that
// full screen has that size.
QApplication& lyricsApplication() { return bench::application(); }

// A playing plugin-like source whose time the benchmark moves.
class Source final : public ActiveSourceInterface, public PluginSourceInterface,
                     public std::enable_shared_from_this<Source> {
 public:
  std::optional<TrackInfo> current = TrackInfo(*URL::parse("plugin://bench/1"), "A Song With A Title",
                                               std::string("The Artist"), std::string("The Album"), 900, 44100, 2, 0,
                                               std::nullopt, std::nullopt);
  double time = 0;
  std::shared_ptr<AudioPlayer> local = AudioPlayer::make(std::make_shared<audio::VirtualOutput>());

  std::shared_ptr<PluginSourceInterface> active() const override {
    return std::const_pointer_cast<Source>(shared_from_this());
  }
  void select(std::shared_ptr<PluginSourceInterface>) override {}
  void seek(double) override {}
  void addObserver(std::function<void(const PlayerEvent&)>) override {}
  AudioPlayer& player() const override { return *local; }
  PlaybackState state() const override { return PlaybackState::playing; }
  const std::optional<TrackInfo>& track() const override { return current; }
  double currentTime() const override { return time; }
  void play() override {}
  void playPause() override {}
  bool isRunning() const override { return true; }
  void perform(Command) override {}
};

Lyrics longLRC() {
  Lyrics lyrics;
  for (int i = 0; i < 300; ++i)
    lyrics.lines.push_back({i * 2.0, i % 7 == 6 ? std::string()
                                                : "Line " + std::to_string(i) + " of the song, with a few more words"});
  return lyrics;
}

QImage cover() {
  QImage image(1024, 1024, QImage::Format_RGB32);
  QPainter paint(&image);
  QLinearGradient gradient(0, 0, 1024, 1024);
  gradient.setColorAt(0, QColor(200, 40, 40));
  gradient.setColorAt(1, QColor(30, 40, 200));
  paint.fillRect(image.rect(), gradient);
  return image;
}

Skin benchSkin() { return Skin::load(URL::fileURL(ONDREL_BINARY_DIR "/test-skins/coded.wsz")); }

// Runs frames (tick, then paint into an image) and reports the median, p99 and worst in ms.
void frames(benchmark::State& state, TestMainQueue& queue, LyricsView& view, Source& source, double step) {
  QImage target(view.size(), QImage::Format_ARGB32_Premultiplied);
  {
    // The first frame after entering makes the fitted cover: not counted.
    QPainter painter(&target);
    view.render(&painter);
  }
  std::vector<double> times;
  for (auto _ : state) {
    source.time += step;
    const auto start = std::chrono::steady_clock::now();
    view.tick();
    QPainter painter(&target);
    view.render(&painter);
    painter.end();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    // The main queue between frames: pictures drawn in background work arrive (off the clock; the
    // drawing itself runs on another core).
    queue.runUntilIdle();
  }
  std::sort(times.begin(), times.end());
  if (times.empty()) return;
  state.counters["median_ms"] = times[times.size() / 2];
  state.counters["p99_ms"] = times[times.size() * 99 / 100];
  state.counters["worst_ms"] = times.back();
  state.counters["width"] = view.width();
  state.counters["height"] = view.height();
}

// The application, a virtual main queue, the playing source and a lyrics view of the test skin.
struct Bench {
  Bench() { lyricsApplication(); }
  // A new view; the caller owns it.
  LyricsView* makeView() {
    LyricsView::Seams seams;
    seams.bus = QDBusConnection(QString());
    return new LyricsView(*source, benchSkin(), seams);
  }
  TestMainQueue queue;
  std::shared_ptr<Source> source = std::make_shared<Source>();
};

void BM_LyricsFullScreenFrame(benchmark::State& state) {
  Bench bench;
  std::unique_ptr<LyricsView> owned(bench.makeView());
  LyricsView& view = *owned;
  TestMainQueue& queue = bench.queue;
  view.setState(TrackLyrics::State::loaded(longLRC()));
  view.setArtwork(cover());
  view.setFullScreen(true);
  queue.runUntilIdle();
  if (view.blurredCover().isNull()) state.SkipWithError("no blurred cover");
  frames(state, queue, view, *bench.source, 0.1);
  view.setFullScreen(false);
}
BENCHMARK(BM_LyricsFullScreenFrame)->Unit(benchmark::kMillisecond)->Iterations(300);

void BM_LyricsWindowFrame(benchmark::State& state) {
  Bench bench;
  auto* view = bench.makeView();
  auto* frame = new GenWindowView(benchSkin(), "Lyrics");
  frame->setContent(view);
  GenWindow window(frame, "Lyrics");
  window.setSteps({2, 12});
  window.setDoubleSize(state.range(0) == 2);
  window.applySize();
  view->setState(TrackLyrics::State::loaded(longLRC()));
  frames(state, bench.queue, *view, *bench.source, 0.25);
  state.SetLabel(state.range(0) == 2 ? "2x" : "1x");
}
BENCHMARK(BM_LyricsWindowFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(600);

void BM_LyricsFirstLayout(benchmark::State& state) {
  Bench bench;
  std::unique_ptr<LyricsView> owned(bench.makeView());
  LyricsView& view = *owned;
  view.resize(1920, 1080);
  const Lyrics lyrics = longLRC();
  int n = 0;
  std::int64_t measured = 0;
  for (auto _ : state) {
    // Other words each time, so that nothing comes from the caches.
    Lyrics fresh = lyrics;
    for (auto& line : fresh.lines)
      if (!line.text.empty()) line.text += " " + std::to_string(n);
    ++n;
    const std::int64_t before = view.measurements();
    view.setState(TrackLyrics::State::loaded(fresh));
    benchmark::DoNotOptimize(view.layout());
    for (int i = 0; i < static_cast<int>(fresh.lines.size()); ++i) benchmark::DoNotOptimize(view.karaokeLine(fresh, i));
    measured = view.measurements() - before;
  }
  state.counters["measurements"] = static_cast<double>(measured);
}
BENCHMARK(BM_LyricsFirstLayout)->Unit(benchmark::kMillisecond);

// The same number of bare measurements: each text at the page width, and at the karaoke widths
// that the balanced-width search visits (about log2 of the widest width per line).
void BM_BareBoundingRects(benchmark::State& state) {
  lyricsApplication();
  QFont page(QStringLiteral("Arial"));
  page.setPixelSize(12);
  QFont large = QApplication::font();
  large.setBold(true);
  large.setPointSizeF(0.06 * 1080 * 72 / 96);
  const Lyrics lyrics = longLRC();
  const double widest = std::min(18 * 0.06 * 1920, 0.86 * 1920);
  int n = 0;
  for (auto _ : state) {
    const QString suffix = QStringLiteral(" ") + QString::number(n++);
    QFontMetricsF pageMetrics(page), largeMetrics(large);
    for (const auto& line : lyrics.lines) {
      const QString text = QString::fromStdString(line.text) + suffix;
      benchmark::DoNotOptimize(
          pageMetrics.boundingRect(QRectF(0, 0, 1904, 1e6), Qt::AlignHCenter | Qt::TextWordWrap, text));
      for (double w = widest; w > 1; w /= 2)
        benchmark::DoNotOptimize(
            largeMetrics.boundingRect(QRectF(0, 0, w, 1e6), Qt::AlignHCenter | Qt::TextWordWrap, text));
    }
  }
}
BENCHMARK(BM_BareBoundingRects)->Unit(benchmark::kMillisecond);

}  // namespace lyrics_view_bench
}  // namespace ondrel
