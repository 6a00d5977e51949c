// Where the skin tests find their archives: made at build time in the build tree.
#pragma once

#include <QImage>

#include <string>

#include "OndrelTestPaths.h"
#include "Platform/Foundation/URL.h"

namespace ondrel::skintest {

inline URL testSkin(const std::string& name) {
  return URL::fileURL(std::string(ONDREL_BINARY_DIR) + "/test-skins/" + name);
}

inline URL defaultSkinURL() {
  return URL::fileURL(std::string(ONDREL_BINARY_DIR) + "/share/ondrel/Skins/Devezivu.wsz");
}

// The colour of one pixel as 0xAARRGGBB (premultiplied as stored).
inline unsigned pixelAt(const QImage& image, int x, int y) {
  return image.convertToFormat(QImage::Format_ARGB32_Premultiplied).pixel(x, y);
}

inline unsigned opaque(int r, int g, int b) {
  return 0xFF000000u | static_cast<unsigned>(r) << 16 | static_cast<unsigned>(g) << 8 |
         static_cast<unsigned>(b);
}

}  // namespace ondrel::skintest
