// The audio graph under load: an output thread that renders like a sound server's real-time thread
// (a block, a short sleep, again) while the calling thread, as the main thread, loads files, seeks,
// queues the next file, changes the equalizer, volume and balance, and stops and starts the engine,
// for a fixed number of rounds. Shared by the ThreadSanitizer target and the render-thread
// allocation and lock count.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Audio/AudioEngine.h"
#include "Platform/Audio/AudioFile.h"
#include "Platform/Audio/AudioOutput.h"
#include "Platform/Foundation/Clock.h"

namespace ondrel::testing {

// Renders `block` frames, sleeps `pause`, and so on, on its own thread from start() to stop().
// `mark(true)` and `mark(false)` run on that thread right around each render call.
class ThreadedOutput : public audio::AudioOutput {
 public:
  explicit ThreadedOutput(std::int64_t block = 256, std::chrono::microseconds pause = std::chrono::microseconds(500))
      : block_(block), pause_(pause) {}
  ~ThreadedOutput() override { stop(); }

  std::function<void(bool inside)> mark;
  // Called on the output thread with the time one render call took, in seconds.
  std::function<void(double seconds)> timed;

  void start(const audio::AudioFormat& format, RenderCallback render) override {
    stop();
    format_ = format;
    render_ = std::move(render);
    quit_ = false;
    running_ = true;
    thread_ = std::thread([this] { loop(); });
  }
  void stop() noexcept override {
    quit_ = true;
    if (thread_.joinable()) thread_.join();
    running_ = false;
    render_ = nullptr;
  }
  bool isRunning() const noexcept override { return running_; }
  std::int64_t playedFrames() const noexcept override { return rendered_.load(); }
  double presentationLatency() const noexcept override { return 0; }
  std::int64_t renderCalls() const { return calls_.load(); }

 private:
  void loop() {
    std::vector<float> buffer(std::size_t(block_ * format_.channels));
    std::int64_t frame = 0;
    while (!quit_) {
      const double begin = Clock::monotonicSeconds();
      if (mark) mark(true);
      render_(buffer.data(), block_, audio::RenderTiming{frame, begin});
      if (mark) mark(false);
      if (timed) timed(Clock::monotonicSeconds() - begin);
      frame += block_;
      rendered_.store(rendered_.load() + block_);
      calls_.fetch_add(1);
      std::this_thread::sleep_for(pause_);
    }
  }

  std::int64_t block_;
  std::chrono::microseconds pause_;
  audio::AudioFormat format_{};
  RenderCallback render_;
  std::atomic<bool> quit_{false}, running_{false};
  std::atomic<std::int64_t> rendered_{0}, calls_{0};
  std::thread thread_;
};

struct GraphStressResult {
  std::int64_t renderCalls = 0;
  std::int64_t completions = 0;
  std::int64_t tapBlocks = 0;
};

// Runs `rounds` rounds of every main-thread operation against `engine`, whose output must be a
// running-capable output (ThreadedOutput). `files` are at least two readable files of one format.
inline GraphStressResult runGraphStress(audio::AudioEngine& engine, const std::vector<std::string>& files,
                                        int rounds) {
  auto completions = std::make_shared<std::atomic<std::int64_t>>(0);
  auto tapBlocks = std::make_shared<std::atomic<std::int64_t>>(0);
  engine.installTap(1024, [tapBlocks](const float* const*, int, std::int64_t, double, std::optional<double>) {
    tapBlocks->fetch_add(1);
  });
  auto first = audio::AudioFile::open(files.at(0));
  engine.connectPlayer(first->processingFormat());
  engine.start();
  std::mt19937 random(7);
  auto pick = [&](int n) { return int(random() % unsigned(n)); };
  for (int round = 0; round < rounds; ++round) {
    // Load (or seek): flush, then one segment from somewhere in a file, then the next file behind it.
    auto file = audio::AudioFile::open(files[std::size_t(pick(int(files.size())))]);
    auto next = audio::AudioFile::open(files[std::size_t(pick(int(files.size())))]);
    const std::int64_t from = file->length() > 1 ? pick(int(file->length() - 1)) : 0;
    engine.player().stop();
    engine.player().scheduleSegment(file, from, file->length() - from, [completions] { completions->fetch_add(1); });
    engine.player().play();
    engine.player().scheduleSegment(next, 0, next->length(), [completions] { completions->fetch_add(1); });

    audio::EqualizerParameters eq;
    const double frequencies[10] = {60, 170, 310, 600, 1000, 3000, 6000, 12000, 14000, 16000};
    for (std::size_t b = 0; b < 10; ++b) eq.bands[b] = {frequencies[b], 1.4, float(pick(25) - 12), false};
    eq.globalGain = float(pick(13) - 6);
    eq.bypass = pick(4) == 0;
    engine.equalizer().setParameters(eq);
    engine.setOutputVolume(float(pick(101)) / 100.0f);
    engine.setMixerVolume(float(pick(101)) / 100.0f);
    engine.setPan(float(pick(201) - 100) / 100.0f);
    (void)engine.player().renderedFrames();
    (void)engine.player().isPlaying();

    std::this_thread::sleep_for(std::chrono::milliseconds(1 + pick(4)));
    if (round % 8 == 7) {  // stop and start
      engine.stop();
      engine.start();
    }
  }
  engine.player().stop();
  engine.stop();
  auto* output = dynamic_cast<ThreadedOutput*>(&engine.output());
  return {output ? output->renderCalls() : 0, completions->load(), tapBlocks->load()};
}

}  // namespace ondrel::testing
