// A 128-bit UUID as 16 bytes in order. The default is the nil UUID (all zero). A plain value: no
// locks, no allocation but its texts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace orvex::core {

class Uuid {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    Uuid() = default;
    explicit Uuid(const Bytes& bytes) noexcept : bytes_(bytes) {}

    // A random (version 4) UUID from 16 random bytes: the version nibble becomes 4 and the variant
    // bits 10, the other 122 bits are the given ones.
    static Uuid new_v4(Bytes random) noexcept;

    // The UUID of exactly 16 bytes; nothing for any other length.
    static std::optional<Uuid> from_slice(std::span<const std::uint8_t> bytes) noexcept;

    bool is_nil() const noexcept { return bytes_ == Bytes{}; }
    const Bytes& bytes() const noexcept { return bytes_; }

    // 32 lower-case hexadecimal digits, no hyphens.
    std::string to_simple() const;
    // 8-4-4-4-12 lower-case hexadecimal digits with hyphens (36 characters).
    std::string to_hyphenated() const;
    // The hyphenated form; a UUID's debug text is its hexadecimal form.
    std::string debug() const { return to_hyphenated(); }

    friend bool operator==(const Uuid&, const Uuid&) = default;

private:
    Bytes bytes_{};
};

}  // namespace orvex::core
