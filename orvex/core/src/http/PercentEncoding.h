// Percent-encoding of text for request paths, form values and the URIs built from them: one rule,
// with the bytes that stay as they are chosen by the caller. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace orvex::core {

// The marks that stay with letters and digits in the unreserved set (A-Z a-z 0-9 - . _ ~).
inline constexpr std::string_view unreserved_marks = "-._~";

// Every byte but the ASCII letters and digits and the bytes of `kept` as "%XX" (upper-case
// digits); with `space_as_plus`, a blank not in `kept` becomes "+" (the form encoding).
std::string percent_encode(std::string_view text, std::string_view kept, bool space_as_plus = false);

}  // namespace orvex::core
