// The album-art component as a test sets it, and picture bytes to give it.
#pragma once

#include <QBuffer>
#include <QColor>
#include <QImage>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "OndrelApp/Sources/AlbumArtInterface.h"

namespace ondrel::testing {

class StubAlbumArt final : public AlbumArtInterface {
 public:
  std::optional<URL> url;
  std::optional<std::string> bytes;
  QImage picture;
  std::vector<std::function<void()>> observers;
  std::optional<URL> trackURL() const override { return url; }
  std::optional<std::string> data() const override { return bytes; }
  const QImage& image() const override { return picture; }
  void addObserver(std::function<void()> observer) override { observers.push_back(std::move(observer)); }
  // Publishes the bytes and their decoded picture, as the component does.
  void publish(std::optional<URL> track, std::optional<std::string> data) {
    url = std::move(track);
    bytes = std::move(data);
    picture = bytes ? QImage::fromData(reinterpret_cast<const uchar*>(bytes->data()), static_cast<int>(bytes->size()))
                    : QImage();
    for (auto& observer : observers) observer();
  }
};

// A PNG of one colour.
inline std::string pngBytes(QColor colour, int side = 32) {
  QImage image(side, side, QImage::Format_RGB32);
  image.fill(colour);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return png.toStdString();
}

}  // namespace ondrel::testing
