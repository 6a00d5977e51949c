// Painter::text drawing a 40-character line at double size, as every main-window frame does,
// beside QPainter::drawImage of the same cached glyph images alone (the reference). Prints the
// ratio; the goal is at most 2x, and under 1 ms a line. Reads the coordinate-coded test skin.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "OndrelTestPaths.h"
#include "bench/OndrelApp/BenchApplication.h"
#include "OndrelApp/Windows/Painter.h"
#include "Platform/Foundation/SkinText.h"
#include "Platform/Foundation/URL.h"

namespace ondrel {
namespace {

const std::string kLine = "1. ARTIST NAME - A SONG TITLE (3:45) ***";  // 40 characters

const Skin& skin() {
  static const Skin loaded = Skin::load(URL::fileURL(ONDREL_BINARY_DIR "/test-skins/coded.wsz"));
  return loaded;
}

void BM_PainterText(benchmark::State& state) {
  QImage target(600, 40, QImage::Format_RGB32);
  QPainter context(&target);
  context.scale(2, 2);
  const Painter painter(context, skin());
  for (auto _ : state) {
    painter.text(kLine, {10, 5});
  }
}

void BM_DrawImageAlone(benchmark::State& state) {
  std::vector<QImage> glyphs;
  for (std::string_view c : skintext::characters(kLine)) glyphs.push_back(skin().image(Sprite::Font::glyph(c)));
  QImage target(600, 40, QImage::Format_RGB32);
  QPainter context(&target);
  context.scale(2, 2);
  for (auto _ : state) {
    double x = 10;
    for (const QImage& glyph : glyphs) {
      context.drawImage(QPointF(x, 5), glyph);
      x += 5;
    }
  }
}

BENCHMARK(BM_PainterText)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DrawImageAlone)->Unit(benchmark::kMicrosecond);

class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration) times[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace
}  // namespace ondrel

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Every benchmark's windows and widgets are gone when it ends; the application goes before the
  // exit handlers run.
  const auto application = ondrel::bench::makeApplication();
  ondrel::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double text = reporter.times["BM_PainterText"];
  const double alone = reporter.times["BM_DrawImageAlone"];
  if (text > 0 && alone > 0)
    std::printf("Painter::text: %.2fx drawImage of the cached glyphs alone (goal at most 2x, under 1000 us)\n",
                text / alone);
  benchmark::Shutdown();
  return 0;
}
