// The hash-cash solver run on a thread of its own, awaited by the calling task, so that a solve of
// up to 5 s leaves the run time's threads free for other tasks (the dealer's pings among them).
#pragma once

#include <boost/asio/awaitable.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

#include "orvex/core/src/date/Clock.h"

namespace orvex::core {

struct HashCashSolution {
    std::array<std::uint8_t, 16> suffix{};
    std::chrono::nanoseconds duration{0};
};

// solve_hash_cash on a new thread; resumes the awaiting task on its own executor. Throws the
// solver's Error. `clocks` must outlive the solve.
boost::asio::awaitable<HashCashSolution> solve_hash_cash_on_thread(std::vector<std::uint8_t> context,
                                                                   std::vector<std::uint8_t> prefix,
                                                                   std::int32_t length, const Clocks& clocks);

}  // namespace orvex::core
