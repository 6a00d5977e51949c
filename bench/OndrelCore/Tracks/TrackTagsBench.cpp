// TrackTags::read over 1,000 tagged files (500 MP3 with ID3v2.3 and ID3v1, 500 FLAC with Vorbis
// comments and a picture), warm cache, against a bare TagLib FileRef read of the same files and
// fields, both measured in the same benchmark run. Prints their ratio (goal: at most 1.5x).
#include "OndrelTestPaths.h"
#include "OndrelCore/Tracks/TrackTags.h"

#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Copies the committed fixtures into a scratch folder, each copy with its own title, artist and album.
class Corpus {
 public:
  Corpus() {
    std::string pattern = (fs::temp_directory_path() / "ondrel-tags-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    folder_ = pattern;
    const std::string fixtures = std::string(ONDREL_SOURCE_DIR) + "/tests/fixtures/tracks/";
    for (int i = 0; i < 1000; ++i) {
      const bool mp3 = i % 2 == 0;
      const fs::path path = folder_ / fmt::format("{:04} - Track.{}", i, mp3 ? "mp3" : "flac");
      fs::copy_file(fixtures + (mp3 ? "ffmpeg-id3v23.mp3" : "vorbis-10s.flac"), path);
      TagLib::FileRef file(path.c_str(), false);
      file.tag()->setTitle(TagLib::String(fmt::format("Title {}", i), TagLib::String::UTF8));
      file.tag()->setArtist(TagLib::String(fmt::format("Artist {}", i % 37), TagLib::String::UTF8));
      file.tag()->setAlbum(TagLib::String(fmt::format("Album {}", i % 101), TagLib::String::UTF8));
      file.save();
      paths_.push_back(path.string());
      urls_.push_back(ondrel::URL::fileURL(path.string()));
    }
  }
  ~Corpus() {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  const std::vector<std::string>& paths() const { return paths_; }
  const std::vector<ondrel::URL>& urls() const { return urls_; }

 private:
  fs::path folder_;
  std::vector<std::string> paths_;
  std::vector<ondrel::URL> urls_;
};

const Corpus& corpus() {
  static const Corpus instance;
  return instance;
}

// The reference: TagLib alone, the same fields (and the length when `duration` is set).
std::size_t readWithFileRef(bool duration) {
  std::size_t sum = 0;
  for (const std::string& path : corpus().paths()) {
    TagLib::FileRef file(path.c_str(), duration);
    if (file.isNull()) continue;
    const TagLib::Tag* tag = file.tag();
    sum += tag->title().size() + tag->artist().size() + tag->album().size() + tag->year() + tag->track();
    if (duration && file.audioProperties()) sum += static_cast<std::size_t>(file.audioProperties()->lengthInMilliseconds());
  }
  return sum;
}

std::size_t readWithTrackTags(bool duration) {
  std::size_t sum = 0;
  for (const ondrel::URL& url : corpus().urls()) {
    const auto tags = ondrel::TrackTags::read(url, /*artwork=*/false, duration);
    if (!tags) continue;
    sum += tags->title.value_or("").size() + tags->artist.value_or("").size() + tags->album.value_or("").size() +
           static_cast<std::size_t>(tags->year.value_or(0) + tags->trackNumber.value_or(0));
    if (tags->duration) sum += static_cast<std::size_t>(*tags->duration * 1000);
  }
  return sum;
}

// One benchmark times both readers in every iteration, so the ratio comes from the same run and
// the same cache state. Arg 0: tags only (the playlist listing); arg 1: with duration (library scan).
void BM_TrackTagsAgainstFileRef(benchmark::State& state) {
  const bool duration = state.range(0) != 0;
  benchmark::DoNotOptimize(readWithFileRef(duration));  // warm the cache
  benchmark::DoNotOptimize(readWithTrackTags(duration));
  using Clock = std::chrono::steady_clock;
  double fileRef = 0, trackTags = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    benchmark::DoNotOptimize(readWithFileRef(duration));
    auto middle = Clock::now();
    benchmark::DoNotOptimize(readWithTrackTags(duration));
    auto end = Clock::now();
    fileRef += std::chrono::duration<double, std::milli>(middle - start).count();
    trackTags += std::chrono::duration<double, std::milli>(end - middle).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["FileRef_ms"] = fileRef / n;
  state.counters["TrackTags_ms"] = trackTags / n;
  state.counters["ratio"] = trackTags / fileRef;
  fmt::print("TrackTags.read{} over 1,000 files: {:.2f} ms; TagLib FileRef: {:.2f} ms; ratio {:.2f}x (goal <= 1.5x)\n",
             duration ? " with duration" : "", trackTags / n, fileRef / n, trackTags / fileRef);
}

BENCHMARK(BM_TrackTagsAgainstFileRef)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
