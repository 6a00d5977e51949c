/*
 * Paints bevelled controls, bitmap text, segment digits and character art onto one RGB32 image.
 * The shapes are built from fill(), and fill(), text and art all end in pixel(), which drops
 * whatever falls outside the image. Nothing blends: later drawing replaces earlier drawing, so a
 * face must be painted before its edges and a background before its text. Glyph shapes come from
 * the tables in glyphs, colours from the palette or the caller.
 */
#include "Canvas.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "Glyphs.h"

namespace {

// The UTF-8 characters of a text (the face covers single code points only).
template <typename F>
void eachCharacter(std::string_view utf8, F f) {
  // The lead byte gives the length. A sequence cut off at the end is passed on shortened, since
  // substr() stops at the end of the text.
  std::size_t i = 0;
  while (i < utf8.size()) {
    auto lead = static_cast<unsigned char>(utf8[i]);
    std::size_t n = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    f(std::string(utf8.substr(i, n)));
    i += n;
  }
}

}  // namespace

Canvas::Canvas(int width, int height, const QColor& background)
    : image_(width, height, QImage::Format_RGB32) {
  image_.fill(background);
}

void Canvas::pixel(int x, int y, const QColor& c) {
  if (x >= 0 && y >= 0 && x < image_.width() && y < image_.height()) image_.setPixel(x, y, c.rgb());
}

void Canvas::fill(const QRect& r, const QColor& c) {
  // QRect's bottom() and right() are inclusive, hence <=. An empty rectangle paints nothing.
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) pixel(x, y, c);
}

void Canvas::gradient(const QRect& r, const QColor& top, const QColor& bottom) {
  // Dividing by height - 1 makes the last row exactly `bottom`; the minimum of 1 avoids dividing
  // by zero for a single row, which gets `top`. From 200 to 100 over five rows, the second row is
  // 200 + (-100) * 1 / 4 = 175.
  const int rows = std::max(1, r.height() - 1);
  for (int i = 0; i < r.height(); ++i) {
    auto mix = [&](int a, int b) { return a + (b - a) * i / rows; };
    QColor c(mix(top.red(), bottom.red()), mix(top.green(), bottom.green()),
             mix(top.blue(), bottom.blue()));
    fill(QRect(r.left(), r.top() + i, r.width(), 1), c);
  }
}

void Canvas::bevel(const QRect& r, bool raised) {
  const QColor& high = raised ? palette::edgeLight : palette::edgeDark;
  const QColor& low = raised ? palette::edgeDark : palette::edgeLight;
  fill(QRect(r.left(), r.top(), r.width(), 1), high);
  fill(QRect(r.left(), r.top(), 1, r.height()), high);
  // Drawn after the high edges, so the top right and bottom left corners take the low colour.
  fill(QRect(r.left(), r.bottom(), r.width(), 1), low);
  fill(QRect(r.right(), r.top(), 1, r.height()), low);
}

void Canvas::button(const QRect& r, bool pressed) {
  if (pressed) {
    fill(r, palette::facePressed);
  } else {
    gradient(r, palette::faceHigh, palette::face);
  }
  // Must follow the face, which covers the whole rectangle including the border.
  bevel(r, !pressed);
}

void Canvas::well(const QRect& r) {
  fill(r, palette::display);
  fill(QRect(r.left(), r.top(), r.width(), 1), palette::edgeDark);
  fill(QRect(r.left(), r.top(), 1, r.height()), palette::edgeDark);
  fill(QRect(r.left(), r.bottom(), r.width(), 1), palette::faceHigh);
  fill(QRect(r.right(), r.top(), 1, r.height()), palette::faceHigh);
}

void Canvas::grip(const QRect& r, const QColor& light, const QColor& dark) {
  // Rows repeat every 3 pixels and columns every 2. The y + 1 test leaves room for the dark pixel
  // below each light one.
  for (int y = r.top(); y + 1 <= r.bottom(); y += 3) {
    for (int x = r.left(); x <= r.right(); x += 2) {
      pixel(x, y, light);
      pixel(x + 1, y + 1, dark);
    }
  }
}

int Canvas::text(int x, int y, std::string_view utf8, const QColor& ink) {
  const auto& face = glyphs::small();
  int start = x;
  eachCharacter(utf8, [&](const std::string& c) {
    auto it = face.find(c);
    // Characters the face lacks are drawn as a space, so the face must contain " ".
    if (it == face.end()) it = face.find(" ");
    for (int row = 0; row < 5; ++row)
      for (int col = 0; col < 4; ++col)
        if (it->second[static_cast<std::size_t>(row)][col] == '#') pixel(x + col, y + row, ink);
    // Four columns plus a gap of one. The returned advance includes the last gap: three characters
    // give 15, while textWidth() gives 14.
    x += 5;
  });
  return x - start;
}

int Canvas::textWidth(std::string_view utf8) {
  int n = 0;
  eachCharacter(utf8, [&](const std::string&) { ++n; });
  return n == 0 ? 0 : 5 * n - 1;
}

void Canvas::centredText(const QRect& r, std::string_view utf8, const QColor& ink) {
  // Three characters in a 30 by 11 rectangle start 8 right and 3 down. Text wider than the
  // rectangle is not clipped to it.
  text(r.left() + (r.width() - textWidth(utf8)) / 2, r.top() + (r.height() - 5) / 2, utf8, ink);
}

// The rightmost inked column plus one, or 0 for a blank glyph. Unlike text(), at() has no
// fallback, so the letter must be in the face.
int Canvas::tallWidth(char letter) {
  const auto& g = glyphs::small().at(std::string(1, letter));
  int width = 0;
  for (const char* row : g)
    for (int col = 0; col < 4; ++col)
      if (row[col] == '#') width = std::max(width, col + 1);
  return width;
}

int Canvas::tallGlyph(int x, int y, char letter, const QColor& ink) {
  const auto& g = glyphs::small().at(std::string(1, letter));
  // Stretches the small glyph to seven rows: tallRows names the source row for each output row.
  for (int row = 0; row < 7; ++row)
    for (int col = 0; col < 4; ++col)
      if (g[static_cast<std::size_t>(glyphs::tallRows[static_cast<std::size_t>(row)])][col] == '#')
        pixel(x + col, y + row, ink);
  return tallWidth(letter);
}

void Canvas::digit(int x, int y, int value, const QColor& lit, const QColor& unlit) {
  // A value of -1 lights only the middle bar, and lower values light nothing. Values from 0 up
  // index the segment table and must lie within it.
  std::string on = value >= 0 ? glyphs::segments[static_cast<std::size_t>(value)] : value == -1 ? "g" : "";
  auto segment = [&](char name, const QRect& r) {
    // Unlit segments are painted too, so a new digit fully replaces an old one at the same place.
    fill(r.translated(x, y), on.find(name) != std::string::npos ? lit : unlit);
  };
  segment('a', QRect(2, 1, 5, 1));
  segment('f', QRect(1, 2, 2, 4));
  segment('b', QRect(6, 2, 2, 4));
  segment('g', QRect(2, 6, 5, 1));
  segment('e', QRect(1, 7, 2, 4));
  segment('c', QRect(6, 7, 2, 4));
  segment('d', QRect(2, 11, 5, 1));
}

void Canvas::art(int x, int y, std::initializer_list<const char*> rows, const QColor& ink) {
  int row = 0;
  for (const char* r : rows) {
    // Each row ends at its own terminator, so rows may differ in length. Characters other than '#'
    // leave the picture as it is.
    for (int col = 0; r[col] != '\0'; ++col)
      if (r[col] == '#') pixel(x + col, y + row, ink);
    ++row;
  }
}
