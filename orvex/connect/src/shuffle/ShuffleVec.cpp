/*
 * Produces the random numbers behind ShuffleVec, from seed to generator to bounded draws. A seed
 * stands for one fixed order, so the constants, the number of outputs consumed and the sequence of
 * bounds must all stay as they are.
 */
#include "orvex/connect/src/shuffle/ShuffleVec.h"

#include "orvex/core/src/config/Log.h"
#include "orvex/core/src/random/Xoshiro256.h"

namespace orvex::connect {
Xoshiro256::Xoshiro256(std::uint64_t seed) noexcept {
    for (int k = 1; k <= 4; ++k) {
        std::uint64_t z = seed + static_cast<std::uint64_t>(k) * 0x9e3779b97f4a7c15ULL;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        s_[k - 1] = z ^ (z >> 31);
    }
}

std::uint64_t Xoshiro256::next() noexcept { return core::xoshiro256pp_next(s_); }

std::uint64_t uniform_below(std::uint64_t n, const std::function<std::uint64_t()>& next) {
    if (n < (1ULL << 32)) {
        const std::uint64_t product = (next() >> 32) * n;
        std::uint64_t result = product >> 32;
        const std::uint64_t lo = product & 0xffffffffULL;
        // The second output yields y2 below n, so a carry is possible only above this limit. With
        // n = 3 and a first half of 0x55555555, lo is 0xffffffff: y2 of 1 or 2 raises the result
        // from 0 to 1.
        if (lo > (1ULL << 32) - n) {
            const std::uint64_t y2 = ((next() >> 32) * n) >> 32;
            if (lo + y2 >= (1ULL << 32)) ++result;
        }
        return result;
    }
    const unsigned __int128 product = static_cast<unsigned __int128>(next()) * n;
    std::uint64_t result = static_cast<std::uint64_t>(product >> 64);
    const std::uint64_t lo = static_cast<std::uint64_t>(product);
    if (lo > 0 - n) {  // 2^64 - n
        const std::uint64_t y2 = static_cast<std::uint64_t>((static_cast<unsigned __int128>(next()) * n) >> 64);
        if (lo + y2 < lo) ++result;  // the sum reached 2^64
    }
    return result;
}

std::vector<std::size_t> shuffle_draws(std::uint64_t seed, std::size_t len) {
    Xoshiro256 generator(seed);
    const std::function<std::uint64_t()> next = [&] { return generator.next(); };
    std::vector<std::size_t> draws;
    // The guard keeps len - 1 from wrapping round for an empty list.
    draws.reserve(len > 0 ? len - 1 : 0);
    for (std::size_t n = len; n >= 2; --n) draws.push_back(static_cast<std::size_t>(uniform_below(n, next)));
    return draws;
}

void log_skipped_shuffle() {
    core::logger("orvex_connect::shuffle_vec")->info("skipped shuffling for less or equal one item");
}

}  // namespace orvex::connect
