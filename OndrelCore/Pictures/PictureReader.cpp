#include "OndrelCore/Pictures/PictureReader.h"

#include <mutex>

namespace ondrel {

PictureReader::PictureReader(std::string_view bytes, bool autoTransform)
    : data_(QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()))) {
  // The limit is process-wide in Qt; it is set once, before the first decode.
  static std::once_flag limitSet;
  std::call_once(limitSet, [] { QImageReader::setAllocationLimit(allocationLimitMiB); });
  buffer_.setData(data_);
  ok_ = !bytes.empty() && buffer_.open(QIODevice::ReadOnly);
  if (!ok_) return;
  reader_.setDevice(&buffer_);
  reader_.setDecideFormatFromContent(true);
  reader_.setAutoTransform(autoTransform);
}

}  // namespace ondrel
