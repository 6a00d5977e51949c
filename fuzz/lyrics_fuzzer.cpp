// Fuzz target for LRC lyrics, decoded as the side-car reader decodes them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "OndrelCore/Lyrics/Lyrics.h"
#include "Platform/Foundation/Text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = ondrel::decodeUserText(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!text) return 0;
  (void)ondrel::Lyrics::parse(*text);
  return 0;
}
