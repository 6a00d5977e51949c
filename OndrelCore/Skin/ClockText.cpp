/*
 * Formats whole seconds by integer division, and rounds fractional ones after ruling out NaN and
 * infinities.
 */
#include "OndrelCore/Skin/ClockText.h"

#include <fmt/format.h>

#include <cmath>

#include "Platform/Foundation/Numbers.h"

namespace ondrel::Clock {

std::string text(std::int64_t seconds, bool hours) {
  std::int64_t s = seconds < 0 ? 0 : seconds;
  // With hours set, 3599 still gives "59:59" and 3600 gives "1:00:00".
  if (hours && s >= 3600) return fmt::format("{}:{:02}:{:02}", s / 3600, s % 3600 / 60, s % 60);
  return fmt::format("{}:{:02}", s / 60, s % 60);
}

std::int64_t length(double seconds) noexcept {
  if (!std::isfinite(seconds)) return 0;
  return roundedInteger<std::int64_t>(seconds);
}

}  // namespace ondrel::Clock
