// The constants that size audio range requests and bound the waits of a blocked reader: one
// process-wide record, made with its defaults on the first get() and never changed afterwards.
#pragma once

#include <chrono>
#include <cstddef>

namespace orvex::audio {

struct AudioFetchParams {
    std::chrono::duration<double> first_ping_estimate{0.5};
    std::chrono::duration<double> max_ping_estimate{1.5};
    std::chrono::duration<double> read_ahead_while_playing{5.0};
    std::chrono::duration<double> wait_timeout{8.0};
    std::size_t min_request_size = 65536;
    std::size_t throughput_floor = 8192;
    float prefetch_factor = 4.0f;

    // The record; thread-safe.
    static const AudioFetchParams& get();
    // For test binaries only, before the first get() (for example in main): the record get() will
    // give. Returns false, changing nothing, once get() has been called.
    static bool set_before_first_get(const AudioFetchParams& params);
};

// A 32-bit float byte count as an unsigned size: NaN or negative gives 0, too large the largest
// size.
std::size_t saturating_size(float value) noexcept;

}  // namespace orvex::audio
