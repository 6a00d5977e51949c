// The debug text of a floating-point value in log lines: the shortest form that reads back, with
// at least one decimal ("60.0", "0.75", "-6.5").
#pragma once

#include <cmath>
#include <string>

#include <fmt/format.h>

namespace orvex::playback {

inline std::string float_debug(double value) {
    std::string text = fmt::format("{}", value);
    if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

}  // namespace orvex::playback
