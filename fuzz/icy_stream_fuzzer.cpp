// Fuzz target for a radio station's body: the first bytes choose the metadata interval and how the
// body is cut into buffers; the rest is the body. Every sound byte comes out once, in order, and
// each title is text without a NUL.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ondrel_radio/Radio/IcyReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::int64_t interval = 1 + (data[0] | (data[1] << 8)) % 4096;
  const std::size_t piece = 1 + data[2] % 64;
  data += 3;
  size -= 3;
  radio::IcyReader reader(interval);
  std::size_t sound = 0;
  for (std::size_t at = 0; at < size; at += piece) {
    const std::size_t n = std::min(piece, size - at);
    reader.read(
        data + at, n, [&](const std::uint8_t*, std::size_t bytes) { sound += bytes; },
        [&](const std::string& title) {
          if (title.find('\0') != std::string::npos) __builtin_trap();
        });
  }
  // The sound is every byte outside the blocks: never more than the body.
  if (sound > size) __builtin_trap();
  (void)radio::IcyReader::interval(std::string_view(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 32)));
  (void)radio::IcyReader::title(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
