// Fuzz target for the skin loader from archive bytes: the bytes are written to a file and loaded
// through the archive limits, the picture decoding and the text files. Any input either loads or
// fails with SkinError; a loaded skin hands out every sheet's image.
#include <unistd.h>

#include <QImage>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "OndrelCore/Skin/Skin.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = "/tmp/ondrel-fuzz-skin-" + std::to_string(::getpid()) + ".wsz";
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return 0;
  std::fwrite(data, 1, size, file);
  std::fclose(file);
  try {
    const ondrel::Skin skin = ondrel::Skin::load(ondrel::URL::fileURL(path));
    for (ondrel::SkinSheet sheet : ondrel::allSkinSheets) {
      const QImage image = skin.image(ondrel::Sprite{sheet, 0, 0, 4096, 4096});
      if (skin.provides(sheet) == image.isNull()) __builtin_trap();
    }
    if (skin.visColors().size() != 24) __builtin_trap();
  } catch (const ondrel::SkinError&) {
  }
  return 0;
}
