// Skin::load of the default skin and of a large skin (every sheet at twice its minimum sides),
// against a plain single-thread reference doing the same work: reading each sheet's entry out of
// the archive with libzip, decoding it with QImageReader and converting it to premultiplied ARGB;
// both measured in the same benchmark run, alternately. Prints the ratio of the mean times and the
// spread of the per-iteration ratios (goal: at most 1.5x, and under 20 ms a load).
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <zip.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "OndrelTestPaths.h"
#include "OndrelCore/Skin/Skin.h"
#include "OndrelCore/Skin/SkinArchive.h"

namespace {

ondrel::URL skinURL(int which) {
  return ondrel::URL::fileURL(std::string(ONDREL_BINARY_DIR) +
                              (which == 0 ? "/share/ondrel/Skins/Devezivu.wsz" : "/test-skins/large.wsz"));
}

// The archive's entry names of the sheet files, as the loader would pick them.
std::vector<std::string> sheetEntries(const ondrel::URL& url) {
  std::unique_ptr<zip_t, int (*)(zip_t*)> archive(zip_open(url.path().c_str(), ZIP_RDONLY, nullptr), zip_close);
  std::vector<std::string> names;
  if (!archive) return names;
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (ondrel::SkinSheet sheet : ondrel::allSkinSheets) {
    const std::string base(ondrel::rawValue(sheet));
    std::string found;
    for (const char* extension : {".png", ".bmp"}) {  // the later one, ".bmp", wins
      for (zip_int64_t i = 0; i < count; ++i) {
        std::string name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), 0);
        std::string last = name.substr(name.find_last_of('/') + 1);
        std::transform(last.begin(), last.end(), last.begin(), [](unsigned char c) { return std::tolower(c); });
        if (last == base + extension) found = name;
      }
    }
    if (!found.empty()) names.push_back(found);
  }
  return names;
}

// The reference: each sheet read out of the archive, decoded by QImageReader and converted to
// premultiplied ARGB, one after the other on this thread.
std::size_t referenceLoad(const ondrel::URL& url, const std::vector<std::string>& entries) {
  std::unique_ptr<zip_t, int (*)(zip_t*)> archive(zip_open(url.path().c_str(), ZIP_RDONLY, nullptr), zip_close);
  std::size_t pixels = 0;
  for (const std::string& entry : entries) {
    zip_stat_t stat;
    if (zip_stat(archive.get(), entry.c_str(), 0, &stat) != 0) continue;
    std::string bytes(static_cast<std::size_t>(stat.size), '\0');
    zip_file_t* file = zip_fopen(archive.get(), entry.c_str(), 0);
    if (!file) continue;
    (void)zip_fread(file, bytes.data(), bytes.size());
    zip_fclose(file);
    QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    QImage image = reader.read().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    pixels += static_cast<std::size_t>(image.width() * image.height());
  }
  return pixels;
}

void BM_SkinLoadAgainstQImageReader(benchmark::State& state) {
  const ondrel::URL url = skinURL(static_cast<int>(state.range(0)));
  const std::vector<std::string> entries = sheetEntries(url);
  benchmark::DoNotOptimize(referenceLoad(url, entries));  // warm the caches
  benchmark::DoNotOptimize(ondrel::Skin::load(url));
  using Clock = std::chrono::steady_clock;
  double reference = 0, load = 0;
  std::vector<double> ratios;
  for (auto _ : state) {
    auto start = Clock::now();
    benchmark::DoNotOptimize(referenceLoad(url, entries));
    auto middle = Clock::now();
    ondrel::Skin skin = ondrel::Skin::load(url);
    benchmark::DoNotOptimize(skin);
    auto end = Clock::now();
    const double r = std::chrono::duration<double, std::milli>(middle - start).count();
    const double l = std::chrono::duration<double, std::milli>(end - middle).count();
    reference += r;
    load += l;
    ratios.push_back(l / r);
  }
  std::sort(ratios.begin(), ratios.end());
  const double n = static_cast<double>(state.iterations());
  state.counters["reference_ms"] = reference / n;
  state.counters["Skin_load_ms"] = load / n;
  state.counters["ratio"] = load / reference;
  fmt::print("Skin::load of the {} skin: {:.2f} ms; the reference over its {} sheets (unzip, decode, "
             "convert): {:.2f} ms; ratio {:.2f}x, per iteration {:.2f}x min, {:.2f}x median, {:.2f}x max "
             "(goal <= 1.5x, < 20 ms)\n",
             state.range(0) == 0 ? "default" : "large", load / n, entries.size(), reference / n, load / reference,
             ratios.front(), ratios[ratios.size() / 2], ratios.back());
}

BENCHMARK(BM_SkinLoadAgainstQImageReader)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace
