/*
 * Decodes the build's hexadecimal server key setting into 256 bytes, or returns an empty vector
 * when the setting has another length or holds a character that is not a hex digit.
 */
#include "orvex/core/src/connection/Handshake.h"

namespace orvex::core {

std::vector<std::uint8_t> server_key_setting() {
    constexpr std::string_view hex = ORVEX_SERVER_KEY;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    if (hex.size() != 512) return {};
    std::vector<std::uint8_t> key;
    key.reserve(256);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = digit(hex[i]);
        const int lo = digit(hex[i + 1]);
        if (hi < 0 || lo < 0) return {};
        // The first digit is the high half: "1f" gives 1 << 4 | 15 = 31.
        key.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    return key;
}

}  // namespace orvex::core
