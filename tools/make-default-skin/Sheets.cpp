// Painting of the default skin: a dark neutral frame, light glyphs, one cyan accent for what is on.
#include "Sheets.h"

#include <string>

#include "Canvas.h"

using namespace palette;

namespace {

// The classic title bar look: a gradient strip with grips around a centred title.
void titleStrip(Canvas& c, const QRect& r, std::string_view title, bool active, int gripLeft,
                int gripRight) {
  c.gradient(r, active ? QColor(0x3b, 0x41, 0x49) : QColor(0x2b, 0x2f, 0x35),
             active ? QColor(0x2a, 0x2e, 0x34) : QColor(0x22, 0x25, 0x2a));
  c.fill(QRect(r.left(), r.top(), r.width(), 1), active ? edgeLight : faceHigh);
  c.fill(QRect(r.left(), r.bottom(), r.width(), 1), edgeDark);
  // The grips are laid out from the title outwards and stop 6 pixels short of it on both sides. On
  // the strip from column 27 to 301, gripLeft 20 starts the left grip at 47, and gripRight 36 ends
  // the right one at 264. The widths are not clamped, so the title must leave room for both.
  const int w = Canvas::textWidth(title);
  const int tx = r.left() + (r.width() - w) / 2;
  const QColor light = active ? edgeLight : faceHigh;
  c.grip(QRect(r.left() + gripLeft, r.top() + 4, tx - 6 - (r.left() + gripLeft), 6), light, edgeDark);
  c.grip(QRect(tx + w + 6, r.top() + 4, r.right() - gripRight - (tx + w + 6), 6), light, edgeDark);
  c.text(tx, r.top() + (r.height() - 5) / 2, title, active ? ink : inkDim);
}

// A small 9 x 9 window button with a symbol.
void smallButton(Canvas& c, int x, int y, bool pressed, std::initializer_list<const char*> symbol) {
  c.button(QRect(x, y, 9, 9), pressed);
  c.art(x + 2, y + 2, symbol, pressed ? accent : ink);
}

// At namespace scope the array behind such a list lives for the whole run, so the lists can be
// passed by value without copying the rows.
const std::initializer_list<const char*> kClose{"#...#", ".#.#.", "..#..", ".#.#.", "#...#"};
const std::initializer_list<const char*> kShade{".....", ".....", ".....", ".....", "#####"};
const std::initializer_list<const char*> kUnshade{"#####", "#...#", "#...#", "#...#", "#####"};
const std::initializer_list<const char*> kMinimize{".....", ".....", ".....", "#####", "#####"};
const std::initializer_list<const char*> kOptions{"#####", ".....", "#####", ".....", "#####"};

QImage mainSheet() {
  Canvas c(275, 116, window);
  c.gradient(QRect(0, 0, 275, 116), QColor(0x2a, 0x2e, 0x34), QColor(0x1d, 0x20, 0x24));
  c.bevel(QRect(0, 0, 275, 116), true);
  c.well(QRect(20, 23, 84, 40));                  // play state, time and visualizer
  c.well(QRect(108, 23, 160, 14));                // the scrolling title
  c.well(QRect(108, 40, 160, 13));                // bit rate, sample rate, channels
  c.text(128, 43, "KBPS", inkDim);
  c.text(168, 43, "KHZ", inkDim);
  c.fill(QRect(107, 57, 68, 13), windowLow);      // under the volume slider
  c.fill(QRect(177, 57, 38, 13), windowLow);      // under the balance slider
  c.well(QRect(14, 70, 252, 14));                 // around the position bar
  c.fill(QRect(12, 86, 150, 22), windowLow);      // under the transport buttons
  c.bevel(QRect(12, 86, 150, 22), false);
  // The about mark: a small ring.
  c.art(254, 92, {"..####..", ".#....#.", "#..##..#", "#.#..#.#", "#.#..#.#", "#..##..#",
                  ".#....#.", "..####.."}, accent);
  c.text(167, 108, "ONDREL", inkDim);
  // image() refers into the local canvas. The returned QImage shares the pixel data by reference
  // count, so the sheet outlives the canvas without a deep copy.
  return c.image();
}

QImage titlebarSheet() {
  Canvas c(344, 86, window);
  titleStrip(c, QRect(27, 0, 275, 14), "ONDREL", true, 20, 36);
  titleStrip(c, QRect(27, 15, 275, 14), "ONDREL", false, 20, 36);
  for (bool pressed : {false, true}) {
    const int y = pressed ? 9 : 0;
    smallButton(c, 0, y, pressed, kOptions);
    smallButton(c, 9, y, pressed, kMinimize);
    smallButton(c, 18, y, pressed, kClose);
  }
  smallButton(c, 0, 18, false, kShade);
  smallButton(c, 9, 18, true, kShade);
  smallButton(c, 0, 27, false, kUnshade);
  smallButton(c, 9, 27, true, kUnshade);
  // The shaded main window: two strips with wells for the small visualizer, time and position.
  for (int y : {29, 42}) {
    const bool active = y == 29;
    // A strip is 13 rows of gradient plus a dark line, but the two start 13 rows apart and so
    // share row 42. The second is drawn later and covers the first one's line there, so the loop
    // order decides that row.
    c.gradient(QRect(27, y, 275, 13), active ? QColor(0x3b, 0x41, 0x49) : QColor(0x2b, 0x2f, 0x35),
               active ? QColor(0x2a, 0x2e, 0x34) : QColor(0x22, 0x25, 0x2a));
    c.fill(QRect(27, y + 13, 275, 1), edgeDark);
    c.well(QRect(27 + 78, y + 4, 40, 7));
    c.well(QRect(27 + 126, y + 3, 32, 8));
    c.text(27 + 24, y + 5, "ONDREL", active ? inkDim : faceHigh);
  }
  c.well(QRect(0, 36, 17, 7));  // shaded position bar
  for (int x : {17, 20, 23}) c.fill(QRect(x, 37, 3, 5), accent);
  // The clutter bar, enabled and disabled, and its pressed letters.
  const char* letters = "OAIDV";
  // Tops of the letters within the 43-row bar. The pressed rectangles below repeat them 44 rows
  // further down (3 becomes 47, 33 becomes 77), which keeps a pressed letter on its normal place,
  // so change both tables together.
  const int rows[] = {3, 11, 18, 25, 33};
  for (int x : {304, 312}) {
    c.fill(QRect(x, 0, 8, 43), windowLow);
    c.bevel(QRect(x, 0, 8, 43), false);
    for (int i = 0; i < 5; ++i)
      c.text(x + 2, rows[i] + 1, std::string(1, letters[i]), x == 304 ? inkDim : faceHigh);
  }
  const QRect pressed[] = {{304, 47, 8, 8}, {312, 55, 8, 7}, {320, 62, 8, 7}, {328, 69, 8, 8},
                           {336, 77, 8, 7}};
  for (int i = 0; i < 5; ++i) {
    c.fill(pressed[i], facePressed);
    c.text(pressed[i].left() + 2, pressed[i].top() + 1, std::string(1, letters[i]), accent);
  }
  return c.image();
}

QImage cbuttonsSheet() {
  Canvas c(136, 36, window);
  struct Button {
    int x, width, height;
    std::initializer_list<const char*> symbol;
  };
  const Button buttons[] = {
      {0, 23, 18, {"#....#", "#...##", "#..###", "#.####", "#..###", "#...##", "#....#"}},
      {23, 23, 18, {"#....", "##...", "###..", "####.", "###..", "##...", "#...."}},
      {46, 23, 18, {"##.##", "##.##", "##.##", "##.##", "##.##", "##.##", "##.##"}},
      {69, 23, 18, {"######", "######", "######", "######", "######", "######"}},
      {92, 22, 18, {"#....#", "##...#", "###..#", "####.#", "###..#", "##...#", "#....#"}},
      {114, 22, 16, {"...#...", "..###..", ".#####.", "#######", ".......", "#######"}},
  };
  for (const Button& b : buttons) {
    for (bool pressed : {false, true}) {
      // The pressed face starts at the button's own height: row 18 for the first five buttons, but
      // row 16 for the last, which is shorter.
      const int y = pressed ? b.height : 0;
      QRect r(b.x, y, b.width, b.height);
      c.button(r, pressed);
      // The first row stands for the symbol's width, so a symbol needs at least one row and rows
      // of equal length. The first button's 6 x 7 symbol in a 23 x 18 face lands at offset 8, 5.
      int symbolWidth = static_cast<int>(std::string(*b.symbol.begin()).size());
      int symbolHeight = static_cast<int>(b.symbol.size());
      c.art(b.x + (b.width - symbolWidth) / 2, y + (b.height - symbolHeight) / 2, b.symbol,
            pressed ? accent : ink);
    }
  }
  return c.image();
}

QImage numbersSheet(bool extended) {
  // Cells are 9 pixels wide, 11 in the short sheet and 12 in the extended one. In the short sheet
  // the unlit segments take the background colour and vanish, and its eleventh cell stays plain
  // background.
  Canvas c(extended ? 108 : 99, 13, display);
  for (int n = 0; n < 10; ++n) c.digit(9 * n, 0, n, ink, extended ? ghost : display);
  if (extended) {
    c.digit(90, 0, -2, ink, ghost);  // blank
    c.digit(99, 0, -1, ink, ghost);  // minus
  }
  return c.image();
}

QImage textSheet() {
  // 31 cells of 5 pixels by 3 rows of 6. The entries are strings because the ellipsis and accented
  // letters take several bytes in UTF-8. Unused cells hold a space: a shorter row would leave null
  // pointers, from which no string_view may be built.
  Canvas c(155, 18, display);
  const char* rows[3][31] = {
      {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O", "P",
       "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z", "\"", "@", " ", " ", " "},
      {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "\u2026", ".", ":", "(", ")", "-",
       "'", "!", "_", "+", "\\", "/", "[", "]", "^", "&", "%", ",", "=", "$", "#"},
      {"\u00E5", "\u00F6", "\u00E4", "?", "*", " ", " ", " ", " ", " ", " ", " ", " ", " ", " ",
       " ", " ", " ", " ", " ", " ", " ", " ", " ", " ", " ", " ", " ", " ", " ", " "},
  };
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 31; ++col) c.text(5 * col, 6 * row, rows[row][col], ink);
  return c.image();
}

QImage posbarSheet() {
  Canvas c(307, 10, display);
  c.fill(QRect(0, 0, 248, 10), display);
  c.fill(QRect(2, 4, 244, 2), ghost);
  for (int x : {248, 278}) {
    const bool pressed = x == 278;
    c.button(QRect(x, 0, 29, 10), pressed);
    c.fill(QRect(x + 8, 3, 13, 4), pressed ? accent : accentDim);
    for (int gx = x + 10; gx < x + 20; gx += 3) c.fill(QRect(gx, 4, 1, 2), pressed ? ink : accent);
  }
  return c.image();
}

// A slider strip frame: a groove lit from `from` to `to` (pixels within the frame).
void sliderFrame(Canvas& c, const QRect& r, int from, int to) {
  c.fill(r, windowLow);
  c.well(QRect(r.left(), r.top() + 4, r.width(), 5));
  // The lit part starts one row into the 5-row well and is 3 rows high, so the sunken edge stays
  // in view. `to` is exclusive, and equal bounds light nothing.
  if (to > from) c.fill(QRect(r.left() + from, r.top() + 5, to - from, 3), accent);
}

void sliderThumbs(Canvas& c) {
  // Both slider sheets share this layout: their 28 frames at 15-row steps end above row 420, and
  // 422 + 11 gives the sheet height of 433.
  c.button(QRect(15, 422, 14, 11), false);
  c.fill(QRect(21, 425, 2, 5), accent);
  c.button(QRect(0, 422, 14, 11), true);
  c.fill(QRect(6, 425, 2, 5), ink);
}

QImage volumeSheet() {
  Canvas c(68, 433, windowLow);
  // Adding 13, about half of 27, rounds the division to the nearest pixel. Frame 0 gives to = 1
  // and lights nothing, frame 1 gives 1 + 79 / 27 = 3, and frame 27 gives 67, which leaves column
  // 67 to the well's edge.
  for (int n = 0; n < 28; ++n) sliderFrame(c, QRect(0, 15 * n, 68, 13), 1, 1 + (66 * n + 13) / 27);
  sliderThumbs(c);
  return c.image();
}

QImage balanceSheet() {
  Canvas c(47, 433, windowLow);
  for (int n = 0; n < 28; ++n) {
    // The span grows both ways from the middle of the 38-pixel frame. Reach runs from 0 to 499 /
    // 27 = 18, so the last frame lights columns 1 to 36 and the well's edges stay free.
    const int reach = (18 * n + 13) / 27;
    sliderFrame(c, QRect(9, 15 * n, 38, 13), 19 - reach, 19 + reach);
    // Painted after the frame, or the lit span would cover it.
    c.fill(QRect(9 + 18, 15 * n + 5, 2, 3), ink);  // the centre mark
  }
  sliderThumbs(c);
  return c.image();
}

QImage monosterSheet() {
  Canvas c(56, 24, display);
  c.text(0, 3, "STEREO", accent);
  c.text(0, 15, "STEREO", ghost);
  c.text(29 + 4, 3, "MONO", accent);
  c.text(29 + 4, 15, "MONO", ghost);
  return c.image();
}

QImage playpausSheet() {
  Canvas c(42, 9, display);
  c.art(2, 1, {"#....", "##...", "###..", "####.", "#####", "####.", "###..", "##...", "#...."}, accent);
  c.art(11, 1, {"##.##", "##.##", "##.##", "##.##", "##.##", "##.##", "##.##"}, ink);
  c.art(20, 2, {"#####", "#####", "#####", "#####", "#####"}, inkDim);
  c.fill(QRect(37, 3, 1, 3), accent);   // synced: a lit dot
  c.fill(QRect(40, 3, 1, 3), inkDim);   // working: a dim dot
  return c.image();
}

// A labelled toggle with a lamp at its left.
void toggle(Canvas& c, const QRect& r, std::string_view label, bool on, bool pressed) {
  c.button(r, pressed);
  // The lamp takes columns 3 to 5. The label is centred between column 8 and 2 pixels before the
  // right edge, hence the width less 10.
  c.fill(QRect(r.left() + 3, r.top() + r.height() / 2 - 1, 3, 3), on ? accent : ghost);
  c.text(r.left() + 8 + (r.width() - 10 - Canvas::textWidth(label)) / 2,
         r.top() + (r.height() - 5) / 2, label, on ? ink : inkDim);
}

QImage shufrepSheet() {
  Canvas c(92, 85, window);
  for (int state = 0; state < 4; ++state) {
    // The high bit of the state is on and the low bit is pressed, so the rows run off, off
    // pressed, on, on pressed.
    const bool on = state >= 2;
    const bool pressed = state % 2 == 1;
    toggle(c, QRect(0, 15 * state, 28, 15), "REP", on, pressed);
    toggle(c, QRect(28, 15 * state, 47, 15), "SHUFFLE", on, pressed);
  }
  for (bool on : {false, true}) {
    const int y = on ? 73 : 61;
    toggle(c, QRect(0, y, 23, 12), "EQ", on, false);
    toggle(c, QRect(46, y, 23, 12), "EQ", on, true);
    toggle(c, QRect(23, y, 23, 12), "PL", on, false);
    toggle(c, QRect(69, y, 23, 12), "PL", on, true);
  }
  return c.image();
}

}  // namespace

// Defined in WindowSheets.cpp and declared here without a shared header, so a changed name there
// shows up at link time, not when compiling.
QImage pleditSheet();
QImage eqmainSheet();
QImage eqExSheet();
QImage genSheet();

// main.cpp appends ".bmp" to these names for the archive entries, so renaming one here renames the
// file in the skin.
std::vector<PaintedSheet> paintSheets() {
  return {
      {"main", mainSheet()},          {"titlebar", titlebarSheet()}, {"cbuttons", cbuttonsSheet()},
      {"numbers", numbersSheet(false)}, {"nums_ex", numbersSheet(true)}, {"text", textSheet()},
      {"posbar", posbarSheet()},      {"volume", volumeSheet()},     {"balance", balanceSheet()},
      {"monoster", monosterSheet()},  {"playpaus", playpausSheet()}, {"shufrep", shufrepSheet()},
      {"pledit", pleditSheet()},      {"eqmain", eqmainSheet()},     {"eq_ex", eqExSheet()},
      {"gen", genSheet()},
  };
}
