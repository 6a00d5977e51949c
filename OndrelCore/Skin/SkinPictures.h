// Decoding of one skin sheet (internal to the skin loader and its benchmark).
#pragma once

#include <string_view>

class QImage;

namespace ondrel::skinpictures {

// Decodes the first picture in the bytes (BMP or PNG, or any format Qt recognises by content):
// none (a null image) when it is not a picture, when its header declares a side outside
// 1...maxSide, or when decoding fails. The result is premultiplied 8-bit ARGB, padded with
// transparent pixels to at least minWidth x minHeight. Any thread; runs under Qt's allocation
// limit, set once for the process.
QImage decode(std::string_view bytes, int minWidth, int minHeight, int maxSide);

}  // namespace ondrel::skinpictures
