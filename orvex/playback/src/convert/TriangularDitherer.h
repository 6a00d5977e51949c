// Triangular (TPDF) dither noise on [-1, 1] from xoshiro256++. Used by the player thread only.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "orvex/playback/src/config/PlaybackSettings.h"

namespace orvex::playback {

// xoshiro256++ as published by Blackman and Vigna.
class Xoshiro256PlusPlus {
public:
    // An all-zero state becomes four SplitMix64 outputs seeded with 0.
    explicit Xoshiro256PlusPlus(const std::array<std::uint8_t, 32>& seed) noexcept;
    std::uint64_t next() noexcept;

private:
    std::array<std::uint64_t, 4> s_{};
};

class TriangularDitherer final : public Ditherer {
public:
    // 32 seed bytes from getrandom(2); throws std::system_error when the source fails.
    TriangularDitherer();
    explicit TriangularDitherer(const std::array<std::uint8_t, 32>& seed) : random_(seed) {}

    std::string name() const override { return "tpdf"; }
    double noise() override;

private:
    Xoshiro256PlusPlus random_;
};

}  // namespace orvex::playback
