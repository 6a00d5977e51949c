// Skin text and sprites drawn into a QImage with the coordinate-coded skin, and read back by
// decoding which sheet pixel landed where.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "OndrelApp/Windows/Painter.h"
#include "tests/support/CodedSkin.h"

namespace ondrel {
namespace {

using testing::CodedPixel;
using testing::decodeCodedPixel;

// Draws `text` at `at` into a black image, with the painter scaled by `scale`.
QImage render(const Skin& skin, std::string_view text, Point at, int scale = 1) {
  QImage image(200 * scale, 40 * scale, QImage::Format_RGB32);
  image.fill(Qt::black);
  QPainter context(&image);
  context.setRenderHint(QPainter::SmoothPixmapTransform, false);
  context.scale(scale, scale);
  Painter(context, skin).text(text, at);
  return image;
}

bool allBlack(const QImage& image) {
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixel(x, y) != qRgb(0, 0, 0)) return false;
  return true;
}

// The 5 x 6 cell whose top-left is (cellX, cellY) on the text sheet lies at (x, y) of the image,
// every skin pixel a sharp scale x scale block.
void expectCell(const QImage& image, int x, int y, int cellX, int cellY, int scale = 1) {
  for (int dy = 0; dy < 6 * scale; ++dy) {
    for (int dx = 0; dx < 5 * scale; ++dx) {
      const auto p = decodeCodedPixel(image.pixel(x * scale + dx, y * scale + dy));
      ASSERT_EQ(p, (CodedPixel{SkinSheet::text, cellX + dx / scale, cellY + dy / scale}))
          << "at " << x * scale + dx << ", " << y * scale + dy;
    }
  }
}

TEST(CodedSkinTest, EverySheetPixelDecodesToItsSheetAndPlace) {
  const Skin skin = testing::loadCodedSkin();
  for (SkinSheet sheet : allSkinSheets) {
    const Skin::PixelSize size = Skin::minimumSize(sheet);
    const QImage image = skin.image(Sprite(sheet, 0, 0, size.width, size.height));
    ASSERT_FALSE(image.isNull()) << rawValue(sheet);
    for (auto [x, y] : {std::pair{0, 0}, {size.width - 1, size.height - 1}, {size.width / 2, size.height / 3}})
      EXPECT_EQ(decodeCodedPixel(image.pixel(x, y)), (CodedPixel{sheet, x, y})) << rawValue(sheet);
  }
  EXPECT_EQ(decodeCodedPixel(qRgb(0, 0, 0)), std::nullopt);
  EXPECT_EQ(decodeCodedPixel(testing::kCodedRootColour), std::nullopt);
  EXPECT_EQ(decodeCodedPixel(testing::codedColour(SkinSheet::main, 300, 0)), std::nullopt);  // past the sheet
  EXPECT_EQ(testing::loadCodedSkin().shapes().size(), 4u);
  EXPECT_TRUE(testing::loadCodedSkin(testing::CodedSkinVariant::noRegion).shapes().empty());
  EXPECT_FALSE(testing::loadCodedSkin(testing::CodedSkinVariant::noText).provides(SkinSheet::text));
}

TEST(PainterTest, DrawsOneFiveByFiveCellPerCharacter) {
  const Skin skin = testing::loadCodedSkin();
  // Cells: a (0, 0), b (5, 0), e (20, 0), x (115, 0), space (150, 0).
  QImage ab = render(skin, "ab", {111, 27});
  expectCell(ab, 111, 27, 0, 0);
  expectCell(ab, 116, 27, 5, 0);
  EXPECT_EQ(ab.pixel(121, 27), qRgb(0, 0, 0));
  EXPECT_EQ(ab.pixel(110, 27), qRgb(0, 0, 0));

  struct Case {
    const char* text;
    std::vector<std::pair<int, int>> cells;  // expected cell origins, 5 px apart from (10, 10)
  };
  const Case cases[] = {
      {"A", {{0, 0}}},
      {"a", {{0, 0}}},
      {"e\u0301x", {{20, 0}, {115, 0}}},  // a letter and its combining accent are one character
      {"\u2603", {{150, 0}}},             // no cell: the space cell
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    QImage image = render(skin, c.text, {10, 10});
    for (std::size_t i = 0; i < c.cells.size(); ++i)
      expectCell(image, 10 + 5 * int(i), 10, c.cells[i].first, c.cells[i].second);
    EXPECT_EQ(image.pixel(10 + 5 * int(c.cells.size()), 10), qRgb(0, 0, 0));
  }

  EXPECT_TRUE(allBlack(render(skin, "", {10, 10})));
  EXPECT_TRUE(allBlack(render(testing::loadCodedSkin(testing::CodedSkinVariant::noText), "abc", {10, 10})));
}

TEST(PainterTest, AtDoubleSizeEverySheetPixelIsASharpBlock) {
  const Skin skin = testing::loadCodedSkin();
  QImage image = render(skin, "ab", {3, 4}, 2);
  expectCell(image, 3, 4, 0, 0, 2);
  expectCell(image, 8, 4, 5, 0, 2);

  // A sprite: the convention of every skinned view, unscaled in skin pixels.
  QImage sprite(100, 100, QImage::Format_RGB32);
  sprite.fill(Qt::black);
  {
    QPainter context(&sprite);
    context.scale(2, 2);
    Painter(context, skin).sprite(Sprite(SkinSheet::cbuttons, 23, 18, 10, 7), {20, 30});
  }
  EXPECT_EQ(decodeCodedPixel(sprite.pixel(40, 60)), (CodedPixel{SkinSheet::cbuttons, 23, 18}));
  EXPECT_EQ(decodeCodedPixel(sprite.pixel(59, 73)), (CodedPixel{SkinSheet::cbuttons, 32, 24}));
  EXPECT_EQ(sprite.pixel(60, 60), qRgb(0, 0, 0));
  EXPECT_EQ(sprite.pixel(40, 74), qRgb(0, 0, 0));
}

}  // namespace
}  // namespace ondrel
