/*
 * Converts between bytes and base64 text by packing three bytes into a 24-bit number and splitting
 * it into four 6-bit values, or the reverse. Empty input gives an empty result in both directions,
 * not a failure.
 */
#include "Platform/Foundation/Base64.h"

namespace ondrel {

namespace {
constexpr char base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

std::string base64Encode(const std::uint8_t* bytes, std::size_t count) {
  std::string out;
  out.reserve((count + 2) / 3 * 4);
  for (std::size_t i = 0; i < count; i += 3) {
    // Missing bytes count as zero and their characters become "=": the bytes 4D 61 make 0x4D6100,
    // which is written as "TWE=".
    std::uint32_t n = std::uint32_t(bytes[i]) << 16;
    if (i + 1 < count) n |= std::uint32_t(bytes[i + 1]) << 8;
    if (i + 2 < count) n |= bytes[i + 2];
    out += base64Alphabet[(n >> 18) & 63];
    out += base64Alphabet[(n >> 12) & 63];
    out += i + 1 < count ? base64Alphabet[(n >> 6) & 63] : '=';
    out += i + 2 < count ? base64Alphabet[n & 63] : '=';
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int v[4];
    int padding = 0;
    for (int j = 0; j < 4; ++j) {
      char c = text[i + j];
      // Only the last two places of the last group may be padding; elsewhere "=" has no value and
      // the text is refused.
      if (c == '=' && last && j >= 2) {
        v[j] = 0;
        ++padding;
        continue;
      }
      if (padding > 0) return std::nullopt;  // data after padding
      v[j] = base64Value(c);
      if (v[j] < 0) return std::nullopt;
    }
    std::uint32_t n = std::uint32_t(v[0]) << 18 | std::uint32_t(v[1]) << 12 | std::uint32_t(v[2]) << 6 |
                      std::uint32_t(v[3]);
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    // One "=" leaves two bytes and two leave one: "TWE=" gives 4D 61.
    if (padding < 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
    if (padding < 1) out.push_back(static_cast<std::uint8_t>(n));
  }
  return out;
}

}  // namespace ondrel
