/*
 * Builds UUIDs from 16 given bytes and writes them as hexadecimal text, the hyphenated form being
 * made from the plain one.
 */
#include "orvex/core/src/id/Uuid.h"

#include <algorithm>

namespace orvex::core {
namespace {

constexpr char hex_digits[] = "0123456789abcdef";

}  // namespace

Uuid Uuid::new_v4(Bytes random) noexcept {
    random[6] = static_cast<std::uint8_t>((random[6] & 0x0f) | 0x40);
    // Keeps the low six bits: 0xff becomes 0xbf, so the fourth group starts with 8, 9, a or b.
    random[8] = static_cast<std::uint8_t>((random[8] & 0x3f) | 0x80);
    return Uuid(random);
}

std::optional<Uuid> Uuid::from_slice(std::span<const std::uint8_t> bytes) noexcept {
    if (bytes.size() != 16) return std::nullopt;
    Bytes b;
    std::copy(bytes.begin(), bytes.end(), b.begin());
    return Uuid(b);
}

std::string Uuid::to_simple() const {
    std::string text;
    text.reserve(32);
    for (std::uint8_t b : bytes_) {
        text += hex_digits[b >> 4];
        text += hex_digits[b & 0xf];
    }
    return text;
}

std::string Uuid::to_hyphenated() const {
    // Hyphens go in from the right, so an insertion does not shift the positions still to come.
    std::string text = to_simple();
    // Groups of 8, 4, 4, 4 and 12 digits.
    for (std::size_t at : {20u, 16u, 12u, 8u}) text.insert(at, 1, '-');
    return text;
}

}  // namespace orvex::core
