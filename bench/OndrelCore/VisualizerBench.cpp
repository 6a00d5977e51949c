// One frame of the main window's classic analyser (SpectrumAnalyzer::update and
// VisualizerRenderer::analyzer, full size, 1024 samples of a noisy tone) against a plain
// iterative radix-2 complex FFT of 1024 floats written here, with precomputed twiddles and loops
// the compiler can vectorise, built with the same flags. Prints the ratio (goal: at most 2x, and
// under 50 µs a frame) and the oscilloscope frame's time.
#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <random>
#include <utility>
#include <vector>

#include "OndrelCore/Visualizer/Oscilloscope.h"
#include "OndrelCore/Visualizer/SpectrumAnalyzer.h"
#include "OndrelCore/Visualizer/VisualizerRenderer.h"

namespace {

// Times three kinds of work back to back in every iteration, each as a batch over the same block
// of samples: the reference transform, the analyser frame and the oscilloscope frame. ReferenceFFT
// fills its tables once, in its constructor, so transform only reads them and writes to buffers
// the caller owns. The batch times are summed over the run and divided by the frame count at the
// end. N must be a power of two, since the bit reversal and the stages halve and double their way
// through it.
constexpr std::size_t N = 1024;

// The fixed seed gives the same samples on each run with the same standard library, so runs stay
// comparable.
std::vector<float> noisyTone() {
  std::mt19937 generator(1);
  std::uniform_real_distribution<float> noise(-0.1f, 0.1f);
  std::vector<float> v(N);
  for (std::size_t n = 0; n < N; ++n) {
    v[n] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000 * static_cast<double>(n) / 44100)) +
           noise(generator);
  }
  return v;
}

// The yardstick: bit reversal, then log2(N) stages of butterflies with one contiguous twiddle run
// per stage.
class ReferenceFFT {
 public:
  ReferenceFFT() {
    for (std::size_t i = 0, j = 0; i < N; ++i) {
      reverse_[i] = static_cast<std::uint16_t>(j);
      std::size_t bit = N / 2;
      // Adds one to j from the top bit down, the carry moving right: j runs 0, 512, 256, 768 and
      // so on. After the last index j is 1023, so bit shifts down to 0, which ends the loop.
      while (j & bit) {
        j ^= bit;
        bit /= 2;
      }
      j |= bit;
    }
    // The stage of half-length h owns h twiddles starting at h - 1: h = 4 fills entries 3 to 6.
    // The runs add up to 1 + 2 + ... + 512 = 1023, the size of both tables.
    std::size_t offset = 0;
    for (std::size_t h = 1; h < N; h *= 2) {
      for (std::size_t k = 0; k < h; ++k) {
        const double angle = -std::numbers::pi * static_cast<double>(k) / static_cast<double>(h);
        cos_[offset + k] = static_cast<float>(std::cos(angle));
        sin_[offset + k] = static_cast<float>(std::sin(angle));
      }
      offset += h;
    }
  }

  // re and im must each hold N floats and overlap neither each other nor input, which is still
  // being read while re is filled out of order.
  void transform(const float* input, float* re, float* im) const {
    for (std::size_t i = 0; i < N; ++i) {
      re[i] = input[reverse_[i]];
      im[i] = 0;
    }
    std::size_t offset = 0;
    for (std::size_t h = 1; h < N; h *= 2) {
      const float* __restrict wr = cos_.data() + offset;
      const float* __restrict wi = sin_.data() + offset;
      // Pairs elements h apart: with h = 2, the first block joins 0 with 2 and 1 with 3. The two
      // halves never overlap, as __restrict promises.
      for (std::size_t block = 0; block < N; block += 2 * h) {
        float* __restrict ra = re + block;
        float* __restrict ia = im + block;
        float* __restrict rb = re + block + h;
        float* __restrict ib = im + block + h;
        for (std::size_t j = 0; j < h; ++j) {
          const float tr = wr[j] * rb[j] - wi[j] * ib[j];
          const float ti = wr[j] * ib[j] + wi[j] * rb[j];
          // The differences come first because they need ra and ia before the sums overwrite them.
          rb[j] = ra[j] - tr;
          ib[j] = ia[j] - ti;
          ra[j] += tr;
          ia[j] += ti;
        }
      }
      offset += h;
    }
  }

 private:
  std::array<std::uint16_t, N> reverse_{};
  std::array<float, N - 1> cos_{};
  std::array<float, N - 1> sin_{};
};

void BM_AnalyzerFrameAgainstRadix2(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  constexpr int batch = 200;
  const std::vector<float> samples = noisyTone();
  const ReferenceFFT reference;
  alignas(64) std::array<float, N> re{}, im{};
  ondrel::SpectrumAnalyzer analyzer(ondrel::VisualizerSize::full);
  const ondrel::VisualizerOptions options;
  double referenceSeconds = 0, frameSeconds = 0, scopeSeconds = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    for (int i = 0; i < batch; ++i) {
      reference.transform(samples.data(), re.data(), im.data());
      // Without these barriers the compiler could drop transforms whose results nobody reads.
      benchmark::DoNotOptimize(re.data());
      benchmark::DoNotOptimize(im.data());
      benchmark::ClobberMemory();
    }
    const auto afterReference = Clock::now();
    for (int i = 0; i < batch; ++i) {
      const auto columns = analyzer.update(samples);
      auto grid = ondrel::VisualizerRenderer::analyzer(columns, options, ondrel::VisualizerSize::full);
      benchmark::DoNotOptimize(grid.data());
    }
    const auto afterFrames = Clock::now();
    for (int i = 0; i < batch; ++i) {
      const auto columns = ondrel::Oscilloscope::columns(samples, ondrel::Oscilloscope::Style::lines,
                                                         ondrel::VisualizerSize::full);
      auto grid = ondrel::VisualizerRenderer::oscilloscope(columns, ondrel::VisualizerSize::full);
      benchmark::DoNotOptimize(grid.data());
    }
    const auto end = Clock::now();
    referenceSeconds += std::chrono::duration<double>(afterReference - start).count();
    frameSeconds += std::chrono::duration<double>(afterFrames - afterReference).count();
    scopeSeconds += std::chrono::duration<double>(end - afterFrames).count();
  }
  // 50 iterations of 200 make 10,000 frames of each kind.
  const double frames = static_cast<double>(state.iterations()) * batch;
  const double referenceUs = referenceSeconds / frames * 1e6;
  const double frameUs = frameSeconds / frames * 1e6;
  const double scopeUs = scopeSeconds / frames * 1e6;
  state.counters["radix2_us"] = referenceUs;
  state.counters["analyzer_frame_us"] = frameUs;
  state.counters["scope_frame_us"] = scopeUs;
  state.counters["ratio"] = frameUs / referenceUs;
  fmt::print("Analyser frame (update + render, full size): {:.2f} us; plain radix-2 FFT of 1024: "
             "{:.2f} us; ratio {:.2f}x (goal <= 2x, < 50 us); oscilloscope frame: {:.2f} us\n",
             frameUs, referenceUs, frameUs / referenceUs, scopeUs);
}

// The time the library itself reports spans all three batches of an iteration; the per-frame
// figures are in the counters.
BENCHMARK(BM_AnalyzerFrameAgainstRadix2)->Unit(benchmark::kMicrosecond)->Iterations(50);

}  // namespace
