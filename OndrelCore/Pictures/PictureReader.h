// Picture bytes opened for QImageReader: the format is decided by content and every decode runs
// under Qt's allocation limit (process-wide, set before the first decode). Callers check the size
// the header declares (declaredSize()) before decoding a single pixel, then decode with read(),
// which refuses pictures whose data ends before their last pixel. Not thread-safe; one per
// decode. The bytes must outlive the reader.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QSize>

#include <string_view>

class QImage;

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
  // The reader, for settings such as a scaled size; decode through read().
  QImageReader& reader() { return reader_; }

  // The pixel size the header declares, an invalid size when it declares none. A BMP stored
  // top-down (a negative height in its header) has its true, positive height.
  QSize declaredSize();

  // Decodes the first picture into `image`. False (and a null image) when decoding fails or when
  // the data is cut short: a BMP whose pixel data or run-length codes end before its last row, a
  // JPEG whose data ends before its end marker. Qt's decoders accept such data and leave the
  // missing rows unwritten or grey.
  bool read(QImage& image);

  // Whether the bytes, when they are a BMP or a JPEG, hold their picture whole (other formats
  // report truncation through their decoders and are not looked at here). Pure; never throws.
  static bool holdsWholePicture(std::string_view bytes) noexcept;

 private:
  std::string_view bytes_;
  QByteArray data_;
  QBuffer buffer_;
  QImageReader reader_;
  bool ok_ = false;
};

}  // namespace ondrel
