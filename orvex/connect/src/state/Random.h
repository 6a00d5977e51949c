// The connect state's one source of randomness: fresh shuffle seeds, the random start track and
// version-4 uids. The real source is a per-thread generator seeded from getrandom(2); tests pass
// fixed values.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

namespace orvex::connect {

class RandomSource {
public:
    virtual ~RandomSource() = default;
    // A value drawn uniformly from [low, high); low < high. Never blocks.
    virtual std::uint64_t uniform(std::uint64_t low, std::uint64_t high) = 0;
    // 16 random bytes.
    virtual std::array<std::uint8_t, 16> bytes16() = 0;
};

// The calling thread's generator (std::mt19937_64 seeded from getrandom(2)).
std::shared_ptr<RandomSource> thread_random();

}  // namespace orvex::connect
