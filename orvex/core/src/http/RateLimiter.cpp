/*
 * Stores for each key a theoretical arrival time, measured from the limiter's construction, and
 * admits a request while that time is no more than a fixed tolerance ahead of the clock. Admission
 * pushes the time one interval further; acquire() turns a refusal into an error.
 */
#include "orvex/core/src/http/RateLimiter.h"

#include <algorithm>

#include "orvex/core/src/error/Error.h"

namespace orvex::core {

RateLimiter::RateLimiter(const Timer& timer) : timer_(timer), start_(timer.now()) {}

std::optional<Timer::clock::duration> RateLimiter::check(const std::string& key) {
    constexpr Timer::clock::duration tolerance = emission_interval * (burst - 1);
    const auto now = timer_.now() - start_;
    std::lock_guard lock(mutex_);
    auto [entry, created] = arrival_.try_emplace(key, now);
    const auto tat = entry->second;
    // With 300 requests admitted at 0 ms the stored time is 30,000 ms; less the 29,900 ms
    // tolerance, the next may go at 100 ms. Returning before the store keeps refusals free.
    const auto earliest = std::max(tat - tolerance, Timer::clock::duration::zero());
    if (now < earliest) return earliest - now;
    entry->second = std::max(tat, now) + emission_interval;
    return std::nullopt;
}

void RateLimiter::acquire(const std::string& key) {
    if (auto wait = check(key)) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*wait).count();
        throw Error::resource_exhausted("rate limited for at least another " + std::to_string(seconds) + " seconds");
    }
}

std::string rate_limit_key(std::string_view host) {
    std::string_view last = host, before;
    if (auto dot = host.rfind('.'); dot != std::string_view::npos) {
        last = host.substr(dot + 1);
        std::string_view rest = host.substr(0, dot);
        auto previous = rest.rfind('.');
        before = previous == std::string_view::npos ? rest : rest.substr(previous + 1);
    }
    return std::string(before) + std::string(last);
}

}  // namespace orvex::core
