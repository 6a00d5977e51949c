/*
 * Converts between bytes and padded base64 text, passing three bytes at a time through a 24-bit
 * group that holds four six-bit symbols. Encoding looks symbols up in the alphabet table while
 * decoding works their values out from character ranges, so the two must change together. Decoding
 * stops at the first fault, drops what it has decoded so far and, when asked, hands the reason
 * back as text.
 */
#include "orvex/core/src/dealer/Base64.h"

namespace orvex::core {
namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int value_of(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> base64_decode_canonical(std::string_view text, std::string* why) {
    auto fail = [&](std::string reason) -> std::optional<std::vector<std::uint8_t>> {
        if (why) *why = std::move(reason);
        return std::nullopt;
    };
    if (text.size() % 4 != 0) return fail("Invalid input length.");
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + static_cast<std::size_t>(k)];
            // Padding counts only in the last two places of the last group. Elsewhere = falls
            // through to value_of, gets -1 and is reported as an invalid symbol.
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++pad;
                continue;
            }
            if (pad > 0) return fail("Invalid padding.");
            v[k] = value_of(c);
            if (v[k] < 0) return fail("Invalid symbol " + std::to_string(static_cast<unsigned char>(c)) + ", offset " +
                                      std::to_string(i + static_cast<std::size_t>(k)) + ".");
        }
        if (pad == 1 && text[i + 2] == '=') return fail("Invalid padding.");
        const std::uint32_t group = (std::uint32_t(v[0]) << 18) | (std::uint32_t(v[1]) << 12) | (std::uint32_t(v[2]) << 6) | std::uint32_t(v[3]);
        out.push_back(static_cast<std::uint8_t>(group >> 16));
        if (pad < 2) out.push_back(static_cast<std::uint8_t>(group >> 8));
        if (pad < 1) out.push_back(static_cast<std::uint8_t>(group));
        // The dropped low bits must be zero, so that each byte string has one accepted spelling.
        // QQ== gives the group 0x410000 and the byte 0x41; QR== gives 0x411000, whose low 16 bits
        // are not zero, and fails naming symbol 82 at offset 1.
        if ((pad == 1 && (group & 0xff) != 0) || (pad == 2 && (group & 0xffff) != 0))
            return fail("Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[i + 3 - static_cast<std::size_t>(pad)])) +
                        ", offset " + std::to_string(i + 3 - static_cast<std::size_t>(pad)) + ".");
    }
    return out;
}

std::string base64_encode(const std::uint8_t* bytes, std::size_t count) {
    std::string out;
    out.reserve((count + 2) / 3 * 4);
    for (std::size_t i = 0; i < count; i += 3) {
        // Bytes past the end count as zero, which leaves the unused bits zero as the decoder
        // demands.
        const std::uint32_t b0 = bytes[i], b1 = i + 1 < count ? bytes[i + 1] : 0, b2 = i + 2 < count ? bytes[i + 2] : 0;
        const std::uint32_t g = (b0 << 16) | (b1 << 8) | b2;
        out += alphabet[(g >> 18) & 63];
        out += alphabet[(g >> 12) & 63];
        out += i + 1 < count ? alphabet[(g >> 6) & 63] : '=';
        out += i + 2 < count ? alphabet[g & 63] : '=';
    }
    return out;
}

}  // namespace orvex::core
