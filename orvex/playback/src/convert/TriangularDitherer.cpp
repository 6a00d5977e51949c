/*
 * Makes triangular dither noise: 32 seed bytes from the system fill the generator's four words,
 * and each noise() call draws one number and bends it into shape.
 */
#include "orvex/playback/src/convert/TriangularDitherer.h"

#include <sys/random.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <system_error>

#include "orvex/core/src/random/Xoshiro256.h"

namespace orvex::playback {
namespace {

std::uint64_t splitmix64(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

std::array<std::uint8_t, 32> random_seed() {
    std::array<std::uint8_t, 32> seed{};
    std::size_t got = 0;
    while (got < seed.size()) {
        // getrandom may give fewer bytes than asked or be interrupted, hence the loop.
        const ssize_t n = ::getrandom(seed.data() + got, seed.size() - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        got += static_cast<std::size_t>(n);
    }
    return seed;
}

}  // namespace

Xoshiro256PlusPlus::Xoshiro256PlusPlus(const std::array<std::uint8_t, 32>& seed) noexcept {
    for (std::size_t i = 0; i < 4; ++i) {
        std::uint64_t word = 0;
        for (std::size_t b = 0; b < 8; ++b) word |= std::uint64_t(seed[i * 8 + b]) << (8 * b);
        s_[i] = word;
    }
    // From an all-zero state the generator would give zeros for ever.
    if (s_ == std::array<std::uint64_t, 4>{}) {
        std::uint64_t state = 0;
        for (auto& word : s_) word = splitmix64(state);
    }
}

std::uint64_t Xoshiro256PlusPlus::next() noexcept { return core::xoshiro256pp_next(s_); }

TriangularDitherer::TriangularDitherer() : random_(random_seed()) {}

double TriangularDitherer::noise() {
    // The top 53 bits make a uniform u in [0, 1), which the inverse of the triangular distribution
    // maps to noise: 0.125 gives -0.5, 0.5 gives 0 and 0.875 gives 0.5.
    const double u = static_cast<double>(random_.next() >> 11) * 0x1.0p-53;
    return 2.0 * u < 1.0 ? -1.0 + std::sqrt(2.0 * u) : 1.0 - std::sqrt(2.0 - 2.0 * u);
}

}  // namespace orvex::playback
