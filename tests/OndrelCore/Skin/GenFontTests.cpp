/*
 * Checks how letter cells are found in a gen sheet, how text is measured with them, and how a gen
 * window is sized in whole steps. The font tests paint a synthetic sheet with known cell widths,
 * pass it to GenFont::scan and compare both results: the font and the image with its separators
 * cleared. The layout test needs no image and works from sizes and step counts alone.
 */
#include <gtest/gtest.h>

#include <QImage>

#include "OndrelCore/Skin/GenFont.h"
#include "OndrelCore/Skin/GenLayout.h"

namespace ondrel {
namespace {

// Both colours are opaque, so they pass through the premultiplied format unchanged and can be
// compared exactly.
const QRgb kSeparator = qRgb(255, 0, 255);
const QRgb kInk = qRgb(200, 200, 200);

// A gen sheet whose two letter bands hold cells of the given widths (0: two separators side by
// side), separated by separator columns; the rest of the band rows is ink.
QImage sheetWithCells(const std::vector<int>& widths, int sheetWidth = 194, int height = 109) {
  QImage image(sheetWidth, height, QImage::Format_ARGB32_Premultiplied);
  image.fill(qRgb(10, 10, 10));
  // The active letters occupy rows 88 to 94 and the inactive ones rows 96 to 102. Both bands get
  // the same cells.
  for (int band : {88, 96}) {
    for (int row = band; row < band + 7; ++row) {
      int x = 0;
      // Column 0 is a separator, so the first letter starts at x 1.
      image.setPixel(x++, row, kSeparator);
      for (int w : widths) {
        // The checks against sheetWidth let a list of widths run past the right edge and simply be
        // cut off.
        for (int i = 0; i < w && x < sheetWidth; ++i) image.setPixel(x++, row, kInk);
        if (x < sheetWidth) image.setPixel(x++, row, kSeparator);
      }
      while (x < sheetWidth) image.setPixel(x++, row, kInk);
    }
  }
  image.setPixel(5, 20, kSeparator);  // the same colour outside the bands stays
  return image;
}

// The widths put separators at columns 0, 6, 11, 12 and 16. Columns 11 and 12 touch, so C is empty
// but still uses up its letter, and the next cell is D at 13.
TEST(GenFontTest, ScanFindsCellsBetweenSeparators) {
  auto [font, image] = GenFont::scan(sheetWithCells({5, 4, 0, 3}));
  EXPECT_EQ(font.active.at('A'), (GenFont::Letter{1, 5}));
  EXPECT_EQ(font.active.at('B'), (GenFont::Letter{7, 4}));
  EXPECT_FALSE(font.active.contains('C'));               // empty cell
  EXPECT_EQ(font.active.at('D'), (GenFont::Letter{13, 3}));
  EXPECT_EQ(font.active.at('E'), (GenFont::Letter{17, 194 - 17}));  // up to the right edge
  EXPECT_FALSE(font.active.contains('F'));               // the walk reached the edge
  EXPECT_EQ(font.inactive, font.active);
  // Separators in the bands are transparent; elsewhere they stay.
  EXPECT_EQ(image.pixel(0, 88), 0u);
  EXPECT_EQ(image.pixel(6, 102), 0u);
  EXPECT_EQ(image.pixel(1, 88), kInk);
  EXPECT_EQ(image.pixel(5, 20), kSeparator);
}

// With 102 rows the second band lacks its last row, 102. Even the complete first band then gives
// no letters, and the image comes back with its separators intact.
TEST(GenFontTest, ShortSheetsGiveNoLetters) {
  QImage sheet = sheetWithCells({5}, 194, 102);
  auto [font, image] = GenFont::scan(sheet);
  EXPECT_TRUE(font == GenFont::empty());
  EXPECT_EQ(image, sheet);
}

// The cells take 6 + 25 * 4 pixels plus 27 separators, 133 of 194 columns. The ink after Z is not
// counted as another letter.
TEST(GenFontTest, SpritesAdvancesAndWidths) {
  std::vector<int> widths(26, 4);
  widths[0] = 6;  // A
  auto [font, image] = GenFont::scan(sheetWithCells(widths, 194));
  ASSERT_EQ(font.active.size(), 26u);
  EXPECT_EQ(font.sprite("a", true), font.sprite("A", true));
  EXPECT_EQ(font.sprite("A", true), (Sprite{SkinSheet::gen, 1, 88, 6, 7}));
  EXPECT_EQ(font.sprite("A", false), (Sprite{SkinSheet::gen, 1, 96, 6, 7}));
  EXPECT_EQ(font.sprite("7", true), std::nullopt);
  EXPECT_EQ(font.sprite(" ", true), std::nullopt);
  EXPECT_EQ(font.advance("7", true), GenFont::spaceWidth);
  EXPECT_EQ(font.advance(" ", false), 5);
  EXPECT_EQ(font.width("AB", true), 10);
  // Lower case uses the capital's cell, and a character without a cell counts as a space: a 6,
  // space 5, b 4, "!" 5.
  EXPECT_EQ(font.width("a b!", true), 6 + 5 + 4 + 5);
  EXPECT_EQ(GenFont::empty().width("ABC", true), 15);
}

// The smallest window is 275 by 116, growing by 25 across and 29 down. Fitting rounds to the
// nearest step: 287.5 is half a step over and gives 1, 287.4 gives 0, and smaller sizes stay at 0.
TEST(GenLayoutTest, FittingAndGeometry) {
  struct Case {
    Size size;
    int widthSteps;
    int heightSteps;
  } cases[] = {{{275, 116}, 0, 0}, {{287.5, 116}, 1, 0}, {{287.4, 116}, 0, 0},
               {{200, 90}, 0, 0},  {{400, 232}, 5, 4}};
  for (const Case& c : cases) {
    GenLayout layout = GenLayout::fitting(c.size);
    EXPECT_EQ(layout.widthSteps, c.widthSteps) << c.size.width;
    EXPECT_EQ(layout.heightSteps, c.heightSteps) << c.size.height;
  }
  GenLayout clamped(-3, 2);
  EXPECT_EQ(clamped.widthSteps, 0);
  EXPECT_EQ(clamped.heightSteps, 2);
  // Centring gives (275 - 40) / 2 = 117.5, which is rounded down to a whole pixel.
  EXPECT_EQ(GenLayout().titleX(40), 117);
  GenLayout big(2, 1);
  EXPECT_EQ(big.size(), (Size{325, 145}));
  // The content is what the frame leaves: 325 - 11 - 8 = 306 wide and 145 - 20 - 14 = 111 high.
  EXPECT_EQ(big.content(), (Rect{11, 20, 306, 111}));
  EXPECT_EQ(big.closeButton(), (Rect{314, 3, 9, 9}));
  EXPECT_EQ(big.resizeHandle(), (Rect{305, 125, 20, 20}));
  EXPECT_EQ(big.titleBar(), (Rect{0, 0, 325, 20}));
  big.widthSteps = -1;  // setting does not clamp
  EXPECT_EQ(big.widthSteps, -1);
}

}  // namespace
}  // namespace ondrel
