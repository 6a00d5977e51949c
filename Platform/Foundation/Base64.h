// Standard base64 (RFC 4648: "+/" alphabet, "=" padding). Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ondrel {

std::string base64Encode(const std::uint8_t* bytes, std::size_t count);
// None for malformed text (length not a multiple of 4, characters outside the alphabet, padding
// anywhere but the last one or two places). No whitespace is accepted.
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text);

}  // namespace ondrel
