// The shared rounding of a time to whole seconds and the m:ss and h:mm:ss texts used by every
// window and list that shows a time. Pure, thread-safe; the texts allocate.
#pragma once

#include <cstdint>
#include <string>

namespace ondrel::Clock {

// "m:ss" (minutes not wrapped into hours: 3725 gives "62:05"), or "h:mm:ss" when `hours` is true
// and the time is an hour or more ("1:02:05"). Negative seconds count as 0.
std::string text(std::int64_t seconds, bool hours);

// Seconds rounded half away from zero (2.5 -> 3, -2.5 -> -3); non-finite gives 0, and a value
// beyond the integer range saturates. noexcept.
std::int64_t length(double seconds) noexcept;

}  // namespace ondrel::Clock
