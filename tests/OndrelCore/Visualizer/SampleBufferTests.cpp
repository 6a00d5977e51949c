#include "OndrelCore/Visualizer/SampleBuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

namespace ondrel {
namespace {

// Appends mono samples first...first+n-1 (values equal to their sample number).
void appendCounting(SampleBuffer& b, float first, std::int64_t n, double rate = 44100,
                    std::optional<double> host = std::nullopt) {
  std::vector<float> v(static_cast<std::size_t>(n));
  std::iota(v.begin(), v.end(), first);
  const float* ch[] = {v.data()};
  b.append(ch, 1, n, rate, host);
}

std::vector<float> range(float from, float to) {
  std::vector<float> v;
  for (float x = from; x <= to; ++x) v.push_back(x);
  return v;
}

TEST(SampleBufferTest, WindowsWithoutAnAnchorEndAtTheLatestSample) {
  SampleBuffer b(32768);
  EXPECT_EQ(b.window(4, 0, 0), std::vector<float>(4, 0.0f));  // nothing written yet
  appendCounting(b, 1, 100);
  auto w = b.window(1024, 0, 0);
  EXPECT_EQ(std::vector<float>(w.begin(), w.begin() + 924), std::vector<float>(924, 0.0f));
  EXPECT_EQ(std::vector<float>(w.begin() + 924, w.end()), range(1, 100));
  appendCounting(b, 101, 924);
  EXPECT_EQ(b.window(4, 0, 0), range(1021, 1024));
}

TEST(SampleBufferTest, WrapsAroundAndForgetsOverwrittenSamples) {
  SampleBuffer b(32768);
  for (int i = 0; i < 40; ++i) appendCounting(b, float(i * 1000 + 1), 1000);
  EXPECT_EQ(b.window(1024, 0, 0), range(38977, 40000));
  // A window reaching back before the ring's oldest sample gets zeros there.
  SampleBuffer small(8);
  appendCounting(small, 1, 10);
  EXPECT_EQ(small.window(10, 0, 0), (std::vector<float>{0, 0, 3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST(SampleBufferTest, AnchorPlacesTheWindowAtTheHeardSample) {
  SampleBuffer b(1 << 17);
  appendCounting(b, 1, 48000, 48000);
  appendCounting(b, 48001, 48000, 48000, 10.0);  // anchor: sample 48000 at host time 10.0
  // End = 48000 + (10.5 - 0.25 - 10.0) * 48000 = 60000.
  auto w = b.window(1024, 0.25, 10.5);
  EXPECT_EQ(w.front(), 60000 - 1024 + 1);
  EXPECT_EQ(w.back(), 60000);
  // Past what was written: the window ends at `written`.
  EXPECT_EQ(b.window(4, 0, 1000.0), range(95997, 96000));
  // Far before the anchor: the first samples ever written.
  EXPECT_EQ(b.window(4, 0, -1000.0), range(1, 4));
  // Non-finite times fall back to the latest samples.
  EXPECT_EQ(b.window(2, 0, std::numeric_limits<double>::quiet_NaN()), range(95999, 96000));
}

TEST(SampleBufferTest, MixesToMonoAndZeroesNonFiniteSamples) {
  SampleBuffer b(16);
  float left[] = {1, 0.5f, std::numeric_limits<float>::infinity()};
  float right[] = {-1, 0.25f, 0};
  const float* ch[] = {left, right};
  b.append(ch, 2, 3, 44100, std::nullopt);
  EXPECT_EQ(b.window(3, 0, 0), (std::vector<float>{0, 0.375f, 0}));
  EXPECT_DOUBLE_EQ(b.chunkDuration(), 3.0 / 44100);
  b.append(nullptr, 2, 3, 8000, std::nullopt);  // no channel data: ignored
  EXPECT_EQ(b.sampleRate(), 44100);
}

TEST(SampleBufferTest, ResetSilencesButKeepsCounting) {
  SampleBuffer b(16);
  appendCounting(b, 1, 10, 44100, 5.0);
  b.reset();
  EXPECT_EQ(b.window(4, 0, 5.0), std::vector<float>(4, 0.0f));
  appendCounting(b, 11, 2);
  EXPECT_EQ(b.window(4, 0, 0), (std::vector<float>{0, 0, 11, 12}));
}

}  // namespace
}  // namespace ondrel
