// Skin::load of the default skin and of a large skin (every sheet at twice its minimum sides),
// against decoding the same sheet files, already in memory, with QImageReader alone; both measured
// in the same benchmark run. Prints their ratio (goal: at most 1.5x, and under 20 ms a load).
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <chrono>
#include <string>
#include <vector>

#include "OndrelCore/Skin/Skin.h"
#include "OndrelCore/Skin/SkinArchive.h"

namespace {

ondrel::URL skinURL(int which) {
  return ondrel::URL::fileURL(std::string(ONDREL_BINARY_DIR) +
                              (which == 0 ? "/share/ondrel/Skins/Devezivu.wsz" : "/test-skins/large.wsz"));
}

// The sheet files of the archive, as the loader would pick them.
std::vector<std::string> sheetFiles(const ondrel::URL& url) {
  ondrel::SkinArchive archive(url, ondrel::Skin::wantedFiles());
  std::vector<std::string> files;
  for (ondrel::SkinSheet sheet : ondrel::allSkinSheets) {
    const std::string base(ondrel::rawValue(sheet));
    auto it = archive.files.find(base + ".bmp");
    if (it == archive.files.end()) it = archive.files.find(base + ".png");
    if (it != archive.files.end()) files.push_back(it->second);
  }
  return files;
}

// The reference: QImageReader alone over the same bytes.
std::size_t decodeWithQImageReader(const std::vector<std::string>& files) {
  std::size_t pixels = 0;
  for (const std::string& bytes : files) {
    QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    QImage image = reader.read();
    pixels += static_cast<std::size_t>(image.width() * image.height());
  }
  return pixels;
}

void BM_SkinLoadAgainstQImageReader(benchmark::State& state) {
  const ondrel::URL url = skinURL(static_cast<int>(state.range(0)));
  const std::vector<std::string> files = sheetFiles(url);
  benchmark::DoNotOptimize(decodeWithQImageReader(files));  // warm the caches
  benchmark::DoNotOptimize(ondrel::Skin::load(url));
  using Clock = std::chrono::steady_clock;
  double reference = 0, load = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    benchmark::DoNotOptimize(decodeWithQImageReader(files));
    auto middle = Clock::now();
    ondrel::Skin skin = ondrel::Skin::load(url);
    benchmark::DoNotOptimize(skin);
    auto end = Clock::now();
    reference += std::chrono::duration<double, std::milli>(middle - start).count();
    load += std::chrono::duration<double, std::milli>(end - middle).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["QImageReader_ms"] = reference / n;
  state.counters["Skin_load_ms"] = load / n;
  state.counters["ratio"] = load / reference;
  fmt::print("Skin::load of the {} skin: {:.2f} ms; QImageReader over its {} sheets: {:.2f} ms; "
             "ratio {:.2f}x (goal <= 1.5x, < 20 ms)\n",
             state.range(0) == 0 ? "default" : "large", load / n, files.size(), reference / n,
             load / reference);
}

BENCHMARK(BM_SkinLoadAgainstQImageReader)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace
