/*
 * Checks a 1024-point transform that turns a block of samples into 512 equalised magnitudes. First
 * come the lookup tables, then spectra that can be worked out by hand, and last a comparison with
 * a slow transform written here from the definitions. The random inputs use fixed seeds, so a
 * failure repeats from run to run.
 */
#include "OndrelCore/Visualizer/ClassicFFT.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace ondrel {
namespace {

constexpr double pi = std::numbers::pi;

// At 44100 Hz this tone falls between bins, at 1000 * 1024 / 44100 = 23.2, so its energy leaks
// into the neighbours. The cosine in the worked spectra sits exactly on bin 64 instead.
std::vector<float> tone1kHz() {
  std::vector<float> v(1024);
  for (std::size_t n = 0; n < v.size(); ++n) {
    v[n] = static_cast<float>(0.5 * std::sin(2 * pi * 1000 * static_cast<double>(n) / 44100));
  }
  return v;
}

std::vector<float> noise(std::size_t count, float amplitude, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> uniform(-amplitude, amplitude);
  std::vector<float> v(count);
  for (float& x : v) x = uniform(generator);
  return v;
}

TEST(ClassicFFTTest, TablesHaveTheirKnownValues) {
  const ClassicFFT fft;
  const auto& reverse = fft.bitReverse();
  EXPECT_EQ(reverse[0], 0);
  // Indices have ten bits, so reversing 1 moves its bit to the top and gives 512. In the same way
  // 3 becomes 512 + 256 = 768.
  EXPECT_EQ(reverse[1], 512);
  EXPECT_EQ(reverse[2], 256);
  EXPECT_EQ(reverse[3], 768);
  EXPECT_EQ(reverse[1023], 1023);
  for (std::size_t i = 0; i < reverse.size(); ++i) {
    // Reversing twice must lead back to the start. This also proves that no index occurs twice in
    // the table.
    ASSERT_EQ(reverse[static_cast<std::size_t>(reverse[i])], static_cast<std::int64_t>(i)) << i;
  }
  EXPECT_NEAR(fft.envelope()[0], 0.0f, 1e-7);
  EXPECT_NEAR(fft.envelope()[256], 0.5f, 1e-7);
  EXPECT_NEAR(fft.envelope()[512], 1.0f, 1e-7);
  EXPECT_NEAR(fft.equalize()[0], 0.0243, 5e-5);
  EXPECT_NEAR(fft.equalize()[100], 0.447, 5e-4);
  EXPECT_NEAR(fft.equalize()[255], 0.741, 5e-4);
  // Exact, because the curve's changing term cancels at the last bin: (9 - s) + (s + 1) = 10,
  // whose base-10 logarithm is 1.
  EXPECT_EQ(fft.equalize()[511], 1.0f);
}

TEST(ClassicFFTTest, WorkedSpectra) {
  const ClassicFFT fft;
  EXPECT_EQ(fft.spectrum({}), std::vector<float>(512, 0.0f));
  EXPECT_EQ(fft.spectrum(std::vector<float>(1024, 0.0f)), std::vector<float>(512, 0.0f));

  const std::vector<float> ones = fft.spectrum(std::vector<float>(1024, 1.0f));
  ASSERT_EQ(ones.size(), 512u);
  // Under the window a block of ones sums to 512 in bin 0 and has magnitude 256 in bin 1. The
  // equaliser scales these by about 0.0243 and 0.0314, which gives 12.43 and 8.03.
  EXPECT_NEAR(ones[0], 12.43, 0.01);
  EXPECT_NEAR(ones[1], 8.03, 0.01);
  EXPECT_LT(*std::max_element(ones.begin() + 2, ones.end()), 0.01f);

  std::vector<float> cosine(1024);
  for (std::size_t n = 0; n < cosine.size(); ++n) {
    cosine[n] = static_cast<float>(std::cos(2 * pi * 64 * static_cast<double>(n) / 1024));
  }
  const std::vector<float> bins = fft.spectrum(cosine);
  // The window spreads the cosine over three bins with magnitudes 256 in the middle and 128 on
  // each side. The side bins differ, 42.7 against 43.6, only because the equaliser rises with the
  // bin number.
  EXPECT_NEAR(bins[64], 86.25, 0.05);
  EXPECT_NEAR(bins[63], 42.7, 0.05);
  EXPECT_NEAR(bins[65], 43.6, 0.05);
  for (std::size_t k = 0; k < bins.size(); ++k) {
    if (k < 63 || k > 65) {
      EXPECT_LT(bins[k], 0.01f) << k;
    }
  }

  // Samples past 1024 are ignored; a short block is padded with silence.
  const std::vector<float> long_ = noise(2048, 1, 7);
  EXPECT_EQ(fft.spectrum(long_), fft.spectrum(std::vector<float>(long_.begin(), long_.begin() + 1024)));
  std::vector<float> short_ = noise(512, 1, 8);
  const std::vector<float> shortSpectrum = fft.spectrum(short_);
  short_.resize(1024, 0.0f);
  EXPECT_EQ(shortSpectrum, fft.spectrum(short_));
}

// The oracle: a naive DFT in double precision of the block under a Hann window, times a
// logarithmic equaliser, both computed here from their definitions.
std::vector<double> oracleSpectrum(const std::vector<float>& samples) {
  std::vector<double> windowed(1024, 0.0);
  for (std::size_t n = 0; n < 1024 && n < samples.size(); ++n) {
    const double hann = 0.5 * std::sin(static_cast<double>(n) * 2 * pi / 1024 - pi / 2) + 0.5;
    windowed[n] = samples[n] * hann;
  }
  std::vector<double> result(512);
  double s = 0.04;
  for (std::size_t k = 0; k < 512; ++k) {
    const double equalizer = std::log10(static_cast<double>(k + 1) * ((9 - s) / 512) + (s + 1));
    // Divided after use, so bin 0 still sees 0.04. Moving this line up would shift the whole curve
    // by one step.
    s /= 1.0025;
    std::complex<double> sum = 0;
    for (std::size_t n = 0; n < 1024; ++n) {
      // The product is reduced modulo 1024 because the angle repeats after a full turn. Small
      // angles keep the sine and cosine accurate for high bins.
      const double angle = -2 * pi * static_cast<double>((k * n) % 1024) / 1024;
      sum += windowed[n] * std::complex<double>(std::cos(angle), std::sin(angle));
    }
    result[k] = equalizer * std::abs(sum);
  }
  return result;
}

TEST(ClassicFFTTest, AgreesWithANaiveTransform) {
  std::vector<float> square(1024);
  // The sign changes every 7 samples, and the period of 14 does not divide 1024, so the energy
  // spreads over many bins.
  for (std::size_t n = 0; n < square.size(); ++n) square[n] = (n / 7) % 2 == 0 ? 1.0f : -1.0f;
  const struct {
    std::string name;
    std::vector<float> samples;
  } cases[] = {
      {"white noise", noise(1024, 1, 42)},
      {"1 kHz tone", tone1kHz()},
      {"700-sample block", noise(700, 1, 43)},
      {"square wave", square},
      {"noise at -60 dB", noise(1024, 0.001f, 44)},
  };
  const ClassicFFT fft;
  for (const auto& c : cases) {
    const std::vector<double> expected = oracleSpectrum(c.samples);
    const std::vector<float> actual = fft.spectrum(c.samples);
    const double largest = *std::max_element(expected.begin(), expected.end());
    double worst = 0;
    for (std::size_t k = 0; k < 512; ++k) worst = std::max(worst, std::abs(actual[k] - expected[k]));
    // The error is measured against the largest bin, so the quiet noise is held to the same
    // relative accuracy as the loud blocks.
    EXPECT_LT(worst, 1e-4 * largest) << c.name;
  }
}

}  // namespace
}  // namespace ondrel
