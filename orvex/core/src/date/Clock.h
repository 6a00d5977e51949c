// The clocks orvex reads, as seams: a monotonic clock for elapsed time (hash cash) and the wall
// clock for dates and token expiry. Tests substitute their own; orvex code takes a reference and
// defaults to the system clocks.
#pragma once

#include <chrono>

namespace orvex::core {

class Clocks {
public:
    virtual ~Clocks() = default;
    // May be called from any thread; never blocks.
    virtual std::chrono::steady_clock::time_point monotonic_now() const = 0;
    virtual std::chrono::system_clock::time_point wall_now() const = 0;
};

// The process's clocks (CLOCK_MONOTONIC and CLOCK_REALTIME).
const Clocks& system_clocks() noexcept;

}  // namespace orvex::core
