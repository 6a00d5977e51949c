// Fuzz target for picture bytes, as skin sheets and as covers: every decode either fails or gives
// a picture within the limits.
#include <QImage>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "OndrelCore/Skin/SkinPictures.h"
#include "OndrelCore/Tracks/CoverArt.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const QImage sheet = ondrel::skinpictures::decode(bytes, 20, 10, 2048);
  if (!sheet.isNull() && (sheet.width() < 20 || sheet.height() < 10 || sheet.width() > 2048 || sheet.height() > 2048))
    __builtin_trap();
  const QImage cover = ondrel::CoverArt::image(bytes, 64);
  if (!cover.isNull() && (cover.width() > 64 || cover.height() > 64)) __builtin_trap();
  return 0;
}
