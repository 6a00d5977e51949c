// The playlist, equalizer and general-window sheets of the default skin.
#include <QImage>

#include <cstdlib>
#include <string>

#include "Canvas.h"

using namespace palette;

namespace {

// These symbols and smallButton repeat the ones in Sheets.cpp. The unnamed namespaces keep the two
// sets from clashing, but a change of look has to be made in both files.
const std::initializer_list<const char*> kClose{"#...#", ".#.#.", "..#..", ".#.#.", "#...#"};
const std::initializer_list<const char*> kShade{".....", ".....", ".....", ".....", "#####"};
const std::initializer_list<const char*> kUnshade{"#####", "#...#", "#...#", "#...#", "#####"};

void smallButton(Canvas& c, int x, int y, bool pressed, std::initializer_list<const char*> symbol) {
  c.button(QRect(x, y, 9, 9), pressed);
  c.art(x + 2, y + 2, symbol, pressed ? accent : ink);
}

// The same two gradients as titleStrip in Sheets.cpp. genSheet also computes the ground behind its
// title letters from them, so the letters follow a change made here.
QColor barTop(bool active) { return active ? QColor(0x3b, 0x41, 0x49) : QColor(0x2b, 0x2f, 0x35); }
QColor barBottom(bool active) { return active ? QColor(0x2a, 0x2e, 0x34) : QColor(0x22, 0x25, 0x2a); }

// A piece of a 20-pixel frame top: gradient, edges and optional grips.
void topPiece(Canvas& c, const QRect& r, bool active, bool grips) {
  c.gradient(r, barTop(active), barBottom(active));
  c.fill(QRect(r.left(), r.top(), r.width(), 1), active ? edgeLight : faceHigh);
  if (grips) c.grip(QRect(r.left(), r.top() + 6, r.width(), 7), active ? edgeLight : faceHigh, edgeDark);
}

// A frame side: the window colour with an outer and an inner edge.
void sidePiece(Canvas& c, const QRect& r, bool left) {
  // Equal end colours make this a flat fill. The edges follow light from the upper left: a left
  // side is light outside and dark inside, a right side has its dark edge outside and a lighter
  // one inside.
  c.gradient(QRect(r.left(), r.top(), r.width(), r.height()), window, window);
  c.fill(QRect(left ? r.left() : r.right(), r.top(), 1, r.height()), left ? edgeLight : edgeDark);
  c.fill(QRect(left ? r.right() : r.left(), r.top(), 1, r.height()), left ? edgeDark : faceHigh);
}

}  // namespace

QImage pleditSheet() {
  Canvas c(280, 186, window);
  for (bool active : {true, false}) {
    const int y = active ? 0 : 21;
    // The pieces of this row are separated by one empty column (25, 126, 152), and the two rows by
    // one empty line, 20, so the x positions step by width + 1.
    topPiece(c, QRect(0, y, 25, 20), active, true);
    topPiece(c, QRect(26, y, 100, 20), active, false);
    c.centredText(QRect(26, y + 1, 100, 18), "PLAYLIST", active ? ink : inkDim);
    topPiece(c, QRect(127, y, 25, 20), active, true);
    topPiece(c, QRect(153, y, 25, 20), active, true);
    // This patch covers rows 2 to 12 of the piece and with them the grips just drawn in rows 6 to
    // 12, so the buttons sit on a plain ground. It has to stay between the two.
    c.fill(QRect(153, y + 2, 25, 11), barTop(active));
    smallButton(c, 153 + 4, y + 3, false, kShade);
    smallButton(c, 153 + 14, y + 3, false, kClose);
  }
  sidePiece(c, QRect(0, 42, 12, 29), true);
  sidePiece(c, QRect(31, 42, 20, 29), false);
  // The track is 8 pixels wide, the same as the two scroll handles painted further down.
  c.well(QRect(31 + 5, 42, 8, 29));  // the scroll track
  // The bottom bars: menu buttons at the left, the list button, running time and mini
  // transport at the right.
  for (const QRect& r : {QRect(179, 0, 25, 38), QRect(0, 72, 125, 38), QRect(126, 72, 150, 38)}) {
    c.gradient(r, QColor(0x2a, 0x2e, 0x34), QColor(0x1d, 0x20, 0x24));
    c.fill(QRect(r.left(), r.top(), r.width(), 1), edgeLight);
    c.fill(QRect(r.left(), r.bottom(), r.width(), 1), edgeDark);
  }
  const char* menus[] = {"ADD", "REM", "SEL", "MISC"};
  const int menuX[] = {14, 43, 72, 101};
  // The left bar starts at column 0, so menuX holds plain sheet columns. Positions on the right
  // bar are written as 126, its left edge, plus the offset within it.
  for (int i = 0; i < 4; ++i) {
    c.button(QRect(menuX[i], 72 + 8, 22, 18), false);
    c.centredText(QRect(menuX[i], 72 + 8, 22, 18), menus[i], ink);
  }
  c.button(QRect(126 + 106, 72 + 8, 22, 18), false);
  c.centredText(QRect(126 + 106, 72 + 8, 22, 18), "LIST", ink);
  c.well(QRect(126 + 5, 72 + 8, 96, 9));   // running time
  c.well(QRect(126 + 64, 72 + 21, 38, 9)); // small time
  const std::initializer_list<const char*> mini[] = {
      {"#..#", "#.##", "####", "#.##", "#..#"}, {"#...", "##..", "###.", "##..", "#..."},
      {"#.#.", "#.#.", "#.#.", "#.#.", "#.#."}, {"###.", "###.", "###.", "....", "...."},
      {"#..#", "##.#", "####", "##.#", "#..#"}, {".#..", "###.", "....", "###.", "...."}};
  // Six 4-pixel symbols at 10-pixel steps run from column 132 to 185 and so end before the small
  // time well at 190.
  for (int i = 0; i < 6; ++i) c.art(126 + 3 + 10 * i + 3, 72 + 22 + 3, mini[i], inkDim);
  c.grip(QRect(126 + 134, 72 + 24, 12, 10), edgeLight, edgeDark);  // resize grip
  // The small visualizer's backdrop.
  c.gradient(QRect(205, 0, 75, 38), QColor(0x2a, 0x2e, 0x34), QColor(0x1d, 0x20, 0x24));
  c.well(QRect(205 + 3, 0 + 8, 72 - 3, 22));
  // Scroll handle, pressed buttons, the shaded bar.
  c.button(QRect(52, 53, 8, 18), false);
  c.button(QRect(61, 53, 8, 18), true);
  smallButton(c, 52, 42, true, kClose);
  smallButton(c, 62, 42, true, kShade);
  smallButton(c, 150, 42, true, kUnshade);
  for (const QRect& r : {QRect(72, 42, 25, 14), QRect(72, 57, 25, 14)}) topPiece(c, r, true, true);
  for (bool active : {true, false}) {
    QRect r(99, active ? 42 : 57, 50, 14);
    topPiece(c, r, active, false);
    smallButton(c, r.left() + 29, r.top() + 3, false, kUnshade);
    smallButton(c, r.left() + 39, r.top() + 3, false, kClose);
  }
  // Menu entries (normal, pressed 23 pixels to the right) and their side bars.
  struct Entry { int x, y; const char* label; };
  const Entry entries[] = {
      {0, 111, "URL"},   {0, 130, "DIR"},    {0, 149, "FILE"},  {54, 168, "MISC"},
      {54, 111, "ALL"},  {54, 130, "CROP"},  {54, 149, "SEL"},  {104, 111, "INV"},
      {104, 130, "NONE"}, {104, 149, "ALL"}, {154, 111, "SORT"}, {154, 130, "INFO"},
      {154, 149, "OPTS"}, {204, 111, "NEW"}, {204, 130, "SAVE"}, {204, 149, "LOAD"}};
  for (const Entry& e : entries) {
    for (bool pressed : {false, true}) {
      // 23 is the 22-pixel width plus an empty column, and the entry rows step by 19 for the same
      // reason. The column at 54 alone has a fourth entry, which ends on the sheet's last row (168
      // + 18 = 186).
      QRect r(e.x + (pressed ? 23 : 0), e.y, 22, 18);
      c.button(r, pressed);
      c.centredText(r, e.label, pressed ? accent : ink);
    }
  }
  for (int x : {48, 100, 150, 200, 250}) c.fill(QRect(x, 111, 3, 72), accentDim);
  return c.image();
}

QImage eqmainSheet() {
  Canvas c(275, 315, window);
  c.gradient(QRect(0, 0, 275, 116), QColor(0x2a, 0x2e, 0x34), QColor(0x1d, 0x20, 0x24));
  c.bevel(QRect(0, 0, 275, 116), true);
  c.well(QRect(85, 16, 115, 21));  // around the response graph
  c.text(46, 37, "+12", inkDim);
  c.text(52, 65, "0", inkDim);
  c.text(46, 96, "-12", inkDim);
  c.text(16, 105, "PRE", inkDim);
  const char* bands[] = {"60", "170", "310", "600", "1K", "3K", "6K", "12K", "14K", "16K"};
  for (int i = 0; i < 10; ++i) c.centredText(QRect(78 + 18 * i, 103, 14, 7), bands[i], inkDim);
  // Toggles: off, off pressed, on, on pressed.
  auto toggle = [&](int x, std::string_view label, bool on, bool pressed) {
    // The label decides the width, so that ON and AUTO meet without a gap: ON at 10 ends where
    // AUTO starts, at 36.
    QRect r(x, 119, label == "ON" ? 26 : 32, 12);
    c.button(r, pressed);
    c.fill(QRect(r.left() + 3, r.top() + 5, 3, 3), on ? accent : ghost);
    c.text(r.left() + 9, r.top() + 4, label, on ? ink : inkDim);
  };
  // A pair of toggles takes 58 pixels and the pairs repeat every 59. From left to right they are
  // off (10), on (69), off pressed (128) and on pressed (187), which is not the order of the
  // calls.
  toggle(10, "ON", false, false);
  toggle(128, "ON", false, true);
  toggle(69, "ON", true, false);
  toggle(187, "ON", true, true);
  toggle(36, "AUTO", false, false);
  toggle(154, "AUTO", false, true);
  toggle(95, "AUTO", true, false);
  toggle(213, "AUTO", true, true);
  smallButton(c, 0, 125, true, kClose);
  // Title bars with the shade and close buttons.
  for (bool active : {true, false}) {
    QRect r(0, active ? 134 : 149, 275, 14);
    c.gradient(r, barTop(active), barBottom(active));
    c.fill(QRect(0, r.top(), 275, 1), active ? edgeLight : faceHigh);
    c.fill(QRect(0, r.bottom(), 275, 1), edgeDark);
    const int w = Canvas::textWidth("EQUALIZER");
    const int tx = (275 - w) / 2;
    c.grip(QRect(6, r.top() + 4, tx - 12, 6), active ? edgeLight : faceHigh, edgeDark);
    // Column 248 is the exclusive end of the right grip, which leaves 6 pixels before the shade
    // button at 254.
    c.grip(QRect(tx + w + 6, r.top() + 4, 248 - (tx + w + 6), 6), active ? edgeLight : faceHigh, edgeDark);
    c.text(tx, r.top() + 5, "EQUALIZER", active ? ink : inkDim);
    smallButton(c, 254, r.top() + 3, false, kShade);
    smallButton(c, 264, r.top() + 3, false, kClose);
  }
  // Slider thumbs and the 28 slider frames: a groove lit from the middle by the value.
  c.button(QRect(0, 164, 11, 11), false);
  c.fill(QRect(2, 169, 7, 1), accent);
  c.button(QRect(0, 176, 11, 11), true);
  c.fill(QRect(2, 181, 7, 1), ink);
  for (int frame = 0; frame < 28; ++frame) {
    // Two rows of 14 frames, each frame 14 pixels wide with an empty column after it. Frame 13
    // starts at column 208, and frame 14 goes back to column 13 in the row at 229.
    const int x = 13 + 15 * (frame % 14);
    const int y = frame < 14 ? 164 : 229;
    c.fill(QRect(x, y, 14, 63), windowLow);
    c.well(QRect(x + 5, y, 4, 63));
    // Multiplying before dividing keeps the integer steps even. Level runs from 1 for frame 0
    // through 29 for frame 13 to 61 for frame 27. The fill ends at row y + 61 and at full level
    // starts at y + 1, so the first and last of the 63 rows stay with the well's edge.
    const int level = 1 + frame * 60 / 27;  // rows lit from the bottom
    // The colour moves from accentDim at frame 0 to accent at frame 27. For frame 9 red is 45 + 63
    // * 9 / 27 = 66.
    QColor lit(accentDim.red() + (accent.red() - accentDim.red()) * frame / 27,
               accentDim.green() + (accent.green() - accentDim.green()) * frame / 27,
               accentDim.blue() + (accent.blue() - accentDim.blue()) * frame / 27);
    c.fill(QRect(x + 6, y + 62 - level, 2, level), lit);
  }
  c.button(QRect(224, 164, 44, 12), false);
  c.centredText(QRect(224, 164, 44, 12), "PRESETS", ink);
  c.button(QRect(224, 176, 44, 12), true);
  c.centredText(QRect(224, 176, 44, 12), "PRESETS", accent);
  // The response graph's backdrop, its line colours (top to bottom) and the preamp line.
  c.fill(QRect(0, 294, 113, 19), display);
  // Row 9 is the middle of the 19-row backdrop, with a dot in every second column.
  for (int x = 0; x < 113; x += 2) c.pixel(x, 294 + 9, ghost);
  for (int i = 0; i < 19; ++i) {
    // Distance from the middle row. The ends (d = 9) are pure accent and the middle (d = 0) is
    // pure ink, with a linear blend between them.
    const int d = std::abs(9 - i);
    c.pixel(115, 294 + i, QColor(accent.red() + (ink.red() - accent.red()) * (9 - d) / 9,
                                 accent.green() + (ink.green() - accent.green()) * (9 - d) / 9,
                                 accent.blue() + (ink.blue() - accent.blue()) * (9 - d) / 9));
  }
  c.fill(QRect(0, 314, 113, 1), inkDim);
  return c.image();
}

QImage eqExSheet() {
  Canvas c(275, 56, window);
  for (bool active : {true, false}) {
    QRect r(0, active ? 0 : 15, 275, 14);
    c.gradient(r, barTop(active), barBottom(active));
    c.fill(QRect(0, r.top(), 275, 1), active ? edgeLight : faceHigh);
    c.fill(QRect(0, r.bottom(), 275, 1), edgeDark);
    c.text(8, r.top() + 5, "EQ", active ? ink : inkDim);
    c.well(QRect(61, r.top() + 4, 97, 7));
    c.well(QRect(164, r.top() + 4, 43, 7));
    smallButton(c, 254, r.top() + 3, false, kUnshade);
    smallButton(c, 264, r.top() + 3, false, kClose);
  }
  for (int k = 0; k < 3; ++k) {
    // The three pieces of a group touch and share one colour, so they look like a single 9 x 7
    // block, at columns 1 to 9 and 11 to 19.
    c.fill(QRect(1 + 3 * k, 30, 3, 7), accent);
    c.fill(QRect(11 + 3 * k, 30, 3, 7), accent);
  }
  smallButton(c, 1, 38, true, kShade);
  smallButton(c, 1, 47, true, kUnshade);
  smallButton(c, 11, 47, true, kClose);
  return c.image();
}

QImage genSheet() {
  Canvas c(194, 109, window);
  for (bool active : {true, false}) {
    const int y = active ? 0 : 21;
    const int xs[] = {0, 26, 52, 78, 104, 130};
    for (int i = 0; i < 6; ++i) {
      const bool title = i == 2;  // the piece under the title letters has no grips
      c.gradient(QRect(xs[i], y, 25, 20), barTop(active), barBottom(active));
      c.fill(QRect(xs[i], y, 25, 1), active ? edgeLight : faceHigh);
      // Pieces 1, 2 and 3 stay plain, so the grips appear on 0, 4 and 5. The close button is drawn
      // over the last one after the loop.
      if (!title && i != 1 && i != 3) {
        c.grip(QRect(xs[i], y + 6, 25, 7), active ? edgeLight : faceHigh, edgeDark);
      }
    }
    c.fill(QRect(0, y, 1, 20), edgeLight);
    c.fill(QRect(154, y, 1, 20), edgeDark);
    smallButton(c, 130 + 14, y + 3, false, kClose);
  }
  // Bottom pieces, sides and the pressed close button.
  for (const QRect& r : {QRect(0, 42, 125, 14), QRect(0, 57, 125, 14), QRect(127, 72, 25, 14)}) {
    c.gradient(r, QColor(0x2a, 0x2e, 0x34), QColor(0x1d, 0x20, 0x24));
    c.fill(QRect(r.left(), r.bottom(), r.width(), 1), edgeDark);
  }
  c.fill(QRect(0, 42, 1, 14), edgeLight);
  // The light edge belongs to the first 125-pixel piece and this dark one to the second, at its
  // last column.
  c.fill(QRect(124, 57, 1, 14), edgeDark);
  c.grip(QRect(110, 60, 12, 9), edgeLight, edgeDark);
  for (const QRect& r : {QRect(127, 42, 11, 29), QRect(158, 42, 11, 24)}) {
    c.fill(r, window);
    c.fill(QRect(r.left(), r.top(), 1, r.height()), edgeLight);
    c.fill(QRect(r.right(), r.top(), 1, r.height()), edgeDark);
  }
  for (const QRect& r : {QRect(139, 42, 8, 29), QRect(170, 42, 8, 24)}) {
    c.fill(r, window);
    c.fill(QRect(r.left(), r.top(), 1, r.height()), faceHigh);
    c.fill(QRect(r.right(), r.top(), 1, r.height()), edgeDark);
  }
  smallButton(c, 148, 42, true, kClose);
  // The title letters: focused at row 88, unfocused at row 96, each cell closed by a separator
  // column. The cells are opaque, so a second scan of this sheet finds the same letters.
  for (int band : {88, 96}) {
    // The whole band starts as separator colour and the cells are painted over it, so the
    // separator columns are simply what is left: column 0 and the one skipped by x += width + 1.
    c.fill(QRect(0, band, 194, 7), separator);
    int x = 1;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
      // The extra column is blank ground to the right of the glyph. A glyph 4 wide at x = 1 fills
      // columns 1 to 5, leaves 6 as separator and puts the next cell at 7. For the column closing
      // Z to fit in 194 pixels, the 26 glyph widths may add up to 141 at most.
      const int width = Canvas::tallWidth(letter) + 1;
      for (int row = 0; row < 7; ++row) {
        // The colour of the title bar's gradient where the letters are drawn (rows 4 to 10).
        const QColor top = barTop(band == 88);
        const QColor bottom = barBottom(band == 88);
        // t is the row within a 20-row bar, where 0 is the top colour and 19 the bottom one. In
        // the focused band red goes from 59 - 17 * 4 / 19 = 56 in the first letter row to 51 in
        // the last.
        const int t = 4 + row;
        c.fill(QRect(x, band + row, width, 1),
               QColor(top.red() + (bottom.red() - top.red()) * t / 19,
                      top.green() + (bottom.green() - top.green()) * t / 19,
                      top.blue() + (bottom.blue() - top.blue()) * t / 19));
      }
      // Drawn after the ground rows, which would otherwise paint over it.
      c.tallGlyph(x, band, letter, band == 88 ? ink : inkDim);
      x += width + 1;
    }
  }
  return c.image();
}
