#include "OndrelCore/Visualizer/ClassicFFT.h"

#include <cmath>
#include <numbers>
#include <utility>

namespace ondrel {

ClassicFFT::ClassicFFT() {
  // The bit-reversal permutation by the classic swap walk.
  for (std::size_t i = 0; i < inputCount; ++i) bitReverse_[i] = static_cast<std::int64_t>(i);
  std::size_t j = 0;
  for (std::size_t i = 0; i < inputCount; ++i) {
    if (i < j) std::swap(bitReverse_[i], bitReverse_[j]);
    std::size_t m = inputCount / 2;
    while (m >= 1 && j >= m) {
      j -= m;
      m /= 2;
    }
    j += m;
  }

  // Hann window; the two constants are 2π/1024 and π/2 as floats.
  for (std::size_t k = 0; k < inputCount; ++k) {
    envelope_[k] = 0.5f * std::sin(static_cast<float>(k) * 0.006135923f - 1.5707963f) + 0.5f;
  }

  // The equaliser: log10 of a line from about 1.06 to exactly 10, bent by a start value that
  // shrinks a little with every bin.
  float s = 0.04f;
  for (std::size_t k = 0; k < outputCount; ++k) {
    equalize_[k] = std::log10(static_cast<float>(k + 1) * ((9.0f - s) * (1.0f / 512.0f)) + (s + 1.0f));
    s = s / 1.0025f;
  }

  std::size_t offset = 0;
  for (std::size_t stage = 0; stage < twiddles_.size(); ++stage) {
    const std::size_t d = std::size_t{2} << stage;
    const double angle = -2.0 * std::numbers::pi / static_cast<double>(d);
    const Twiddle step{static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle))};
    twiddles_[stage] = step;
    float wr = 1.0f;
    float wi = 0.0f;
    for (std::size_t k = 0; k < d / 2; ++k) {
      factorCos_[offset + k] = wr;
      factorSin_[offset + k] = wi;
      const float nextR = step.cos * wr - step.sin * wi;
      const float nextI = wi * step.cos + wr * step.sin;
      wr = nextR;
      wi = nextI;
    }
    offset += d / 2;
  }
}

std::vector<float> ClassicFFT::spectrum(std::span<const float> samples) const {
  std::vector<float> out(outputCount);
  spectrum(samples, std::span<float, outputCount>(out.data(), outputCount));
  return out;
}

void ClassicFFT::spectrum(std::span<const float> samples, std::span<float, outputCount> out) const {
  alignas(64) float re[inputCount];
  alignas(64) float im[inputCount] = {};
  const std::size_t available = samples.size();
  for (std::size_t i = 0; i < inputCount; ++i) {
    const auto p = static_cast<std::size_t>(bitReverse_[i]);
    re[i] = p < available ? samples[p] * envelope_[p] : 0.0f;
  }

  // Every butterfly of a stage is independent of the others, so walking the blocks outside and
  // the factors inside gives the same numbers as the factor-major order, with contiguous loads.
  std::size_t offset = 0;
  for (std::size_t h = 1; h < inputCount; h *= 2) {
    const float* __restrict wrs = factorCos_.data() + offset;
    const float* __restrict wis = factorSin_.data() + offset;
    for (std::size_t block = 0; block < inputCount; block += 2 * h) {
      float* __restrict ra = re + block;
      float* __restrict ia = im + block;
      float* __restrict rb = re + block + h;
      float* __restrict ib = im + block + h;
      for (std::size_t j = 0; j < h; ++j) {
        const float wr = wrs[j];
        const float wi = wis[j];
        const float tr = wr * rb[j] - wi * ib[j];
        const float ti = rb[j] * wi + ib[j] * wr;
        rb[j] = ra[j] - tr;
        ib[j] = ia[j] - ti;
        ra[j] = ra[j] + tr;
        ia[j] = ia[j] + ti;
      }
    }
    offset += h;
  }

  for (std::size_t k = 0; k < outputCount; ++k) {
    out[k] = equalize_[k] * std::sqrt(im[k] * im[k] + re[k] * re[k]);
  }
}

}  // namespace ondrel
