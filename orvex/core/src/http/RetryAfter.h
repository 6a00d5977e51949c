// The service's wait hint on a 429 answer, and the User-Agent that every request carries.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "orvex/core/src/date/Clock.h"
#include "orvex/core/src/http/HttpRecords.h"

namespace orvex::core {

// The longest wait that a retry waits out.
inline constexpr std::chrono::milliseconds max_retry_wait{10'000};

// Reads the first of "X-RateLimit-Next" (an ISO 8601 moment), "Fastly-RateLimit-Reset"
// (milliseconds since the epoch) and "Retry-After" (seconds) that is present, against the wall
// clock of `clocks`. Nothing when that header is unusable, or when the wait is negative or over
// max_retry_wait (then logged at debug level). Thread-safe; never blocks.
std::optional<std::chrono::milliseconds> get_retry_after(const HttpHeaders& headers,
                                                         const Clocks& clocks = system_clocks());

// "Spotify/124200290 OSX/0 (orvex-99b6088)", or, should that text not be a valid header value,
// the fallback "Spotify/124200290 Linux/0 (orvex)" after an error-level log line.
const std::string& user_agent();
// The check above for one text (exposed for its test).
std::string checked_user_agent(const std::string& text);

}  // namespace orvex::core
