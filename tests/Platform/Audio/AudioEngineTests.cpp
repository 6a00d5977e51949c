#include "Platform/Audio/AudioEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "Platform/Audio/AudioError.h"
#include "Platform/Audio/Outputs/PulseOutput.h"
#include "Platform/Audio/Outputs/VirtualOutput.h"
#include "tests/Platform/Audio/AudioTestFiles.h"
#include "tests/support/GraphStress.h"
#include "tests/support/PulseServer.h"

namespace ondrel::audio {
namespace audio_engine_tests {

namespace fs = std::filesystem;
constexpr int kRate = 44100;


EqualizerParameters flatEqualizer(bool bypass) {
  EqualizerParameters p;
  const double freqs[10] = {60, 170, 310, 600, 1000, 3000, 6000, 12000, 14000, 16000};
  for (int i = 0; i < 10; ++i) p.bands[std::size_t(i)] = {freqs[i], 1.4, 0, false};
  p.bypass = bypass;
  return p;
}

class AudioEngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = testing::makeTempFolder("engine");
    // One continuous signal cut at an exact sample into two files.
    const std::int64_t a = 100000, b = 77777;
    auto whole = testing::sine(440, 0.4, a + b, kRate, 2);
    std::vector<float> first(whole.begin(), whole.begin() + a * 2), second(whole.begin() + a * 2, whole.end());
    testing::writeWav(dir / "a.wav", first, kRate, 2);
    testing::writeWav(dir / "b.wav", second, kRate, 2);
    for (const char* ext : {"flac", "mp3"}) {
      ASSERT_TRUE(testing::ffmpegConvert(dir / "a.wav", dir / (std::string("a.") + ext)));
      ASSERT_TRUE(testing::ffmpegConvert(dir / "b.wav", dir / (std::string("b.") + ext)));
    }
    testing::writeWav(dir / "tone1k.wav", testing::sine(1000, 0.25, kRate * 2, kRate, 2), kRate, 2);
  }
  static void TearDownTestSuite() { fs::remove_all(dir); }
  static inline fs::path dir;

  std::shared_ptr<VirtualOutput> output = std::make_shared<VirtualOutput>();
};

TEST_F(AudioEngineTest, QueuedSegmentsPlayBackToBackBitForBit) {
  for (const char* ext : {"wav", "flac", "mp3"}) {
    auto a = AudioFile::open((dir / (std::string("a.") + ext)).string());
    auto b = AudioFile::open((dir / (std::string("b.") + ext)).string());
    auto expected = testing::decodeAll(a->path());
    auto tail = testing::decodeAll(b->path());
    expected.insert(expected.end(), tail.begin(), tail.end());

    output = std::make_shared<VirtualOutput>(0.05);
    AudioEngine engine(output);
    engine.connectPlayer(a->processingFormat());
    engine.equalizer().setParameters(flatEqualizer(true));
    engine.start();
    std::mutex m;
    std::vector<std::pair<char, std::int64_t>> completions;
    auto record = [&](char which) {
      return [&, which] {
        std::lock_guard lock(m);
        completions.emplace_back(which, output->playedFrames());
      };
    };
    engine.player().scheduleSegment(a, 0, a->length(), record('a'));
    engine.player().scheduleSegment(b, 0, b->length(), record('b'));
    engine.player().play();
    output->advance(6.0);

    auto captured = output->captured();
    ASSERT_GE(captured.size(), expected.size()) << ext;
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), captured.begin())) << ext;
    // Completions come in order, once the segment's last frame has been played back.
    ASSERT_EQ(completions.size(), 2u) << ext;
    EXPECT_EQ(completions[0].first, 'a');
    EXPECT_GE(completions[0].second, a->length());
    EXPECT_LT(completions[0].second, a->length() + 1024);
    EXPECT_EQ(completions[1].first, 'b');
    EXPECT_GE(completions[1].second, a->length() + b->length());
  }
}

// A 32-bit float WAV (format 3) of interleaved samples, written as they are: NaN and infinities
// included.
void audioEngineFloatWav(const fs::path& path, const std::vector<float>& interleaved, int rate, int channels) {
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const auto dataBytes = static_cast<std::uint32_t>(interleaved.size() * 4);
  out.write("RIFF", 4);
  u32(4 + 26 + 12 + 8 + dataBytes);
  out.write("WAVEfmt ", 8);
  u32(18);
  u16(3);
  u16(static_cast<std::uint16_t>(channels));
  u32(static_cast<std::uint32_t>(rate));
  u32(static_cast<std::uint32_t>(rate * channels * 4));
  u16(static_cast<std::uint16_t>(channels * 4));
  u16(32);
  u16(0);
  out.write("fact", 4);
  u32(4);
  u32(static_cast<std::uint32_t>(interleaved.size() / std::size_t(channels)));
  out.write("data", 4);
  u32(dataBytes);
  out.write(reinterpret_cast<const char*>(interleaved.data()), std::streamsize(dataBytes));
}

// A float file holding NaN, infinities, 3e38 and denormal samples plays to its end through a
// boosting equalizer: the samples that are not finite are silence, the huge ones full scale, and
// the tone after them comes out as it went in.
TEST_F(AudioEngineTest, HostileFloatSamplesPlayToTheirEndSilencedAndClipped) {
  const std::int64_t frames = std::int64_t(kRate) * 20;
  std::vector<float> samples = testing::sine(440, 0.3, frames, kRate, 2);
  const float hostile[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(), 3e38f, -3e38f, 1e-40f, -1e-42f};
  // Every other tenth of a second up to 19 s holds hostile samples; the last second is the tone.
  for (std::int64_t i = 0; i < kRate * 19; ++i)
    if ((i / (kRate / 10)) % 2 == 1)
      for (int c = 0; c < 2; ++c) samples[std::size_t(i * 2 + c)] = hostile[std::size_t(i + c) % std::size(hostile)];
  audioEngineFloatWav(dir / "hostile.wav", samples, kRate, 2);

  auto file = AudioFile::open((dir / "hostile.wav").string());
  ASSERT_EQ(file->length(), frames);
  const std::vector<float> decoded = testing::decodeAll(file->path());
  ASSERT_EQ(decoded.size(), samples.size());
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    const float in = samples[i], out = decoded[i];
    const float expected = !std::isfinite(in) ? 0.0f : std::fabs(in) > 1 ? (in > 0 ? 1.0f : -1.0f) : in;
    if (out != expected && wrong++ == 0) ADD_FAILURE() << "sample " << i << ": " << out << " for " << in;
  }
  EXPECT_EQ(wrong, 0u);

  output = std::make_shared<VirtualOutput>(0.05);
  AudioEngine engine(output);
  engine.connectPlayer(file->processingFormat());
  EqualizerParameters boost = flatEqualizer(false);
  boost.bands[4].gain = 12;
  engine.equalizer().setParameters(boost);
  engine.start();
  std::atomic<std::int64_t> finishedAt{-1};
  engine.player().scheduleSegment(file, 0, file->length(), [&] { finishedAt = output->playedFrames(); });
  engine.player().play();
  output->advance(21.0);
  EXPECT_GE(finishedAt.load(), frames) << "the segment ended early";
  const std::vector<float> captured = output->captured();
  ASSERT_GE(captured.size(), std::size_t(frames * 2));
  EXPECT_TRUE(std::all_of(captured.begin(), captured.end(), [](float v) { return std::isfinite(v); }));
  // The last half second is the boosted tone again: loud, not silence or NaN.
  float peak = 0;
  for (std::size_t i = std::size_t(frames - kRate / 2) * 2; i < std::size_t(frames) * 2; ++i)
    peak = std::max(peak, std::fabs(captured[i]));
  EXPECT_GT(peak, 0.3f);
}

TEST_F(AudioEngineTest, StopFlushesQueuedSegmentsWithoutCompletions) {
  auto a = AudioFile::open((dir / "a.wav").string());
  AudioEngine engine(output);
  engine.connectPlayer(a->processingFormat());
  engine.start();
  std::atomic<int> fired{0};
  engine.player().scheduleSegment(a, 0, a->length(), [&] { ++fired; });
  engine.player().play();
  output->advance(0.5);
  EXPECT_EQ(engine.player().renderedFrames(), std::optional<std::int64_t>(kRate / 2));
  engine.player().stop();
  output->advance(3.0);
  EXPECT_EQ(fired.load(), 0);
  EXPECT_FALSE(engine.player().renderedFrames());
}

TEST_F(AudioEngineTest, EqualizerBandsGlobalGainAndBypass) {
  auto tone = AudioFile::open((dir / "tone1k.wav").string());
  auto render = [&](const EqualizerParameters& p) {
    output = std::make_shared<VirtualOutput>();
    AudioEngine engine(output);
    engine.connectPlayer(tone->processingFormat());
    engine.equalizer().setParameters(p);
    engine.start();
    engine.player().scheduleSegment(tone, 0, tone->length(), nullptr);
    engine.player().play();
    output->advance(1.5);
    return output->captured();
  };
  const auto plain = render(flatEqualizer(true));
  const double plainDb = testing::rmsDb(plain, 2, 0, kRate / 2);

  struct Case {
    const char* what;
    int band;
    float gain;
    float global;
    double expectDb;
  } cases[] = {{"1 kHz band +12 dB", 4, 12, 0, 12}, {"1 kHz band -12 dB", 4, -12, 0, -12},
               {"distant band leaves 1 kHz", 0, 12, 0, 0}, {"global gain -6 dB", 4, 0, -6, -6}};
  for (const Case& c : cases) {
    auto p = flatEqualizer(false);
    p.bands[std::size_t(c.band)].gain = c.gain;
    p.globalGain = c.global;
    const double db = testing::rmsDb(render(p), 2, 0, kRate / 2) - plainDb;
    EXPECT_NEAR(db, c.expectDb, 0.5) << c.what;
  }
  // An enabled equalizer with every band at 0 dB is transparent too.
  EXPECT_EQ(render(flatEqualizer(false)), plain);
}

TEST_F(AudioEngineTest, PanAttenuatesOneSideLinearlyAndVolumesMultiply) {
  auto tone = AudioFile::open((dir / "tone1k.wav").string());
  struct Case {
    float pan, mixer, out;
    double left, right;  // expected gains
  } cases[] = {{0, 1, 1, 1, 1}, {-1, 1, 1, 1, 0}, {1, 1, 1, 0, 1}, {-0.5f, 1, 1, 1, 0.5},
               {0.25f, 1, 1, 0.75, 1}, {0, 0.5f, 1, 0.5, 0.5}, {0, 1, 0, 0, 0}};
  for (const Case& c : cases) {
    output = std::make_shared<VirtualOutput>();
    AudioEngine engine(output);
    engine.connectPlayer(tone->processingFormat());
    engine.equalizer().setParameters(flatEqualizer(true));
    engine.setPan(c.pan);
    engine.setMixerVolume(c.mixer);
    engine.setOutputVolume(c.out);
    engine.start();
    engine.player().scheduleSegment(tone, 0, tone->length(), nullptr);
    engine.player().play();
    output->advance(0.2);
    auto got = output->captured();
    auto src = testing::decodeAll(tone->path());
    for (std::size_t i = 0; i + 1 < got.size(); i += 2 * 37) {
      EXPECT_FLOAT_EQ(got[i], float(src[i] * c.left)) << "pan " << c.pan;
      EXPECT_FLOAT_EQ(got[i + 1], float(src[i + 1] * c.right)) << "pan " << c.pan;
    }
  }
}

// A mono source reaches the output on two channels, so that balance can move it to one side.
TEST_F(AudioEngineTest, MonoSourceIsPannedAcrossTwoChannels) {
  testing::writeWav(dir / "mono.wav", testing::sine(1000, 0.25, kRate, kRate, 1), kRate, 1);
  auto tone = AudioFile::open((dir / "mono.wav").string());
  ASSERT_EQ(tone->processingFormat().channels, 1);
  const auto src = testing::decodeAll(tone->path());
  struct Case {
    float pan;
    double left, right;
  } cases[] = {{0, 1, 1}, {-1, 1, 0}, {1, 0, 1}, {-0.5f, 1, 0.5}};
  for (const Case& c : cases) {
    output = std::make_shared<VirtualOutput>();
    AudioEngine engine(output);
    engine.connectPlayer(tone->processingFormat());
    engine.equalizer().setParameters(flatEqualizer(true));
    engine.setPan(c.pan);
    engine.start();
    engine.player().scheduleSegment(tone, 0, tone->length(), nullptr);
    engine.player().play();
    output->advance(0.2);
    ASSERT_EQ(output->format().channels, 2) << "pan " << c.pan;
    auto got = output->captured();
    ASSERT_GE(got.size(), std::size_t(2 * 4000));
    for (std::size_t f = 0; f < 4000; f += 37) {
      EXPECT_FLOAT_EQ(got[2 * f], float(src[f] * c.left)) << "pan " << c.pan;
      EXPECT_FLOAT_EQ(got[2 * f + 1], float(src[f] * c.right)) << "pan " << c.pan;
    }
  }
}

TEST_F(AudioEngineTest, TapSeesTheEqualizedSignalBeforePanInBlocksOf1024) {
  auto tone = AudioFile::open((dir / "tone1k.wav").string());
  AudioEngine engine(output);
  engine.connectPlayer(tone->processingFormat());
  engine.equalizer().setParameters(flatEqualizer(true));
  engine.setPan(-1);
  std::vector<std::int64_t> sizes;
  std::vector<double> times;
  double rightSum = 0;
  engine.installTap(1024, [&](const float* const* ch, int count, std::int64_t frames, double rate, std::optional<double> host) {
    EXPECT_EQ(count, 2);
    EXPECT_EQ(rate, kRate);
    sizes.push_back(frames);
    times.push_back(host.value_or(-1));
    for (std::int64_t i = 0; i < frames; ++i) rightSum += std::fabs(ch[1][i]);
  });
  engine.start();
  engine.player().scheduleSegment(tone, 0, tone->length(), nullptr);
  engine.player().play();
  output->advance(0.5);
  ASSERT_EQ(sizes.size(), std::size_t(kRate / 2 / 1024));
  for (auto s : sizes) EXPECT_EQ(s, 1024);
  for (std::size_t i = 1; i < times.size(); ++i) EXPECT_NEAR(times[i] - times[i - 1], 1024.0 / kRate, 1e-9);
  EXPECT_GT(rightSum, 100);  // the tap reads before the pan silenced the right channel
}

// Polls `condition` until it holds or `limit` has passed; whether it held.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// How often the engine's notifier thread has gone to sleep and been woken (its voluntary context
// switches), or none when no engine runs.
std::optional<long> notifierSleeps() {
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (!std::getline(comm, name) || name != "Ondrel notifier") continue;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
  }
  return std::nullopt;
}

// The notifier sleeps until the render thread has a finished segment or half the tap's slots
// filled for it, or until a finished segment's end is played back: idle, it does not wake at all;
// playing, it wakes about once per eight blocks, not on a clock of its own. A reader takes the
// blocks published so far itself, without the notifier. The output renders 10 ms blocks on its own
// thread at the pace of real time.
TEST_F(AudioEngineTest, NotifierWakesOnlyWhenSomethingIsDue) {
  using namespace std::chrono_literals;
  {
    auto idle = std::make_shared<testing::ThreadedOutput>(441, 10ms);
    AudioEngine engine(idle);
    engine.start();
    // Settled: the notifier runs and the output has rendered ten blocks.
    ASSERT_TRUE(waitUntil([&] { return notifierSleeps() && idle->renderCalls() >= 10; }));
    const auto before = notifierSleeps();
    ASSERT_TRUE(before);
    // Fifty more blocks (half a second) rendered with nothing playing.
    const std::int64_t callsBefore = idle->renderCalls();
    ASSERT_TRUE(waitUntil([&] { return idle->renderCalls() - callsBefore >= 50; }));
    EXPECT_LE(*notifierSleeps() - *before, 2) << "woken with nothing playing and no tap";
  }

  auto tone = AudioFile::open((dir / "tone1k.wav").string());
  auto threaded = std::make_shared<testing::ThreadedOutput>(441, 10ms);
  AudioEngine engine(threaded);
  engine.connectPlayer(tone->processingFormat());
  std::atomic<int> blocks{0};
  engine.installTap(1024, [&](const float* const*, int, std::int64_t, double, std::optional<double>) { ++blocks; });
  engine.start();
  const long before = notifierSleeps().value_or(0);
  std::atomic<bool> done{false};
  const std::int64_t frames = kRate / 2;  // half a second
  engine.player().scheduleSegment(tone, 0, frames, [&] { done = true; });
  engine.player().play();

  // Three blocks rendered since the start, fewer than eight: nobody handed them on yet, a reader
  // takes them.
  ASSERT_TRUE(waitUntil([&] { return threaded->renderCalls() * 441 >= 3 * 1024 + 441; }));
  const int early = blocks.load();
  if ((threaded->renderCalls() + 1) * 441 < 8 * 1024) EXPECT_EQ(early, 0);  // one more may be rendering
  engine.takeTappedBlocks();
  EXPECT_GE(blocks.load(), 3);

  ASSERT_TRUE(waitUntil([&] { return done.load(); })) << "the completion fired";
  const long sleeps = notifierSleeps().value_or(0) - before;
  const int delivered = blocks.load();
  EXPECT_GE(delivered, int(frames / 1024));
  // One wake-up per eight blocks, one for the segment's end, one more when it is played back, and
  // a few to spare; a notifier woken for every block would have woken over twenty times.
  EXPECT_LE(sleeps, delivered / 8 + 6) << delivered << " blocks";
}

TEST(PulseOutputTest, ToneReachesTheSinkAtItsLevel) {
  testing::PulseServer server;
  ONDREL_REQUIRE_SOUND_SERVER(server);
  auto dir = testing::makeTempFolder("pulse-tone");
  testing::writeWav(dir / "tone.wav", testing::sine(1000, 0.25, kRate * 3, kRate, 2), kRate, 2);
  auto tone = AudioFile::open((dir / "tone.wav").string());

  auto output = std::make_shared<PulseOutput>(server.address());
  AudioEngine engine(output);
  engine.connectPlayer(tone->processingFormat());
  engine.equalizer().setParameters(flatEqualizer(true));
  server.startRecording();
  engine.start();
  std::atomic<bool> done{false};
  engine.player().scheduleSegment(tone, 0, tone->length(), [&] { done = true; });
  engine.player().play();
  for (int i = 0; i < 500 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  engine.stop();
  auto recorded = server.stopRecording();
  fs::remove_all(dir);
  EXPECT_TRUE(done.load()) << "the segment's completion fired";
  // Compare the loudest second of the recording with the tone's own level (-15.05 dB).
  const double toneDb = 20 * std::log10(0.25 / std::sqrt(2.0));
  double best = -200;
  for (std::size_t from = 0; from + kRate <= recorded.size() / 2; from += kRate / 4)
    best = std::max(best, testing::rmsDb(recorded, 2, 0, from, from + kRate));
  EXPECT_NEAR(best, toneDb, 0.5);
}

TEST(PulseOutputTest, StartWithoutAServerFailsWithTheServersText) {
  PulseOutput output("unix:/nonexistent/ondrel/socket");
  try {
    output.start(AudioFormat::standard(), [](float*, std::int64_t, const RenderTiming&) {});
    FAIL() << "started without a server";
  } catch (const AudioOutputError& e) {
    EXPECT_NE(std::string(e.what()).find("pa_context_connect: "), std::string::npos) << e.what();
  }
}

}  // namespace audio_engine_tests
}  // namespace ondrel::audio
