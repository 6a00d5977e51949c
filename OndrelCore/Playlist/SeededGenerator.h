// The playlist's random number generator: SplitMix64 over one 64-bit state, and the draws built on
// it. It is the only source of randomness of a playlist, so equal seeds and equal operation
// sequences give equal shuffle orders. Plain value: copying it copies the state, and the copy then
// draws the same numbers. Not thread-safe; never blocks; never throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace ondrel {

struct SeededGenerator {
  std::uint64_t state = 0;

  // SplitMix64: advances the state by the golden-ratio increment and mixes it.
  std::uint64_t next() noexcept;

  // A uniform number in 0 ..< n (n >= 1) by multiply-and-reject: the high half of a 128-bit product,
  // drawing again while the low half falls in the biased zone. n == 0 is treated as 1.
  std::uint64_t below(std::uint64_t n) noexcept;

  // A uniform number in lo ... hi, both ends included (lo <= hi).
  std::uint64_t inRange(std::uint64_t lo, std::uint64_t hi) noexcept { return lo + below(hi - lo + 1); }

  // A uniform double in 0 ..< 1: the low 53 bits of one draw times 2^-53.
  double unit() noexcept;
  // A uniform double in a ... b, both ends included: an integer below 2^53 + 1 gives the fraction
  // of the way, and 2^53 itself gives exactly b.
  double inClosedRange(double a, double b) noexcept;

  // Fisher-Yates from the front: for i = 0 ..< n-1 exchange i with i + below(n - i). Draws one
  // number per step, also when it is 0; nothing for fewer than two elements.
  template <typename T>
  void shuffle(std::vector<T>& elements) noexcept {
    const std::size_t n = elements.size();
    if (n < 2) return;
    for (std::size_t i = 0; i + 1 < n; ++i) {
      const auto r = static_cast<std::size_t>(below(n - i));
      if (r != 0) std::swap(elements[i], elements[i + r]);
    }
  }

  friend bool operator==(const SeededGenerator&, const SeededGenerator&) = default;
};

}  // namespace ondrel
