// The fetch parameters' defaults and the saturating size conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "orvex/audio/src/fetch/AudioFetchParams.h"

using namespace orvex::audio;

// Pins the shared fetch parameters at their defaults, shows that they are fixed once handed out,
// and tabulates how a float size becomes a std::size_t.
TEST(OrvexFetchParams, DefaultsAndSetOnce) {
    const AudioFetchParams& p = AudioFetchParams::get();
    EXPECT_EQ(p.first_ping_estimate.count(), 0.5);
    EXPECT_EQ(p.max_ping_estimate.count(), 1.5);
    EXPECT_EQ(p.read_ahead_while_playing.count(), 5.0);
    EXPECT_EQ(p.wait_timeout.count(), 8.0);
    EXPECT_EQ(p.min_request_size, 65536u);
    EXPECT_EQ(p.throughput_floor, 8192u);
    EXPECT_EQ(p.prefetch_factor, 4.0f);
    AudioFetchParams shorter;
    shorter.wait_timeout = std::chrono::duration<double>(0.1);
    // The get() at the top has already fixed the values, so this set is refused. The same object
    // must still answer, with its 8 second timeout.
    EXPECT_FALSE(AudioFetchParams::set_before_first_get(shorter));
    EXPECT_EQ(&AudioFetchParams::get(), &p);
    EXPECT_EQ(AudioFetchParams::get().wait_timeout.count(), 8.0);
}

TEST(OrvexFetchParams, SaturatingSize) {
    constexpr std::size_t largest = std::numeric_limits<std::size_t>::max();
    // Not a number and negatives give 0, and fractions are cut, so 5.9 gives 5. 2^64 is one past
    // the largest 64-bit size, so it must be clamped.
    const std::pair<float, std::size_t> rows[] = {
        {NAN, 0},           {-1.0f, 0},       {0.0f, 0}, {5.9f, 5}, {204800.0f, 204800}, {INFINITY, largest},
        {0x1p64f, largest}, {1e30f, largest},
    };
    for (auto [value, expected] : rows) EXPECT_EQ(saturating_size(value), expected) << value;
}
