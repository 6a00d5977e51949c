// 128-bit identifiers. Text form: upper-case hexadecimal, 8-4-4-4-12.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ondrel {

struct UUID {
  std::array<std::uint8_t, 16> bytes{};

  // A random (version 4) UUID from getrandom(2). Thread-safe.
  static UUID random();
  // Accepts either letter case; none for anything but the 36-character 8-4-4-4-12 form.
  static std::optional<UUID> parse(std::string_view text) noexcept;
  std::string uuidString() const;

  friend auto operator<=>(const UUID&, const UUID&) = default;
  friend bool operator==(const UUID&, const UUID&) = default;
};

// Fills the buffer from the system's random source (getrandom); throws std::system_error on failure.
void randomBytes(void* buffer, std::size_t count);

}  // namespace ondrel

template <>
struct std::hash<ondrel::UUID> {
  std::size_t operator()(const ondrel::UUID& u) const noexcept {
    std::uint64_t a = 0, b = 0;
    for (int i = 0; i < 8; ++i) a = (a << 8) | u.bytes[i];
    for (int i = 8; i < 16; ++i) b = (b << 8) | u.bytes[i];
    return std::hash<std::uint64_t>{}(a ^ (b * 0x9E3779B97F4A7C15ull));
  }
};
