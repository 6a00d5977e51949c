// Picture bytes for QImageReader, with the checks Qt's decoders leave out: a BMP's rows counted
// against its data (Qt stops at the end of the data and reports success, leaving the rest of the
// image unwritten) and a JPEG walked to its end marker (libjpeg pads a cut stream with grey).
#include "OndrelCore/Pictures/PictureReader.h"

#include <QImage>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

namespace ondrel {
namespace {

std::uint32_t le16(std::string_view b, std::size_t at) noexcept {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8;
}
std::uint32_t le32(std::string_view b, std::size_t at) noexcept {
  return le16(b, at) | le16(b, at + 2) << 16;
}

struct BMPHeader {
  std::uint32_t pixelOffset;
  std::int64_t width;
  std::int64_t height;  // negative for a picture stored top-down
  std::uint32_t bitsPerPixel;
  std::uint32_t compression;
};

constexpr std::uint32_t kBIRGB = 0, kBIRLE8 = 1, kBIRLE4 = 2, kBIBitfields = 3, kBIAlphaBitfields = 6;

bool isBMP(std::string_view b) noexcept { return b.size() >= 2 && b[0] == 'B' && b[1] == 'M'; }
bool isJPEG(std::string_view b) noexcept {
  return b.size() >= 2 && static_cast<unsigned char>(b[0]) == 0xFF && static_cast<unsigned char>(b[1]) == 0xD8;
}

bool isPNG(std::string_view b) noexcept { return b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8); }

// The header of a BMP file, none when it is too short to hold one.
std::optional<BMPHeader> bmpHeader(std::string_view b) noexcept {
  if (!isBMP(b) || b.size() < 18) return std::nullopt;
  const std::uint32_t infoSize = le32(b, 14);
  BMPHeader header{};
  header.pixelOffset = le32(b, 10);
  if (infoSize == 12) {  // the old core header: 16-bit sides, no compression
    if (b.size() < 26) return std::nullopt;
    header.width = le16(b, 18);
    header.height = le16(b, 20);
    header.bitsPerPixel = le16(b, 24);
    header.compression = kBIRGB;
    return header;
  }
  if (b.size() < 34) return std::nullopt;
  header.width = static_cast<std::int32_t>(le32(b, 18));
  header.height = static_cast<std::int32_t>(le32(b, 22));
  header.bitsPerPixel = le16(b, 28);
  header.compression = le32(b, 30);
  return header;
}

// Walks run-length codes (8 or 4 bits a pixel) from `at`: true when they reach the end-of-picture
// code or fill every row before the data ends.
bool runLengthCodesEnd(std::string_view b, std::size_t at, std::int64_t height, bool fourBits) noexcept {
  std::int64_t row = 0;
  while (row < height) {
    if (at + 2 > b.size()) return false;
    const auto count = static_cast<unsigned char>(b[at]);
    const auto value = static_cast<unsigned char>(b[at + 1]);
    at += 2;
    if (count != 0) continue;  // a run of `count` pixels
    if (value == 0) {
      ++row;  // end of line
    } else if (value == 1) {
      return true;  // end of picture
    } else if (value == 2) {
      if (at + 2 > b.size()) return false;
      row += static_cast<unsigned char>(b[at + 1]);  // the move's vertical part
      at += 2;
    } else {
      // `value` literal pixels, padded to a whole 16-bit word.
      const std::size_t bytes = fourBits ? (value + 1u) / 2 : value;
      at += (bytes + 1) & ~std::size_t{1};
    }
  }
  return true;
}

bool bmpIsWhole(std::string_view b) noexcept {
  const std::optional<BMPHeader> header = bmpHeader(b);
  if (!header) return false;
  const std::int64_t rows = std::llabs(header->height);
  if (header->pixelOffset > b.size()) return false;
  switch (header->compression) {
    case kBIRGB:
    case kBIBitfields:
    case kBIAlphaBitfields: {
      if (header->width <= 0 || header->bitsPerPixel == 0 || header->bitsPerPixel > 64) return false;
      const std::int64_t rowBytes = (header->width * header->bitsPerPixel + 31) / 32 * 4;
      return rowBytes * rows <= static_cast<std::int64_t>(b.size() - header->pixelOffset);
    }
    case kBIRLE8:
    case kBIRLE4:
      return runLengthCodesEnd(b, header->pixelOffset, rows, header->compression == kBIRLE4);
    default:
      return true;  // a kind the decoder refuses by itself
  }
}

// Walks the JPEG's segments and entropy-coded data: true when an end marker comes before the
// data ends.
bool jpegIsWhole(std::string_view b) noexcept {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(b[i]); };
  std::size_t at = 2;  // after the start marker
  while (at + 1 < b.size()) {
    if (byte(at) != 0xFF) {
      // Entropy-coded data between markers.
      const void* next = std::memchr(b.data() + at, 0xFF, b.size() - at);
      if (next == nullptr) return false;
      at = static_cast<std::size_t>(static_cast<const char*>(next) - b.data());
      continue;
    }
    const unsigned char marker = byte(at + 1);
    if (marker == 0xD9) return true;  // end of picture
    // Padding, stuffed zero bytes and restart markers carry no length.
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    if (marker == 0x00 || (marker >= 0xD0 && marker <= 0xD8) || marker == 0x01) {
      at += 2;
      continue;
    }
    if (at + 4 > b.size()) return false;
    const std::size_t length = static_cast<std::size_t>(byte(at + 2)) << 8 | byte(at + 3);
    if (length < 2) return false;
    at += 2 + length;  // a segment; the scan's coded data follows a start-of-scan segment
  }
  return false;
}

}  // namespace

PictureReader::PictureReader(std::string_view bytes, bool autoTransform)
    : bytes_(bytes), data_(QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()))) {
  // The limit is process-wide in Qt; it is set once, before the first decode.
  static std::once_flag limitSet;
  std::call_once(limitSet, [] { QImageReader::setAllocationLimit(allocationLimitMiB); });
  buffer_.setData(data_);
  ok_ = !bytes.empty() && buffer_.open(QIODevice::ReadOnly);
  if (!ok_) return;
  reader_.setDevice(&buffer_);
  // A BMP, PNG or JPEG goes straight to the decoder of its kind: asked to tell the format from
  // the content, or even to check a named format against the others, Qt first loads every
  // image-format plugin, which costs the first decode of a start (the skin's) several libraries.
  if (const char* format = isBMP(bytes) ? "bmp" : isPNG(bytes) ? "png" : isJPEG(bytes) ? "jpeg" : nullptr) {
    reader_.setFormat(format);
    reader_.setAutoDetectImageFormat(false);
  } else {
    reader_.setDecideFormatFromContent(true);
  }
  reader_.setAutoTransform(autoTransform);
}

QSize PictureReader::declaredSize() {
  if (!ok_) return {};
  if (const std::optional<BMPHeader> header = bmpHeader(bytes_)) {
    // Qt reports a top-down BMP's height as negative; its true height is the magnitude.
    constexpr std::int64_t kMaxSide = 1 << 30;
    const std::int64_t rows = std::llabs(header->height);
    if (header->width < 0 || header->width > kMaxSide || rows > kMaxSide) return {};
    // Only a header that Qt reads too counts.
    if (reader_.size().width() <= 0) return {};
    return QSize(static_cast<int>(header->width), static_cast<int>(rows));
  }
  return reader_.size();
}

bool PictureReader::read(QImage& image) {
  image = QImage();
  if (!ok_ || !holdsWholePicture(bytes_)) return false;
  if (!reader_.read(&image) || image.isNull()) {
    image = QImage();
    return false;
  }
  return true;
}

bool PictureReader::holdsWholePicture(std::string_view bytes) noexcept {
  if (isBMP(bytes)) return bmpIsWhole(bytes);
  if (isJPEG(bytes)) return jpegIsWhole(bytes);
  return true;
}

}  // namespace ondrel
