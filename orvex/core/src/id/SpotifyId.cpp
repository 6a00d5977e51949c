/*
 * Converts catalogue ids between their number, text and byte forms. SpotifyId holds one 128-bit
 * number, read and written most significant digit or byte first, so each from/to pair is its own
 * inverse; malformed input throws InvalidId. FileId keeps plain bytes and takes input of the wrong
 * length without an error.
 */
#include "orvex/core/src/id/SpotifyId.h"

namespace orvex::core {
namespace {

// The order must match the offsets in from_base62(): 'a' counts 10 and 'A' counts 36.
constexpr std::string_view base62_alphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

[[noreturn]] void throw_invalid_id() {
    throw Error(SpotifyIdError(SpotifyIdError::Case::InvalidId));
}

}  // namespace

std::string SpotifyIdError::display() const {
    return case_ == Case::InvalidId ? "ID cannot be parsed" : "not a valid Spotify ID";
}

std::string SpotifyIdError::debug() const {
    return case_ == Case::InvalidId ? "InvalidId" : "InvalidFormat";
}

SpotifyId SpotifyId::from_base62(std::string_view text) {
    if (text.size() != 22) throw_invalid_id();
    Value value = 0;
    for (char c : text) {
        unsigned digit;
        if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'z') digit = static_cast<unsigned>(c - 'a') + 10;
        else if (c >= 'A' && c <= 'Z') digit = static_cast<unsigned>(c - 'A') + 36;
        else throw_invalid_id();
        Value next;
        // Both steps are checked because 22 digits can express nearly 131 bits, more than Value
        // holds.
        if (__builtin_mul_overflow(value, Value{62}, &next)) throw_invalid_id();
        if (__builtin_add_overflow(next, Value{digit}, &value)) throw_invalid_id();
    }
    return SpotifyId(value);
}

SpotifyId SpotifyId::from_raw(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != 16) throw_invalid_id();
    Value value = 0;
    for (std::uint8_t b : bytes) value = (value << 8) | b;
    return SpotifyId(value);
}

std::string SpotifyId::to_base62() const {
    // Prefilled with zeros, so the loop may stop once nothing is left and the width stays 22: the
    // value 62 gives twenty zeros and then "10".
    std::string text(22, '0');
    Value rest = id_;
    for (int i = 21; i >= 0 && rest != 0; --i) {
        text[static_cast<std::size_t>(i)] = base62_alphabet[static_cast<std::size_t>(rest % 62)];
        rest /= 62;
    }
    return text;
}

std::array<std::uint8_t, 16> SpotifyId::to_raw() const {
    std::array<std::uint8_t, 16> raw{};
    Value rest = id_;
    // Fills from the last byte backwards, as the lowest byte comes off first.
    for (int i = 15; i >= 0; --i) {
        raw[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(rest & 0xff);
        rest >>= 8;
    }
    return raw;
}

FileId FileId::from_raw(std::span<const std::uint8_t> bytes) noexcept {
    FileId id;
    // A shorter slice fills the front and leaves zeros behind it; a longer one is dropped whole,
    // not cut.
    if (bytes.size() <= id.bytes_.size())
        std::copy(bytes.begin(), bytes.end(), id.bytes_.begin());
    return id;
}

std::string FileId::to_base16() const {
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(40);
    for (std::uint8_t b : bytes_) {
        text += hex[b >> 4];
        text += hex[b & 0xf];
    }
    return text;
}

std::string FileId::debug() const { return "FileId(" + debug_quote(to_base16()) + ")"; }

}  // namespace orvex::core
