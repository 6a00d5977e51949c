// The HTTP client's local rate limit: one cell-rate (GCRA) state per request domain. One request
// per 100 ms sustained with a burst of 300: an idle domain accepts 300 requests at once, then one
// more every 100 ms. A refused request uses up no cell.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "orvex/core/src/runtime/Timer.h"

namespace orvex::core {

class RateLimiter {
public:
    static constexpr std::chrono::milliseconds emission_interval{100};
    static constexpr int burst = 300;

    // Time counts from now on `timer`, which must outlive the limiter.
    explicit RateLimiter(const Timer& timer);

    // Tests the limit for `key` and takes a cell when allowed. Returns nothing when the request
    // may go, otherwise how long until the earliest moment it would be allowed. Thread-safe; holds
    // the limiter's mutex only for the one update.
    std::optional<Timer::clock::duration> check(const std::string& key);
    // As check(), but a refusal throws Error(ResourceExhausted, "rate limited for at least
    // another {} seconds") with the whole seconds, rounded down.
    void acquire(const std::string& key);

private:
    const Timer& timer_;
    const Timer::clock::time_point start_;
    std::mutex mutex_;
    std::unordered_map<std::string, Timer::clock::duration> arrival_;  // guarded by mutex_
};

// The limit's key for a host: its last two dot-separated pieces joined with nothing between them
// ("a.b.c" gives "bc"; fewer pieces are all joined; no host gives "").
std::string rate_limit_key(std::string_view host);

}  // namespace orvex::core
