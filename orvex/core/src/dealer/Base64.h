// Standard base64 (RFC 4648 section 4) as the dealer needs it: padding required and canonical
// (the unused bits of the last group must be zero). Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvex::core {

// Nothing for text that is not canonical padded base64; `why` (when given) says what was wrong.
std::optional<std::vector<std::uint8_t>> base64_decode_canonical(std::string_view text, std::string* why = nullptr);
std::string base64_encode(const std::uint8_t* bytes, std::size_t count);

}  // namespace orvex::core
