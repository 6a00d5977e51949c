// What Now Playing, the track cards and the tray read of the album-art component: the picture it
// holds for the current track (as found and decoded), the track that picture belongs to, and a
// notice after each new picture (OndrelApp/AlbumArt/AlbumArt.h).
//
// Threads: main thread only. Observers are called there after each publication; never removed.
#pragma once

#include <QImage>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/URL.h"

namespace ondrel {

class AlbumArtInterface {
 public:
  virtual ~AlbumArtInterface() = default;
  // The location of the track whose picture data() holds; none when it holds none.
  virtual std::optional<URL> trackURL() const = 0;
  // The picture's bytes as found (any picture format); none without a picture.
  virtual std::optional<std::string> data() const = 0;
  // The decoded picture; null without one or when data() does not decode.
  virtual const QImage& image() const = 0;
  virtual void addObserver(std::function<void()> observer) = 0;
};

}  // namespace ondrel
