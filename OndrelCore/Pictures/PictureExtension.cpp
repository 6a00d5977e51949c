/*
 * Lets PictureReader find the format and maps the name Qt reports, lower-cased, to a fixed set of
 * extensions.
 */
#include "OndrelCore/Pictures/PictureExtension.h"

#include "OndrelCore/Pictures/PictureReader.h"

namespace ondrel {

std::optional<std::string> pictureExtension(std::string_view bytes) {
  if (bytes.empty()) return std::nullopt;
  PictureReader picture(bytes, /*autoTransform=*/false);
  // Passing here means only that the bytes could be opened; an unknown format shows as an empty
  // name below.
  if (!picture.ok()) return std::nullopt;
  const std::string format = picture.reader().format().toLower().toStdString();
  if (format.empty()) return std::nullopt;
  if (format == "jpeg" || format == "jpg") return "jpg";
  if (format == "tif" || format == "tiff") return "tiff";
  for (const char* known : {"png", "gif", "bmp", "webp"})
    if (format == known) return format;
  return "img";
}

}  // namespace ondrel
