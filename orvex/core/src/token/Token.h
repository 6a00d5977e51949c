// A granted login or client token, and the helpers the web requests share: the hash-cash solver
// and the query separator.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvex/core/src/date/Clock.h"

namespace orvex::core {

struct Token {
    std::string access_token;
    std::chrono::nanoseconds expires_in{0};
    std::string token_type;
    std::vector<std::string> scopes;
    std::chrono::system_clock::time_point timestamp;

    // Expired 10 s before the lifetime ends: timestamp + max(expires_in - 10 s, 0) < now.
    bool is_expired(const Clocks& clocks = system_clocks()) const;
    // Token { expires_in: ..., token_type: "...", scopes: [...], timestamp: ... }: never the token text.
    std::string debug() const;
};

// Finds the 16-byte suffix whose SHA-1 with `prefix` ends in at least `length` zero bits. Returns
// the time spent; throws Error(DeadlineExceeded, "5 seconds expired") after 5 s. Occupies the
// calling thread (plain computation). `suffix` must hold exactly 16 bytes.
std::chrono::nanoseconds solve_hash_cash(std::span<const std::uint8_t> context,
                                         std::span<const std::uint8_t> prefix, std::int32_t length,
                                         std::span<std::uint8_t> suffix,
                                         const Clocks& clocks = system_clocks());

// "&" when `url` contains a "?" anywhere, else "?".
std::string_view get_next_query_separator(std::string_view url) noexcept;

}  // namespace orvex::core
