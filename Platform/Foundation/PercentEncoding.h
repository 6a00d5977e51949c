// Percent-encoding of bytes for locations and identifiers: one rule, with the set of bytes that
// stay as they are chosen by the caller.
#pragma once

#include <string>
#include <string_view>

namespace ondrel {

// The marks that stay with letters and digits in the unreserved set (A-Z a-z 0-9 - . _ ~).
inline constexpr std::string_view kUnreservedMarks = "-._~";

// Encodes every byte but the ASCII letters and digits and the bytes of `kept` as "%XX" (upper
// case). Never throws beyond allocation.
inline std::string percentEncode(std::string_view bytes, std::string_view kept) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    const bool alphanumeric = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (alphanumeric || (c != 0 && kept.find(static_cast<char>(c)) != std::string_view::npos)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 0xF];
    }
  }
  return out;
}

}  // namespace ondrel
