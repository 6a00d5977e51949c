// A CPU-bound scan of 10,000 small tagged files in 100 folders (copies of the MP3, FLAC and MP4
// fixtures, each retagged), warm cache, into a fresh index, with the application's reader and 8
// reads in flight; beside it, bare TagLib FileRef reads of the same files, fields and length, on
// one thread and on 8 threads; then a rescan with nothing changed. Counters: files_per_s of the
// scan (goal: at least 10,000), x_bare8 its time over the 8-thread bare reads (goal: at most 1.3),
// x_bare8_cpu the same for the process's CPU time (what a busy machine cannot blur),
// rescan_speedup the first scan's time over the rescan's (goal: at least 10).
#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <sys/resource.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/tag.h>
#include <taglib/xiphcomment.h>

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

double cpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The fields the index keeps and the length, straight from TagLib: the generic tag's title, artist,
// album, track and year, and the album artist, disc number and compilation flag from the format's
// own tag (the generic tag has none of them), looked up by name.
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
  if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(file.file())) {
    if (TagLib::ID3v2::Tag* tag = mpeg->ID3v2Tag(false)) {
      const TagLib::ID3v2::FrameListMap& frames = tag->frameListMap();
      for (const char* id : {"TPE2", "TPOS", "TCMP"}) {
        const auto found = frames.find(id);
        if (found != frames.end() && !found->second.isEmpty())
          benchmark::DoNotOptimize(found->second.front()->toString().to8Bit(true));
      }
    }
  } else if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(file.file())) {
    if (TagLib::Ogg::XiphComment* comment = flac->xiphComment(false)) {
      const TagLib::Ogg::FieldListMap& fields = comment->fieldListMap();
      for (const char* name : {"ALBUMARTIST", "ALBUM ARTIST", "DISCNUMBER", "COMPILATION"}) {
        const auto found = fields.find(name);
        if (found != fields.end() && !found->second.isEmpty())
          benchmark::DoNotOptimize(found->second.front().to8Bit(true));
      }
    }
  } else if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(file.file())) {
    if (TagLib::MP4::Tag* tag = mp4->tag()) {
      if (tag->contains("aART")) {
        const TagLib::StringList names = tag->item("aART").toStringList();
        if (!names.isEmpty()) benchmark::DoNotOptimize(names.front().to8Bit(true));
      }
      if (tag->contains("disk")) benchmark::DoNotOptimize(tag->item("disk").toIntPair().first);
      if (tag->contains("cpil")) benchmark::DoNotOptimize(tag->item("cpil").toBool());
    }
  }
  if (file.audioProperties()) benchmark::DoNotOptimize(file.audioProperties()->lengthInMilliseconds());
}

// Wall time of reading every file on `threads` threads; adds the process's CPU time to `cpu`.
double bareReads(int threads, double& cpu) {
  const std::vector<std::string>& paths = corpus().paths();
  std::atomic<std::size_t> next{0};
  const double cpuStart = cpuSeconds();
  const auto start = SteadyClock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (std::size_t i; (i = next.fetch_add(1)) < paths.size();) bareRead(paths[i]);
    });
  }
  for (std::thread& worker : workers) worker.join();
  const double wall = Seconds(SteadyClock::now() - start).count();
  cpu += cpuSeconds() - cpuStart;
  return wall;
}

void BM_LibraryScan(benchmark::State& state) {
  const Corpus& files = corpus();
  const ondrel::URL root = ondrel::URL::fileURL(files.root().string() + "/");
  double scanTime = 0, rescanTime = 0, bare1 = 0, bare8 = 0, scanCPU = 0, bare8CPU = 0, ignored = 0;
  bareReads(8, ignored);  // warm the cache
  for (auto _ : state) {
    bare1 += bareReads(1, ignored);
    bare8 += bareReads(8, bare8CPU);
    const fs::path database = files.top() / "Library.sqlite";
    ondrel::LibraryStore::remove(ondrel::URL::fileURL(database.string()));
    ondrel::LibraryEngine engine(ondrel::URL::fileURL(database.string()));
    engine.setSource(ondrel::LibraryRoot::source(root));
    const double cpuStart = cpuSeconds();
    auto start = SteadyClock::now();
    const auto summary = ondrel::LibraryScanner::scan(root, std::nullopt, true, engine,
                                                      ondrel::LibraryScanner::defaultReader, 8, {});
    const double first = Seconds(SteadyClock::now() - start).count();
    scanCPU += cpuSeconds() - cpuStart;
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
  state.counters["x_bare8_cpu"] = scanCPU / bare8CPU;
  state.counters["rescan_speedup"] = scanTime / rescanTime;
}
BENCHMARK(BM_LibraryScan)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
