// The equalizer's filtering against a plain reference: each active band a peaking biquad in
// transposed direct form II computed in long double (the form matters when settings change while
// a band holds memory), the bands one after the other for every frame, the global gain
// last. The equalizer must give the same samples within float rounding over a table of settings,
// channel counts, sample rates and block sizes, also when its settings change between blocks.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "Platform/Audio/Equalizer10.h"

namespace ondrel::audio {
namespace {

constexpr double kFrequencies[10] = {60, 170, 310, 600, 1000, 3000, 6000, 12000, 14000, 16000};

EqualizerParameters withGains(std::array<float, 10> gains, float global = 0, double bandwidth = 1.4) {
  EqualizerParameters p;
  for (std::size_t i = 0; i < 10; ++i) p.bands[i] = {kFrequencies[i], bandwidth, gains[i], false};
  p.globalGain = global;
  return p;
}

// One band: its coefficients and each channel's memory.
struct ReferenceBand {
  long double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  bool active = false;
  std::vector<std::array<long double, 2>> memory;
};

class Reference {
 public:
  Reference(double rate, int channels) : rate_(rate), channels_(channels) {
    for (auto& b : bands_) b.memory.assign(std::size_t(channels), {});
  }
  void set(const EqualizerParameters& p) {
    for (std::size_t i = 0; i < 10; ++i) {
      const EqualizerBand& band = p.bands[i];
      ReferenceBand& r = bands_[i];
      const bool active = !band.bypass && band.gain != 0 && band.frequency > 0 && band.frequency < rate_ / 2;
      if (!active) {
        // A band that stops filtering starts from silence when it filters again.
        r = ReferenceBand{};
        r.memory.assign(std::size_t(channels_), {});
        continue;
      }
      const long double A = std::pow(10.0L, (long double)band.gain / 40);
      const long double w0 = 2 * std::numbers::pi_v<long double> * band.frequency / rate_;
      const long double alpha =
          std::sin(w0) * std::sinh(std::log(2.0L) / 2 * (long double)band.bandwidth * w0 / std::sin(w0));
      const long double a0 = 1 + alpha / A;
      r.b0 = (1 + alpha * A) / a0;
      r.b1 = -2 * std::cos(w0) / a0;
      r.b2 = (1 - alpha * A) / a0;
      r.a1 = r.b1;
      r.a2 = (1 - alpha / A) / a0;
      r.active = true;
    }
    global_ = std::pow(10.0L, (long double)p.globalGain / 20);
    bypass_ = p.bypass;
  }
  void process(std::vector<std::vector<float>>& channels, std::size_t from, std::size_t frames) {
    if (bypass_) return;
    for (int c = 0; c < channels_; ++c)
      for (std::size_t i = from; i < from + frames; ++i) {
        long double v = channels[std::size_t(c)][i];
        for (ReferenceBand& b : bands_) {
          if (!b.active) continue;
          auto& m = b.memory[std::size_t(c)];
          const long double y = b.b0 * v + m[0];
          m[0] = b.b1 * v - b.a1 * y + m[1];
          m[1] = b.b2 * v - b.a2 * y;
          v = y;
        }
        channels[std::size_t(c)][i] = float(float(v) * float(global_));
      }
  }

 private:
  double rate_;
  int channels_;
  std::array<ReferenceBand, 10> bands_{};
  long double global_ = 1;
  bool bypass_ = false;
};

std::vector<std::vector<float>> music(int channels, std::size_t frames, double rate) {
  std::mt19937 random(7);
  std::normal_distribution<float> noise(0, 0.1f);
  std::vector<std::vector<float>> out(std::size_t(channels), std::vector<float>(frames, 0.0f));
  for (int c = 0; c < channels; ++c)
    for (std::size_t i = 0; i < frames; ++i) {
      const double t = double(i) / rate;
      out[std::size_t(c)][i] = float(0.3 * std::sin(2 * std::numbers::pi * (55 + 30 * c) * t) +
                                     0.2 * std::sin(2 * std::numbers::pi * (997 + 101 * c) * t) +
                                     0.1 * std::sin(2 * std::numbers::pi * 13000 * t)) +
                               noise(random);
    }
  return out;
}

// The portable kernel, and the wide one where this processor can run it.
std::vector<Equalizer10::Kernel> kernels() {
  std::vector<Equalizer10::Kernel> out{Equalizer10::Kernel::portable};
  if (Equalizer10().useKernel(Equalizer10::Kernel::wide)) out.push_back(Equalizer10::Kernel::wide);
  return out;
}

const char* name(Equalizer10::Kernel kernel) { return kernel == Equalizer10::Kernel::wide ? "wide" : "portable"; }

// How far a sample is from the reference's, relative to the sample (at least 1): float rounding
// is 6e-8 of the value; the two forms and the gain's rounding stay within a few of those.
double apart(float actual, float expected) {
  return std::fabs(double(actual) - double(expected)) / std::max(1.0, std::fabs(double(expected)));
}

// The largest such distance over every sample of every channel.
double worstApart(const std::vector<std::vector<float>>& actual, const std::vector<std::vector<float>>& expected) {
  double worst = 0;
  for (std::size_t ch = 0; ch < expected.size(); ++ch)
    for (std::size_t i = 0; i < expected[ch].size(); ++i) worst = std::max(worst, apart(actual[ch][i], expected[ch][i]));
  return worst;
}

TEST(Equalizer10Test, FiltersAsAReferenceCascadeOverATableOfSettings) {
  struct Case {
    std::string what;
    std::array<float, 10> gains;
    float global;
  } cases[] = {
      {"every band active", {4, -3, -3, 4, -3, -3, 4, -3, -3, 4}, -2},
      {"extremes", {12, -12, 12, -12, 12, -12, 12, -12, 12, -12}, 0},
      {"one low band", {6, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
      {"one high band", {0, 0, 0, 0, 0, 0, 0, 0, 0, -7.5f}, 3},
      {"two apart", {0, 0, 9, 0, 0, 0, 0, -4, 0, 0}, 0},
      {"three", {1, 2, 3, 0, 0, 0, 0, 0, 0, 0}, 0},
      {"every band but one", {3, 3, 3, 3, 0, 3, 3, 3, 3, 3}, -12},
      {"nine below the top", {-1, -2, -3, -4, -5, -6, -7, -8, -9, 0}, 0},
      {"small gains", {0.1f, -0.1f, 0.2f, -0.2f, 0.3f, -0.3f, 0.4f, -0.4f, 0.5f, -0.5f}, 0},
  };
  const std::size_t blockSizes[] = {1, 7, 441, 1024, 4096};
  for (Equalizer10::Kernel kernel : kernels())
  for (double rate : {44100.0, 48000.0, 22050.0})
    for (int channels : {1, 2, 3})
      for (const Case& c : cases)
        for (std::size_t block : blockSizes) {
          const std::size_t frames = block == 1 ? 3000 : 9000;
          auto expected = music(channels, frames, rate);
          auto actual = expected;
          Equalizer10 eq;
          ASSERT_TRUE(eq.useKernel(kernel));
          AudioFormat format = AudioFormat::standard();
          format.sampleRate = rate;
          format.channels = channels;
          eq.prepare(format);
          eq.setParameters(withGains(c.gains, c.global));
          Reference reference(rate, channels);
          reference.set(withGains(c.gains, c.global));
          std::vector<float*> pointers;
          for (auto& ch : actual) pointers.push_back(ch.data());
          for (std::size_t from = 0; from < frames; from += block) {
            const std::size_t n = std::min(block, frames - from);
            std::vector<float*> at;
            for (float* p : pointers) at.push_back(p + from);
            eq.process(at.data(), channels, std::int64_t(n));
            reference.process(expected, from, n);
          }
          EXPECT_LE(worstApart(actual, expected), 3e-7) << name(kernel) << ", " << c.what << ", " << rate << " Hz, " << channels << " channels, blocks of " << block;
        }
}

// Settings change between blocks: bands come and go (a band set to 0 dB forgets its memory), gains
// move and the whole equalizer is bypassed for a while; the output follows the reference.
TEST(Equalizer10Test, FollowsTheReferenceThroughChangesBetweenBlocks) {
  const double rate = 44100;
  for (Equalizer10::Kernel kernel : kernels())
  for (int channels : {1, 2}) {
    const std::size_t block = 441, frames = block * 40;
    auto expected = music(channels, frames, rate);
    auto actual = expected;
    Equalizer10 eq;
    ASSERT_TRUE(eq.useKernel(kernel));
    AudioFormat format = AudioFormat::standard();
    format.channels = channels;
    eq.prepare(format);
    Reference reference(rate, channels);
    std::mt19937 random(11);
    std::uniform_int_distribution<int> gain(-12, 12), zero(0, 2);
    for (std::size_t from = 0, step = 0; from < frames; from += block, ++step) {
      if (step % 3 == 0) {
        std::array<float, 10> gains{};
        for (float& g : gains) g = zero(random) == 0 ? 0.0f : float(gain(random));
        EqualizerParameters p = withGains(gains, float(gain(random)) / 4);
        p.bypass = step % 12 == 6;
        eq.setParameters(p);
        reference.set(p);
      }
      std::vector<float*> at;
      for (auto& ch : actual) at.push_back(ch.data() + from);
      eq.process(at.data(), channels, std::int64_t(block));
      reference.process(expected, from, block);
    }
    EXPECT_LE(worstApart(actual, expected), 3e-7) << name(kernel) << ", " << channels << " channels";
  }
}

}  // namespace
}  // namespace ondrel::audio
