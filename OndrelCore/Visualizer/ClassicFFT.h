// The 1024-point FFT of the classic analyser: a Hann envelope on the input, a radix-2
// decimation-in-time transform in 32-bit floats, and a logarithmic equaliser on the 512 output
// magnitudes (about 0.024 at the lowest bin up to 1.0 at the highest).
//
// The operation order and the float arithmetic are fixed so that every build gives the same bars;
// the sources build without fused multiply-adds. A value: immutable after construction, usable
// from any thread; nothing throws but std::bad_alloc.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ondrel {

class ClassicFFT {
 public:
  static constexpr std::size_t inputCount = 1024;
  static constexpr std::size_t outputCount = 512;

  struct Twiddle {
    float cos = 1;
    float sin = 0;
  };

  ClassicFFT();

  // Exactly 512 magnitudes; bin k stands for k times the sample rate / 1024. Samples from position
  // 1024 on are ignored; a shorter block counts as padded with zeros.
  std::vector<float> spectrum(std::span<const float> samples) const;
  // The same into `out` (512 entries), for callers that keep their buffer.
  void spectrum(std::span<const float> samples, std::span<float, outputCount> out) const;

  // The bit-reversal permutation of 10 bits.
  const std::array<std::int64_t, inputCount>& bitReverse() const noexcept { return bitReverse_; }
  const std::array<float, inputCount>& envelope() const noexcept { return envelope_; }
  const std::array<float, outputCount>& equalize() const noexcept { return equalize_; }
  // One rotation per butterfly stage, for dft sizes 2, 4, ..., 1024.
  const std::array<Twiddle, 10>& twiddles() const noexcept { return twiddles_; }

 private:
  std::array<std::int64_t, inputCount> bitReverse_{};
  std::array<float, inputCount> envelope_{};
  std::array<float, outputCount> equalize_{};
  std::array<Twiddle, 10> twiddles_{};
  // The rotating factor of every butterfly, stage after stage (1 + 2 + ... + 512 entries), made by
  // the same repeated multiplication the transform would do, so the results are bit-identical
  // and the butterfly loops need no loop-carried state.
  std::array<float, inputCount - 1> factorCos_{};
  std::array<float, inputCount - 1> factorSin_{};
};

}  // namespace ondrel
