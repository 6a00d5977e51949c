/*
 * Turns the rate-limit headers of an answer into a bounded wait, and builds the User-Agent text.
 * The first header present decides the wait, its number is parsed strictly, and the arithmetic
 * saturates, so an extreme value lands outside the accepted range instead of wrapping into it.
 */
#include "orvex/core/src/http/RetryAfter.h"

#include <limits>

#include "orvex/core/src/config/Log.h"
#include "orvex/core/src/config/Version.h"
#include "orvex/core/src/date/Date.h"
#include "orvex/core/src/error/Error.h"

namespace orvex::core {
namespace {

// Bytes 32 to 126 and tab.
bool visible_text(const std::string& value) {
    for (unsigned char c : value) {
        if ((c < 32 && c != '\t') || c > 126) return false;
    }
    return true;
}

// Decimal digits with an optional leading sign, nothing else, within 64 signed bits.
std::optional<std::int64_t> parse_i64(const std::string& text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Empty text and a lone sign both end here, as no digit follows.
    if (i == text.size()) return std::nullopt;
    // Accumulated as a negative number so that the lowest value fits.
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return std::nullopt;
        // Tests before multiplying, since signed overflow is undefined. With -922337203685477580
        // accumulated, a final 8 still fits and gives the lowest value, while a 9 is refused.
        if (value < (std::numeric_limits<std::int64_t>::min() + (c - '0')) / 10) return std::nullopt;
        value = value * 10 - (c - '0');
    }
    if (!negative) {
        // The lowest value has no positive counterpart, so 9223372036854775808 without a minus is
        // out of range.
        if (value == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
        value = -value;
    }
    return value;
}

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
    std::int64_t out;
    // Subtraction overflows upwards only when `b` is negative, so its sign alone picks the limit.
    if (__builtin_sub_overflow(a, b, &out)) return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return out;
}

std::int64_t saturating_mul(std::int64_t a, std::int64_t b) {
    std::int64_t out;
    if (__builtin_mul_overflow(a, b, &out)) return (a < 0) != (b < 0) ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    return out;
}

// The wait in milliseconds that the first present hint gives, or nothing when it is unusable.
std::optional<std::int64_t> hinted_wait(const HttpHeaders& headers, std::int64_t now_ms) {
    // Every branch returns, so a malformed value here is not made up for by a valid header further
    // down.
    if (const std::string* next = headers.find("X-RateLimit-Next")) {
        if (!visible_text(*next)) return std::nullopt;
        try {
            return saturating_sub(Date::from_iso8601(*next).timestamp_ms(), now_ms);
        } catch (const Error&) {
            return std::nullopt;
        }
    }
    if (const std::string* reset = headers.find("Fastly-RateLimit-Reset")) {
        if (!visible_text(*reset)) return std::nullopt;
        auto value = parse_i64(*reset);
        if (!value) return std::nullopt;
        return saturating_sub(*value, now_ms);
    }
    if (const std::string* retry = headers.find("Retry-After")) {
        if (!visible_text(*retry)) return std::nullopt;
        auto value = parse_i64(*retry);
        if (!value) return std::nullopt;
        // "3" gives 3000 ms; "11" gives 11,000 ms, which get_retry_after() then turns down.
        return saturating_mul(*value, 1000);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::chrono::milliseconds> get_retry_after(const HttpHeaders& headers, const Clocks& clocks) {
    const auto now_ms = Date::now_utc(clocks).timestamp_ms();
    auto wait = hinted_wait(headers, now_ms);
    if (!wait) return std::nullopt;
    // Both ends are included: a wait of 0 means retry at once, and exactly 10,000 ms is still
    // accepted.
    if (*wait >= 0 && *wait <= max_retry_wait.count()) return std::chrono::milliseconds(*wait);
    logger("orvex_core::http_client")
        ->debug("Waiting {} seconds would exceed {} second limit", *wait / 1000, max_retry_wait.count() / 1000);
    return std::nullopt;
}

std::string checked_user_agent(const std::string& text) {
    for (unsigned char c : text) {
        // Bytes above 127 pass here, unlike in visible_text(); control characters other than tab
        // do not.
        if ((c < 32 && c != '\t') || c == 127) {
            logger("orvex_core::http_client")->error("Invalid user agent <{}>: {}", text, "invalid HTTP header value");
            return "Spotify/124200290 Linux/0 (orvex)";
        }
    }
    return text;
}

const std::string& user_agent() {
    // Built and checked once, on the first call, with thread-safe initialisation; the returned
    // reference stays valid for later callers.
    static const std::string text = checked_user_agent("Spotify/" + std::to_string(spotify_version) + " OSX/0 (" +
                                                       std::string(package_and_revision) + ")");
    return text;
}

}  // namespace orvex::core
