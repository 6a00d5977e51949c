// Reading a 100,000-entry M3U8 playlist with PlaylistFile::read, against the reference of only
// reading the same file and splitting it into lines. The read benchmark reports the reference's
// time and its own ratio to it (goal: at most 4x).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "OndrelCore/Playlist/PlaylistFile.h"

namespace {

constexpr int kEntries = 100000;

// An autosaved playlist as the player writes it: absolute paths, durations and titles, some of
// them with accents. Made once, in /tmp.
const std::string& playlistPath() {
  static const std::string path = [] {
    const std::string file = "/tmp/ondrel-bench-" + std::to_string(::getpid()) + ".m3u8";
    const char* artists[] = {"Miles Davis", "Björk", "Sigur Rós", "The Beatles", "Beyoncé",
                             "Daft Punk", "Mötley Crüe", "Radiohead"};
    std::string text = "#EXTM3U\n";
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < kEntries; ++i) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      const char* artist = artists[(state >> 33) % std::size(artists)];
      const std::string track = std::to_string(i % 20 + 1);
      text += "#EXTINF:" + std::to_string(120 + (state >> 40) % 300) + "," + artist + " - Song " + track + "\n";
      text += "/home/user/Music/" + std::string(artist) + "/Album " + std::to_string(i / 20) + "/" + track +
              " Song " + track + ".mp3\n";
    }
    std::ofstream(file, std::ios::binary) << text;
    return file;
  }();
  return path;
}

std::string readFile(const std::string& path) {
  std::string bytes;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info {};
  if (::fstat(fd, &info) == 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return bytes;
}

// The reference: read the file and split it into lines (views at each "\n").
std::size_t splitIntoLines(const std::string& path) {
  const std::string bytes = readFile(path);
  std::vector<std::string_view> lines;
  std::string_view rest = bytes;
  for (std::size_t end; (end = rest.find('\n')) != std::string_view::npos;) {
    lines.push_back(rest.substr(0, end));
    rest.remove_prefix(end + 1);
  }
  if (!rest.empty()) lines.push_back(rest);
  benchmark::DoNotOptimize(lines.data());
  return lines.size();
}

double secondsOf(auto&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_SplitM3U8IntoLines(benchmark::State& state) {
  const std::string& path = playlistPath();
  for (auto _ : state) benchmark::DoNotOptimize(splitIntoLines(path));
}

void BM_ReadM3U8(benchmark::State& state) {
  const std::string& path = playlistPath();
  const ondrel::URL url = ondrel::URL::fileURL(path);
  // The reference measured here too, so that the ratio comes from one run (best of several).
  double reference = 1e9;
  for (int i = 0; i < 20; ++i) reference = std::min(reference, secondsOf([&] { splitIntoLines(path); }));
  double best = 1e9;
  for (auto _ : state) {
    std::vector<ondrel::PlaylistEntry> entries;
    // Only the reading is timed, not the freeing of the entries afterwards.
    best = std::min(best, secondsOf([&] { entries = ondrel::PlaylistFile::read(url); }));
    benchmark::DoNotOptimize(entries.data());
    if (entries.size() != kEntries) state.SkipWithError("wrong entry count");
  }
  state.counters["split_ms"] = reference * 1e3;
  state.counters["read_ms"] = best * 1e3;
  state.counters["ratio_to_split"] = best / reference;  // goal: at most 4
}

BENCHMARK(BM_SplitM3U8IntoLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadM3U8)->Unit(benchmark::kMillisecond);

}  // namespace
