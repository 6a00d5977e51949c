// Picture bytes opened for QImageReader: the format is decided by content and every decode runs
// under Qt's allocation limit (process-wide, set before the first decode). Callers check the size
// the header declares (reader().size()) before decoding a single pixel. Not thread-safe; one per
// decode. The bytes must outlive the reader.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <string_view>

namespace ondrel {

class PictureReader {
 public:
  // The allocation limit of every picture decode, in MiB.
  static constexpr int allocationLimitMiB = 256;

  PictureReader(std::string_view bytes, bool autoTransform);
  PictureReader(const PictureReader&) = delete;
  PictureReader& operator=(const PictureReader&) = delete;

  // False when the bytes could not be opened for reading.
  bool ok() const { return ok_; }
  QImageReader& reader() { return reader_; }

 private:
  QByteArray data_;
  QBuffer buffer_;
  QImageReader reader_;
  bool ok_ = false;
};

}  // namespace ondrel
