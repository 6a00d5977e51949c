// The default skin's sheets, each painted at the size the sprite tables need.
#pragma once

#include <QImage>

#include <string>
#include <vector>

struct PaintedSheet {
  std::string name;  // file base name in the archive ("main", "nums_ex", ...)
  QImage image;
};

std::vector<PaintedSheet> paintSheets();
