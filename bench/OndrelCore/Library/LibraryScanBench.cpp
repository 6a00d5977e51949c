// A CPU-bound scan of 10,000 small tagged files in 100 folders (copies of the MP3, FLAC and MP4
// fixtures, each retagged), warm cache, into a fresh index, with the application's reader and 8
// reads in flight; beside it, bare TagLib FileRef reads of the same files, fields and length, on
// one thread and on 8 threads; then a rescan with nothing changed. Counters: files_per_s of the
// scan (goal: at least 10,000), x_bare8 its time over the 8-thread bare reads (goal: at most 1.3),
// rescan_speedup the first scan's time over the rescan's (goal: at least 10).
#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "OndrelTestPaths.h"
#include "OndrelCore/Library/LibraryRoot.h"
#include "OndrelCore/Library/LibraryScanner.h"

namespace {

namespace fs = std::filesystem;
using Seconds = std::chrono::duration<double>;
using SteadyClock = std::chrono::steady_clock;

constexpr int folderCount = 100;
constexpr int filesPerFolder = 100;

class Corpus {
 public:
  Corpus() {
    std::string pattern = (fs::temp_directory_path() / "ondrel-scan-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    top_ = pattern;
    root_ = top_ / "Music";
    const std::string fixtures = std::string(ONDREL_SOURCE_DIR) + "/tests/fixtures/tracks/";
    const char* sources[3][2] = {{"ffmpeg-id3v24.mp3", "mp3"}, {"vorbis-lower.flac", "flac"}, {"aac-10s.m4a", "m4a"}};
    for (int folder = 0; folder < folderCount; ++folder) {
      const fs::path dir = root_ / fmt::format("Artist {:02}", folder);
      fs::create_directories(dir);
      for (int i = 0; i < filesPerFolder; ++i) {
        const int n = folder * filesPerFolder + i;
        const auto& source = sources[n % 3];
        const fs::path path = dir / fmt::format("{:03} - Track.{}", i, source[1]);
        fs::copy_file(fixtures + source[0], path);
        TagLib::FileRef file(path.c_str(), false);
        file.tag()->setTitle(TagLib::String(fmt::format("Title {}", n), TagLib::String::UTF8));
        file.tag()->setArtist(TagLib::String(fmt::format("Artist {}", folder), TagLib::String::UTF8));
        file.tag()->setAlbum(TagLib::String(fmt::format("Album {}", n / 12), TagLib::String::UTF8));
        file.save();
        paths_.push_back(path.string());
      }
    }
  }
  ~Corpus() {
    std::error_code ignored;
    fs::remove_all(top_, ignored);
  }
  const fs::path& top() const { return top_; }
  const fs::path& root() const { return root_; }
  const std::vector<std::string>& paths() const { return paths_; }

 private:
  fs::path top_, root_;
  std::vector<std::string> paths_;
};

const Corpus& corpus() {
  static const Corpus instance;
  return instance;
}

// The fields the index keeps and the length, straight from TagLib.
void bareRead(const std::string& path) {
  TagLib::FileRef file(path.c_str(), true, TagLib::AudioProperties::Average);
  if (file.isNull()) return;
  if (TagLib::Tag* tag = file.tag()) {
    benchmark::DoNotOptimize(tag->title().to8Bit(true));
    benchmark::DoNotOptimize(tag->artist().to8Bit(true));
    benchmark::DoNotOptimize(tag->album().to8Bit(true));
    benchmark::DoNotOptimize(tag->track());
    benchmark::DoNotOptimize(tag->year());
  }
  if (file.audioProperties()) benchmark::DoNotOptimize(file.audioProperties()->lengthInMilliseconds());
}

double bareReads(int threads) {
  const std::vector<std::string>& paths = corpus().paths();
  std::atomic<std::size_t> next{0};
  const auto start = SteadyClock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (std::size_t i; (i = next.fetch_add(1)) < paths.size();) bareRead(paths[i]);
    });
  }
  for (std::thread& worker : workers) worker.join();
  return Seconds(SteadyClock::now() - start).count();
}

void BM_LibraryScan(benchmark::State& state) {
  const Corpus& files = corpus();
  const ondrel::URL root = ondrel::URL::fileURL(files.root().string() + "/");
  bareReads(8);  // warm the cache
  double scanTime = 0, rescanTime = 0, bare1 = 0, bare8 = 0;
  for (auto _ : state) {
    bare1 += bareReads(1);
    bare8 += bareReads(8);
    const fs::path database = files.top() / "Library.sqlite";
    ondrel::LibraryStore::remove(ondrel::URL::fileURL(database.string()));
    ondrel::LibraryEngine engine(ondrel::URL::fileURL(database.string()));
    engine.setSource(ondrel::LibraryRoot::source(root));
    auto start = SteadyClock::now();
    const auto summary = ondrel::LibraryScanner::scan(root, std::nullopt, true, engine,
                                                      ondrel::LibraryScanner::defaultReader, 8, {});
    const double first = Seconds(SteadyClock::now() - start).count();
    if (summary.read != static_cast<std::int64_t>(files.paths().size())) state.SkipWithError("not every file was read");
    start = SteadyClock::now();
    const auto again = ondrel::LibraryScanner::scan(root, std::nullopt, false, engine,
                                                    ondrel::LibraryScanner::defaultReader, 8, {});
    rescanTime += Seconds(SteadyClock::now() - start).count();
    if (again.read != 0) state.SkipWithError("the rescan read files");
    scanTime += first;
    state.SetIterationTime(first);
  }
  const double n = static_cast<double>(state.iterations());
  const double count = static_cast<double>(files.paths().size());
  state.counters["files_per_s"] = count / (scanTime / n);
  state.counters["bare1_files_per_s"] = count / (bare1 / n);
  state.counters["bare8_files_per_s"] = count / (bare8 / n);
  state.counters["x_bare8"] = scanTime / bare8;
  state.counters["rescan_speedup"] = scanTime / rescanTime;
}
BENCHMARK(BM_LibraryScan)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
