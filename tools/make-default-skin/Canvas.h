// Pixel drawing on one sheet of the default skin: fills, gradients, bevels and the skin's own
// pixel fonts. Every coordinate is a sheet pixel.
#pragma once

#include <QColor>
#include <QImage>
#include <QRect>

#include <string_view>

namespace palette {
inline const QColor window{0x24, 0x27, 0x2d};
inline const QColor windowLow{0x1c, 0x1e, 0x23};
inline const QColor face{0x30, 0x35, 0x3c};
inline const QColor faceHigh{0x3d, 0x43, 0x4c};
inline const QColor facePressed{0x1f, 0x23, 0x28};
inline const QColor edgeLight{0x55, 0x5d, 0x69};
inline const QColor edgeDark{0x10, 0x12, 0x15};
inline const QColor display{0x0e, 0x10, 0x13};
inline const QColor ghost{0x1d, 0x22, 0x28};
inline const QColor ink{0xdf, 0xe5, 0xec};
inline const QColor inkDim{0x80, 0x89, 0x95};
inline const QColor accent{0x6c, 0xc4, 0xd9};
inline const QColor accentDim{0x2d, 0x5a, 0x66};
inline const QColor separator{0xff, 0x00, 0xff};
}  // namespace palette

class Canvas {
 public:
  Canvas(int width, int height, const QColor& background);

  QImage& image() { return image_; }

  void pixel(int x, int y, const QColor& c);
  void fill(const QRect& r, const QColor& c);
  // Top colour to bottom colour, row by row.
  void gradient(const QRect& r, const QColor& top, const QColor& bottom);
  // A one-pixel edge: light above and left, dark below and right (swapped when sunken).
  void bevel(const QRect& r, bool raised);
  // A filled button face with its bevel.
  void button(const QRect& r, bool pressed);
  // A dark display well with a sunken edge.
  void well(const QRect& r);
  // Horizontal grip lines (dotted) within the rectangle.
  void grip(const QRect& r, const QColor& light, const QColor& dark);

  // Text in the 4 x 5 face (5 pixels a character); the width it takes.
  int text(int x, int y, std::string_view utf8, const QColor& ink);
  static int textWidth(std::string_view utf8);
  // Text centred in the rectangle (vertically on its 5 rows).
  void centredText(const QRect& r, std::string_view utf8, const QColor& ink);
  // One glyph stretched to 7 rows; gives its width without spacing.
  int tallGlyph(int x, int y, char letter, const QColor& ink);
  static int tallWidth(char letter);
  // A seven-segment digit in a 9 x 13 cell; -1 draws the minus, -2 only the unlit segments.
  void digit(int x, int y, int value, const QColor& lit, const QColor& unlit);
  // Pixel art from rows of '#' (ink) and '.' (untouched).
  void art(int x, int y, std::initializer_list<const char*> rows, const QColor& ink);

 private:
  QImage image_;
};
