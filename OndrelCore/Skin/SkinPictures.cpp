#include "OndrelCore/Skin/SkinPictures.h"

#include <QImage>

#include <algorithm>
#include <cstring>

#include "OndrelCore/Pictures/PictureReader.h"

namespace ondrel::skinpictures {

QImage decode(std::string_view bytes, int minWidth, int minHeight, int maxSide) {
  PictureReader picture(bytes, /*autoTransform=*/false);
  if (!picture.ok()) return {};
  // The header's size, checked before a single pixel is decoded.
  const QSize declared = picture.declaredSize();
  if (!declared.isValid() || declared.width() < 1 || declared.height() < 1 ||
      declared.width() > maxSide || declared.height() > maxSide) {
    return {};
  }
  QImage decoded;
  if (!picture.read(decoded)) return {};
  if (decoded.width() > maxSide || decoded.height() > maxSide) return {};
  // The pixel values are taken as sRGB as they stand: a gamma or profile that a PNG carries is
  // not applied, so that sheets keep their exact colours (the gen sheet's separator colour is
  // compared exactly) whatever tool wrote them.
  decoded = std::move(decoded).convertToFormat(QImage::Format_ARGB32_Premultiplied);
  if (decoded.isNull()) return {};
  if (decoded.width() >= minWidth && decoded.height() >= minHeight) return decoded;

  QImage padded(std::max(decoded.width(), minWidth), std::max(decoded.height(), minHeight),
                QImage::Format_ARGB32_Premultiplied);
  if (padded.isNull()) return {};
  padded.fill(Qt::transparent);
  const auto rowBytes = static_cast<std::size_t>(decoded.width()) * 4;
  for (int y = 0; y < decoded.height(); ++y) {
    std::memcpy(padded.scanLine(y), decoded.constScanLine(y), rowBytes);
  }
  return padded;
}

}  // namespace ondrel::skinpictures
