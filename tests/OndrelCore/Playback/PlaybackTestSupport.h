// The playback controller's test bench: the real AudioPlayer on the virtual output, short generated
// WAV files decoded for real, and the deterministic main queue run until idle.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "OndrelCore/Playback/Playback.h"
#include "Platform/Audio/Outputs/VirtualOutput.h"
#include "Platform/Foundation/Preferences.h"
#include "tests/Platform/Audio/AudioTestFiles.h"

namespace ondrel::testing {

constexpr int kPlaybackRate = 44100;

// Tone files of one format (44.1 kHz stereo): "t0.wav" ... "t7.wav", one second each, and
// "s0.wav" ... "s19.wav", short files whose length grows by 10 ms with the number (0.1 s first).
class PlaybackFiles {
 public:
  static const PlaybackFiles& get() {
    static PlaybackFiles files;
    return files;
  }
  std::filesystem::path dir;

 private:
  PlaybackFiles() {
    dir = makeTempFolder("playback");
    for (int i = 0; i < 8; ++i)
      writeWav(dir / ("t" + std::to_string(i) + ".wav"), sine(220 + 110 * i, 0.3, kPlaybackRate, kPlaybackRate, 2),
               kPlaybackRate, 2);
    for (int i = 0; i < 20; ++i) {
      const std::int64_t frames = kPlaybackRate / 10 + i * kPlaybackRate / 100;
      writeWav(dir / ("s" + std::to_string(i) + ".wav"), sine(440, 0.2, frames, kPlaybackRate, 2), kPlaybackRate, 2);
    }
  }
};

class PlaybackTest : public ::testing::Test {
 protected:
  TestMainQueue queue;
  std::shared_ptr<audio::VirtualOutput> output = std::make_shared<audio::VirtualOutput>();
  std::shared_ptr<AudioPlayer> player = AudioPlayer::make(output);
  std::shared_ptr<Playback> playback = Playback::make(player, 42);
  std::vector<PlaybackEvent> events;
  std::vector<std::pair<std::string, Playlist::Contents>> edits;
  std::vector<URL> errors;

  void SetUp() override {
    playback->addObserver([this](PlaybackEvent e) { events.push_back(e); });
    playback->onEdit = [this](const std::string& name, const Playlist::Contents& c) { edits.emplace_back(name, c); };
    playback->onError = [this](std::exception_ptr, const URL& url) { errors.push_back(url); };
  }

  static URL file(const std::string& name) { return URL::fileURL((PlaybackFiles::get().dir / name).string()); }
  static URL missing(const std::string& name) { return file("missing-" + name); }
  static std::vector<PlaylistItem> rows(const std::vector<URL>& urls) {
    std::vector<PlaylistItem> out;
    for (const auto& u : urls) out.emplace_back(u);
    return out;
  }
  // Rows of the one-second tones t0 ... t(n-1), with their listing data already known.
  static std::vector<PlaylistItem> tones(int n) {
    std::vector<PlaylistItem> out;
    for (int i = 0; i < n; ++i) {
      const URL u = file("t" + std::to_string(i) + ".wav");
      out.emplace_back(u, TrackInfo::read(u).displayTitle(), 1.0);
    }
    return out;
  }

  // Runs a task to its end on the test queue and gives its value; rethrows what it threw.
  template <typename T>
  T run(Task<T> task) {
    std::optional<T> value;
    std::exception_ptr error;
    startDetached([](Task<T> t, std::optional<T>* out) -> Task<void> { out->emplace(co_await std::move(t)); }(
                      std::move(task), &value),
                  [&](std::exception_ptr e) { error = e; });
    queue.runUntilIdle();
    if (error) std::rethrow_exception(error);
    EXPECT_TRUE(value.has_value());
    return std::move(*value);
  }
  void run(Task<void> task) {
    bool done = false;
    startDetached([](Task<void> t, bool* finished) -> Task<void> {
      co_await std::move(t);
      *finished = true;
    }(std::move(task), &done));
    queue.runUntilIdle();
    EXPECT_TRUE(done);
  }
  // Plays `seconds` of virtual time: output and main queue move together.
  void advance(double seconds) {
    for (double t = 0; t < seconds - 1e-9; t += 0.05) {
      output->advance(0.05);
      queue.advance(0.05);
      queue.runUntilIdle();
    }
  }
  std::vector<PlaybackEvent> take() { return std::exchange(events, {}); }
  std::optional<std::size_t> currentIndex() const { return playback->playlist().currentIndex(); }
  std::optional<URL> playing() const {
    return player->track() ? std::optional<URL>(player->track()->url()) : std::nullopt;
  }
};

}  // namespace ondrel::testing
