// Decoding of cover pictures with QImageReader. Outside pictures are checked before decoding: their
// byte count and the size their header declares; the decode itself runs under Qt's allocation limit.
#include "OndrelCore/Tracks/CoverArt.h"

#include "OndrelCore/Pictures/PictureReader.h"

#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <cmath>

namespace ondrel {

QImage CoverArt::image(std::string_view bytes, int maxPixels) {
  if (bytes.empty() || bytes.size() > maxEncodedBytes || maxPixels <= 0) return {};
  PictureReader picture(bytes, /*autoTransform=*/true);
  if (!picture.ok()) return {};
  QImageReader& reader = picture.reader();

  // The size as the header declares it, before any pixel is decoded.
  const QSize declared = picture.declaredSize();
  if (!declared.isValid() || declared.isEmpty()) return {};
  if (declared.width() > maxDeclaredSide || declared.height() > maxDeclaredSide) return {};

  const int longer = std::max(declared.width(), declared.height());
  if (longer > maxPixels) {
    const double scale = static_cast<double>(maxPixels) / longer;
    auto side = [&](int pixels) { return std::max(1, static_cast<int>(std::lround(pixels * scale))); };
    // Orientation is applied after scaling; the bound is the same for both sides.
    reader.setScaledSize(QSize(side(declared.width()), side(declared.height())));
  }
  QImage image;
  if (!picture.read(image)) return {};
  // A picture that decodes larger than its header said (a GIF whose screen and frame disagree)
  // is not a cover.
  if (image.width() > maxPixels || image.height() > maxPixels) return {};
  return image;
}

}  // namespace ondrel
