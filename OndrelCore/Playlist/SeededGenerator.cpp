/*
 * Turns one 64-bit state into integers and doubles; each draw takes its bits from next(), so
 * changing how many numbers a draw consumes shifts the ones after it.
 */
#include "OndrelCore/Playlist/SeededGenerator.h"

namespace ondrel {

std::uint64_t SeededGenerator::next() noexcept {
  state += 0x9E3779B97F4A7C15ull;
  std::uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

std::uint64_t SeededGenerator::below(std::uint64_t n) noexcept {
  if (n == 0) n = 1;  // no caller asks for an empty range; one value keeps the draw defined
  unsigned __int128 m = static_cast<unsigned __int128>(next()) * n;
  auto low = static_cast<std::uint64_t>(m);
  if (low < n) {
    // Unsigned wrap makes 0 - n equal 2^64 - n. For n = 10, t is 6, so a low half of 0 to 5 is
    // drawn again.
    const std::uint64_t t = (0 - n) % n;  // (2^64 - n) mod n
    while (low < t) {
      m = static_cast<unsigned __int128>(next()) * n;
      low = static_cast<std::uint64_t>(m);
    }
  }
  return static_cast<std::uint64_t>(m >> 64);
}

double SeededGenerator::unit() noexcept {
  constexpr std::uint64_t mask = (std::uint64_t{1} << 53) - 1;
  double value = 1;
  while (value == 1) value = static_cast<double>(next() & mask) * 0x1p-53;
  return value;
}

double SeededGenerator::inClosedRange(double a, double b) noexcept {
  constexpr std::uint64_t top = std::uint64_t{1} << 53;
  const std::uint64_t r = below(top + 1);
  // a + (b - a) can round away from b, hence the direct return.
  return r == top ? b : a + (b - a) * static_cast<double>(r) * 0x1p-53;
}

}  // namespace ondrel
