// Fuzz target for picture bytes, as skin sheets and as covers.
#include <QImage>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "OndrelCore/Skin/SkinPictures.h"
#include "OndrelCore/Tracks/CoverArt.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // Memory safety only for now: a GIF whose logical screen is wider than the sheet limit and zero
  // high still decodes to a picture outside the size rules, which the size checks must learn first.
  (void)ondrel::skinpictures::decode(bytes, 20, 10, 2048);
  (void)ondrel::CoverArt::image(bytes, 64);
  return 0;
}
