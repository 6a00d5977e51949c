#include "OndrelCore/Skin/SkinPictures.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "OndrelCore/Tracks/CoverArt.h"

namespace ondrel::skinpictures {

QImage decode(std::string_view bytes, int minWidth, int minHeight, int maxSide) {
  if (bytes.empty()) return {};
  // Qt's limit is process-wide; pictures of every kind share the value the cover decoder uses.
  static std::once_flag limitSet;
  std::call_once(limitSet, [] { QImageReader::setAllocationLimit(CoverArt::decodeAllocationLimitMiB); });

  const QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
  QBuffer buffer;
  buffer.setData(data);
  if (!buffer.open(QIODevice::ReadOnly)) return {};
  QImageReader reader(&buffer);
  reader.setDecideFormatFromContent(true);
  reader.setAutoTransform(false);

  // The header's size, checked before a single pixel is decoded.
  const QSize declared = reader.size();
  if (!declared.isValid() || declared.width() < 1 || declared.height() < 1 ||
      declared.width() > maxSide || declared.height() > maxSide) {
    return {};
  }
  QImage decoded;
  if (!reader.read(&decoded) || decoded.isNull()) return {};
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
