// The album art's track change to a track whose embedded cover is a 4000 x 4000 JPEG: the time
// from the change to the publication, against a bare QImageReader decode of the same bytes at
// 1024 px with the orientation applied (goal: 1.2 times), and the longest main-queue step
// meanwhile (goal: under 16 ms).
#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QPainter>

#include <chrono>

#include "OndrelApp/AlbumArt/AlbumArt.h"
#include "OndrelApp/Sources/SourceInterfaces.h"
#include "Platform/Audio/Outputs/VirtualOutput.h"
#include "bench/OndrelCore/TimedMainQueue.h"

namespace ondrel {
namespace {

// Both benchmarks work on the same JPEG bytes, encoded once per process, so their times can be
// compared. The track-change benchmark puts a new track into a minimal source, calls the observers
// registered there and runs the timed main queue until its own observer on the art has counted a
// publication. The other decodes the bytes with QImageReader directly in its loop.
std::string bigCover() {
  // The pixels start uninitialized, so the gradient fill has to cover the whole rectangle. At 4
  // bytes a pixel the image takes 64 MB.
  QImage image(4000, 4000, QImage::Format_RGB32);
  QPainter paint(&image);
  QLinearGradient gradient(0, 0, 4000, 4000);
  gradient.setColorAt(0, Qt::red);
  gradient.setColorAt(1, Qt::blue);
  paint.fillRect(image.rect(), gradient);
  paint.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPG", 90);
  return bytes.toStdString();
}

// The first call encodes the cover and later calls return the same string, so callers call it
// ahead of their timed loop.
const std::string& cover() {
  static const std::string bytes = bigCover();
  return bytes;
}

// One plugin-like source whose track the benchmark sets.
class Source final : public ActiveSourceInterface, public PluginSourceInterface,
                     public std::enable_shared_from_this<Source> {
 public:
  std::optional<TrackInfo> current;
  std::vector<std::function<void(const PlayerEvent&)>> observers;
  std::shared_ptr<AudioPlayer> local = AudioPlayer::make(std::make_shared<audio::VirtualOutput>());

  std::shared_ptr<PluginSourceInterface> active() const override {
    // In a const method shared_from_this() gives a pointer to const, hence the cast. It throws
    // unless a shared_ptr already owns the object, so create a Source with make_shared.
    return std::const_pointer_cast<Source>(shared_from_this());
  }
  void select(std::shared_ptr<PluginSourceInterface>) override {}
  void seek(double) override {}
  AudioPlayer& player() const override { return *local; }
  void addObserver(std::function<void(const PlayerEvent&)> observer) override { observers.push_back(std::move(observer)); }
  PlaybackState state() const override { return PlaybackState::playing; }
  const std::optional<TrackInfo>& track() const override { return current; }
  double currentTime() const override { return 0; }
  void play() override {}
  void playPause() override {}
  bool isRunning() const override { return true; }
  void perform(Command) override {}
};

void BM_AlbumArtTrackChange(benchmark::State& state) {
  TimedMainQueue queue;
  auto source = std::make_shared<Source>();
  auto art = AlbumArt::make(*source);
  int published = 0;
  art->addObserver([&] { ++published; });
  cover();  // made before the clock runs
  int n = 0;
  for (auto _ : state) {
    // The counter gives each pass its own URL, /music/1.flac and then /music/2.flac, so successive
    // tracks differ although their cover is the same.
    source->current = TrackInfo(URL::fileURL("/music/" + std::to_string(++n) + ".flac"), "Big", std::nullopt,
                                std::nullopt, 60, 44100, 2, 0, cover(), std::nullopt);
    // Read before the observers run, so a publication made during their call also ends the wait.
    const int before = published;
    for (auto& observer : source->observers) observer(PlayerEvent::trackChanged());
    if (!queue.runUntil([&] { return published > before; }, 30)) state.SkipWithError("no publication");
    if (art->image().isNull()) state.SkipWithError("no picture");
  }
  state.counters["longest_step_ms"] = queue.longest;
  state.counters["longest_step_cpu_ms"] = queue.longestCPU;
}
// Wall time counts here, because the main thread's processor time would leave out any waiting for
// the publication.
BENCHMARK(BM_AlbumArtTrackChange)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareDecodeAt1024(benchmark::State& state) {
  const QByteArray bytes = QByteArray::fromStdString(cover());
  for (auto _ : state) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    // Must be set before read(), which lets the JPEG decoder reduce the picture while decoding.
    reader.setScaledSize(QSize(1024, 1024));
    QImage image = reader.read();
    if (image.isNull()) state.SkipWithError("no picture");
    benchmark::DoNotOptimize(image);
  }
}
BENCHMARK(BM_BareDecodeAt1024)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace ondrel
