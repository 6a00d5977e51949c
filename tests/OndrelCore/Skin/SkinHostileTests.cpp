// Skins made by other programs, gone wrong or written in other ways: pictures cut short, top-down
// BMPs, a cursor under a sheet's name, text files with a byte-order mark or in UTF-16, folder names
// written with backslashes. The archives come from tests/fixtures/skins/make_test_skins.py.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include <string>

#include "OndrelCore/Skin/Skin.h"
#include "OndrelCore/Skin/VisColors.h"
#include "OndrelCore/Tracks/CoverArt.h"
#include "SkinTestSupport.h"

namespace ondrel {
namespace {

using skintest::opaque;
using skintest::pixelAt;
using skintest::testSkin;

const unsigned kLeft = opaque(200, 40, 30);
const unsigned kRight = opaque(20, 90, 220);
const unsigned kMark = opaque(250, 250, 10);

const Skin& defaultSkin() {
  static const Skin skin = Skin::load(skintest::defaultSkinURL());
  return skin;
}

QImage wholeSheet(const Skin& skin, SkinSheet sheet) { return skin.image(Sprite{sheet, 0, 0, 4096, 4096}); }

// A sheet whose picture is cut short is missing: the fallback's sheet takes its place, pixel for
// pixel. (Qt's BMP decoder reports success for a cut file and leaves the rest of the image
// unwritten; the valgrind run of this test checks that no such memory is read.)
TEST(SkinHostileTest, CutPicturesAreMissingAndComeFromTheFallback) {
  const Skin skin = Skin::load(testSkin("cut-pictures.wsz"), defaultSkin());
  const struct {
    SkinSheet sheet;
    const char* what;
  } cut[] = {{SkinSheet::main, "24-bit BMP cut in its pixel data"},
             {SkinSheet::titlebar, "BMP cut after its header"},
             {SkinSheet::cbuttons, "RLE8 BMP cut in its codes"},
             {SkinSheet::volume, "PNG cut in half"},
             {SkinSheet::balance, "no balance sheet and no own volume sheet"}};
  for (const auto& c : cut) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(skin.provides(c.sheet));
    EXPECT_EQ(wholeSheet(skin, c.sheet), wholeSheet(defaultSkin(), c.sheet));
  }
  // The whole sheet beside them is the skin's own.
  EXPECT_EQ(pixelAt(wholeSheet(skin, SkinSheet::text), 1, 1), kLeft);

  // Without a fallback the cut sheets are simply missing.
  const Skin alone = Skin::load(testSkin("cut-pictures.wsz"));
  for (const auto& c : cut) EXPECT_FALSE(alone.provides(c.sheet)) << c.what;
}

// A cursor is a picture format of its own, recognised by its content like BMP and PNG: the sheet
// is the cursor's 32 x 32 picture, padded to the sheet's minimum size.
TEST(SkinHostileTest, ACursorUnderASheetNameDecodesAtItsTrueSize) {
  const Skin skin = Skin::load(testSkin("cut-pictures.wsz"));
  ASSERT_TRUE(skin.provides(SkinSheet::numbers));
  const QImage numbers = wholeSheet(skin, SkinSheet::numbers);
  EXPECT_EQ(numbers.size(), QSize(99, 32));  // the minimum width; the cursor's 32 rows
  EXPECT_EQ(pixelAt(numbers, 0, 0), kMark);
  EXPECT_EQ(pixelAt(numbers, 31, 31), kMark);
  EXPECT_EQ(pixelAt(numbers, 32, 0), 0u);  // padding
}

TEST(SkinHostileTest, TopDownBitmapsDecodeAtTheirTrueSize) {
  // Every sheet of this skin is top-down: it loads without a fallback.
  const Skin skin = Skin::load(testSkin("top-down.wsz"));
  const struct {
    SkinSheet sheet;
    int width, height;
    const char* what;
  } cases[] = {{SkinSheet::main, 275, 116, "24-bit"}, {SkinSheet::titlebar, 344, 86, "32-bit"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(skin.provides(c.sheet));
    const QImage image = wholeSheet(skin, c.sheet);
    EXPECT_EQ(image.size(), QSize(c.width, c.height));
    EXPECT_EQ(pixelAt(image, 0, 0), kMark);  // the first row stored is the top row
    EXPECT_EQ(pixelAt(image, 1, 1), kLeft);
    EXPECT_EQ(pixelAt(image, c.width - 1, 1), kRight);
  }
  // The 24-bit sheet's last row is its grey ramp.
  EXPECT_EQ(pixelAt(wholeSheet(skin, SkinSheet::main), 1, 115), opaque(8, 8, 8));
}

// A byte-order mark or UTF-16 changes nothing in what the text files say, and entries named with
// backslashes between folders are found.
TEST(SkinHostileTest, MarkedAndUTF16TextFilesReadAsTheirText) {
  for (const char* name : {"marked-texts.wsz", "utf16-texts.wsz"}) {
    SCOPED_TRACE(name);
    const Skin skin = Skin::load(testSkin(name));
    EXPECT_EQ(pixelAt(wholeSheet(skin, SkinSheet::main), 1, 1), kLeft);
    EXPECT_EQ(skin.playlistStyle().normal, PlaylistStyle::RGB(0x11, 0x22, 0x33));
    EXPECT_EQ(skin.playlistStyle().font, "Verdana");
    ASSERT_EQ(skin.visColors().size(), 24u);
    EXPECT_EQ(skin.visColors()[0], PlaylistStyle::RGB(1, 2, 3));
    EXPECT_EQ(skin.visColors()[1], PlaylistStyle::RGB(4, 5, 6));
    EXPECT_EQ(skin.visColors()[2], VisColors::base()[2]);
    EXPECT_TRUE(skin.shapes().contains(SkinRegion::Window::main));
  }
}

// Covers go through the same picture reader: a cut JPEG or BMP gives no picture.
TEST(SkinHostileTest, CutCoversGiveNoPicture) {
  QImage picture(64, 48, QImage::Format_RGB32);
  picture.fill(QColor(200, 40, 30));
  for (const char* format : {"JPG", "BMP", "PNG"}) {
    SCOPED_TRACE(format);
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(picture.save(&buffer, format));
    const std::string bytes(encoded.constData(), static_cast<std::size_t>(encoded.size()));
    EXPECT_EQ(CoverArt::image(bytes, 500).size(), QSize(64, 48));
    // A PNG's pixels are whole when only its end chunk is cut; a BMP's last row and a JPEG's end
    // marker are not.
    const std::size_t last = std::string(format) == "PNG" ? bytes.size() / 2 : bytes.size() - 1;
    for (std::size_t cut : {last, bytes.size() / 2, std::size_t{60}})
      EXPECT_TRUE(CoverArt::image(bytes.substr(0, cut), 500).isNull()) << cut << " of " << bytes.size();
  }
}

}  // namespace
}  // namespace ondrel
