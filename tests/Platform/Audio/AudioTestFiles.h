// Short audio files made for the tests: a signal written as WAV by the test itself, then encoded to
// FLAC and MP3 by the ffmpeg command-line tool, so the decoder is checked against an outside encoder.
#pragma once

#include "Platform/Audio/AudioFile.h"
#include "tests/support/FixtureCache.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <numbers>
#include <unistd.h>
#include <string>
#include <vector>

namespace ondrel::testing {

// Folders made by makeTempFolder, removed when the test process that made them exits. A forked child
// that exits runs the same handler, so only the maker's process id removes them.
struct TempFolders {
  std::vector<std::filesystem::path> paths;
  pid_t maker = ::getpid();
  ~TempFolders() {
    if (::getpid() != maker) return;
    std::error_code ignored;
    for (const auto& p : paths) std::filesystem::remove_all(p, ignored);
  }
};

inline std::filesystem::path makeTempFolder(const std::string& name) {
  static TempFolders made;
  auto base = std::filesystem::temp_directory_path() / ("ondrel-" + name + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(base);
  std::filesystem::create_directories(base);
  if (std::find(made.paths.begin(), made.paths.end(), base) == made.paths.end()) made.paths.push_back(base);
  return base;
}

// 16-bit PCM WAV of interleaved samples in -1...1.
inline void writeWav(const std::filesystem::path& path, const std::vector<float>& interleaved, int rate, int channels) {
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const std::uint32_t dataBytes = static_cast<std::uint32_t>(interleaved.size() * 2);
  out.write("RIFF", 4);
  u32(36 + dataBytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(static_cast<std::uint16_t>(channels));
  u32(static_cast<std::uint32_t>(rate));
  u32(static_cast<std::uint32_t>(rate * channels * 2));
  u16(static_cast<std::uint16_t>(channels * 2));
  u16(16);
  out.write("data", 4);
  u32(dataBytes);
  for (float s : interleaved) {
    long v = std::lround(std::clamp(s, -1.0f, 1.0f) * 32767.0f);
    auto sample = static_cast<std::int16_t>(v);
    out.write(reinterpret_cast<const char*>(&sample), 2);
  }
}

// A sine of `hz` at `amplitude`, `frames` long, the same on every channel.
inline std::vector<float> sine(double hz, double amplitude, std::int64_t frames, int rate, int channels,
                               std::int64_t firstFrame = 0) {
  std::vector<float> v(static_cast<std::size_t>(frames * channels));
  for (std::int64_t i = 0; i < frames; ++i) {
    float s = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * double(i + firstFrame) / rate));
    for (int c = 0; c < channels; ++c) v[static_cast<std::size_t>(i * channels + c)] = s;
  }
  return v;
}

// Every frame of a file as decoded by our reader from frame 0, interleaved.
std::vector<float> decodeAll(const std::string& path, std::int64_t start = 0, std::int64_t block = 4096);

// Runs ffmpeg to convert `from` into `to` (the codec follows the extension), once per build tree for
// the same input bytes and arguments. Returns success.
inline bool ffmpegConvert(const std::filesystem::path& from, const std::filesystem::path& to, const std::string& args = {}) {
  const auto input = fixtures::keptByContent(from);
  return fixtures::makeOnce("ffmpeg -nostdin -v error -y -i '" + input.string() + "' " + args + " '{out}'", to);
}

inline std::vector<float> decodeAll(const std::string& path, std::int64_t start, std::int64_t block) {
  auto file = audio::AudioFile::open(path);
  auto reader = file->reader(start);
  const int ch = file->processingFormat().channels;
  std::vector<std::vector<float>> planar(static_cast<std::size_t>(ch), std::vector<float>(static_cast<std::size_t>(block)));
  std::vector<float*> ptrs;
  for (auto& p : planar) ptrs.push_back(p.data());
  std::vector<float> out;
  while (std::int64_t n = reader->read(ptrs.data(), block))
    for (std::int64_t i = 0; i < n; ++i)
      for (int c = 0; c < ch; ++c) out.push_back(planar[std::size_t(c)][std::size_t(i)]);
  return out;
}

}  // namespace ondrel::testing
