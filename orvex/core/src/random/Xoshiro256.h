// The xoshiro256++ step (Blackman and Vigna), shared by the generators that differ only in how
// they seed the state: the Connect shuffle's and the ditherer's.
#pragma once

#include <array>
#include <cstdint>

namespace orvex::core {

// Advances `s` by one step and returns the output. Any thread on its own state; never throws.
inline std::uint64_t xoshiro256pp_next(std::array<std::uint64_t, 4>& s) noexcept {
    const auto rotl = [](std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); };
    const std::uint64_t result = rotl(s[0] + s[3], 23) + s[0];
    const std::uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = rotl(s[3], 45);
    return result;
}

}  // namespace orvex::core
