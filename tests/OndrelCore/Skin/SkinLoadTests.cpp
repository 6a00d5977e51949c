// Loading skins: sheets of every picture kind, the choice between files, padding, the fallback
// rules, the text files, the errors, and the default skin.
#include <gtest/gtest.h>

#include <QImage>

#include "OndrelCore/Skin/Skin.h"
#include "OndrelCore/Skin/VisColors.h"
#include "Platform/Foundation/MainQueue.h"
#include "SkinTestSupport.h"

namespace ondrel {
namespace skin_load_tests {

using skintest::defaultSkinURL;
using skintest::opaque;
using skintest::pixelAt;
using skintest::testSkin;

// The colours the archive script paints: left half, right half, top-left mark.
const unsigned kLeft = opaque(200, 40, 30);
const unsigned kRight = opaque(20, 90, 220);
const unsigned kMark = opaque(250, 250, 10);

// The static is built on the first call, so the tests that use the default skin share one Skin and
// its sprite cache. If that load throws, the static stays unset and the next call tries again.
const Skin& defaultSkin() {
  static const Skin skin = Skin::load(defaultSkinURL());
  return skin;
}

// The pixel at (x, y) of a sheet, through the sprite cache.
unsigned sheetPixel(const Skin& skin, SkinSheet sheet, int x, int y) {
  // A sprite of one pixel makes (0, 0) of the returned image the wanted sheet pixel.
  QImage image = skin.image(Sprite{sheet, x, y, 1, 1});
  // A missing image gives a marker value rather than 0, because 0 is what the tests expect of a
  // transparent pixel.
  return image.isNull() ? 0xDEADBEEFu : pixelAt(image, 0, 0);
}

// Returns the code that a failing load throws. A load that succeeds is recorded with ADD_FAILURE,
// since a fatal assertion cannot be used in a function that returns a value. The code returned
// after that is only a filler, and the test fails even if it happens to match.
SkinError::Code loadError(const std::string& name, bool withFallback) {
  try {
    // One arm names std::optional<Skin> because a plain Skin and std::nullopt have no common type
    // for the conditional.
    Skin::load(testSkin(name), withFallback ? std::optional<Skin>(defaultSkin()) : std::nullopt);
  } catch (const SkinError& error) {
    return error.code();
  }
  ADD_FAILURE() << name << " loaded";
  return SkinError::unreadableArchive;
}

TEST(SkinLoadTest, EveryPictureKindDecodesFromAFolderWithMixedCaseNames) {
  Skin skin = Skin::load(testSkin("mixed-case.wsz"));
  EXPECT_EQ(skin.name(), "mixed-case");
  struct Case {
    SkinSheet sheet;
    int width;
    const char* kind;
  } cases[] = {{SkinSheet::main, 275, "8-bit paletted BMP"},
               {SkinSheet::titlebar, 344, "24-bit BMP"},
               {SkinSheet::cbuttons, 136, "RLE8 BMP"},
               {SkinSheet::numbers, 99, "PNG"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    ASSERT_TRUE(skin.provides(c.sheet));
    // The mark sits only in the top-left corner, so a picture decoded upside down or mirrored
    // fails here. The check at width - 1 (274 for main) shows that rows are read to their full
    // width.
    EXPECT_EQ(sheetPixel(skin, c.sheet, 0, 0), kMark);
    EXPECT_EQ(sheetPixel(skin, c.sheet, 1, 1), kLeft);
    EXPECT_EQ(sheetPixel(skin, c.sheet, c.width - 1, 1), kRight);
  }
  EXPECT_FALSE(skin.provides(SkinSheet::gen));
  // With neither a gen sheet nor a fallback there are no letters to scan, so the font is the empty
  // one.
  EXPECT_TRUE(skin.genFont() == GenFont::empty());
  EXPECT_EQ(skin.playlistStyle().normal, PlaylistStyle::RGB(0x11, 0x22, 0x33));
  EXPECT_EQ(skin.playlistStyle().font, "Verdana");
  ASSERT_EQ(skin.visColors().size(), 24u);
  EXPECT_EQ(skin.visColors()[0], PlaylistStyle::RGB(1, 2, 3));
  EXPECT_EQ(skin.visColors()[1], PlaylistStyle::RGB(4, 5, 6));
  // The first two colours differ from the third in origin: entry 2 already comes from the base
  // palette, which fills the list up to 24.
  EXPECT_EQ(skin.visColors()[2], VisColors::base()[2]);
  EXPECT_EQ(skin.shapes().size(), 1u);
  EXPECT_TRUE(skin.shapes().contains(SkinRegion::Window::main));
}

TEST(SkinLoadTest, BmpComesBeforePngAndTheLaterOfTwoNamesWins) {
  // Both pictures of a pair claim the same sheet, so the colour at (1, 1) tells which one was
  // used.
  EXPECT_EQ(sheetPixel(Skin::load(testSkin("bmp-and-png.wsz")), SkinSheet::main, 1, 1), kLeft);
  EXPECT_EQ(sheetPixel(Skin::load(testSkin("duplicate.wsz")), SkinSheet::main, 1, 1), kLeft);
  // A damaged ".bmp" leaves the sheet missing (its ".png" is not tried); a fallback fills it.
  Skin damaged = Skin::load(testSkin("damaged-bmp.wsz"));
  EXPECT_FALSE(damaged.provides(SkinSheet::main));
  EXPECT_TRUE(damaged.image(Sprite::Main::background).isNull());
  // The fallback works sheet by sheet: main comes from the default skin while posbar, which
  // decoded, is kept.
  Skin filled = Skin::load(testSkin("damaged-bmp.wsz"), defaultSkin());
  ASSERT_TRUE(filled.provides(SkinSheet::main));
  EXPECT_EQ(sheetPixel(filled, SkinSheet::main, 40, 40), sheetPixel(defaultSkin(), SkinSheet::main, 40, 40));
  EXPECT_EQ(sheetPixel(filled, SkinSheet::posbar, 1, 1), kLeft);  // its own sheet stays
}

TEST(SkinLoadTest, SheetsArePaddedAndOversizedOnesRefused) {
  Skin skin = Skin::load(testSkin("sizes.wsz"));
  QImage main = skin.image(Sprite::Main::background);
  ASSERT_FALSE(main.isNull());
  // The picture is 100 pixels wide, with x 99 as its last column, yet the sheet comes out at the
  // full 275 by 116. Sprites can therefore rely on the sheet's size even when the archive's
  // picture is smaller.
  EXPECT_EQ(main.size(), QSize(275, 116));
  EXPECT_EQ(pixelAt(main, 1, 1), kLeft);
  EXPECT_EQ(pixelAt(main, 99, 1), kRight);
  EXPECT_EQ(pixelAt(main, 100, 1), 0u);  // transparent padding right of the picture
  EXPECT_EQ(pixelAt(main, 1, 10), 0u);   // and below it
  EXPECT_FALSE(skin.provides(SkinSheet::titlebar));  // 2049 pixels wide
  ASSERT_TRUE(skin.provides(SkinSheet::posbar));     // 2048 pixels wide
  EXPECT_EQ(sheetPixel(skin, SkinSheet::posbar, 2047, 1), kRight);
}

TEST(SkinLoadTest, FallbackRules) {
  // Own volume sheet as balance sheet, even with a fallback that has a balance sheet.
  for (bool withFallback : {false, true}) {
    SCOPED_TRACE(withFallback);
    Skin skin = Skin::load(testSkin("volume-only.wsz"),
                           withFallback ? std::optional<Skin>(defaultSkin()) : std::nullopt);
    ASSERT_TRUE(skin.provides(SkinSheet::balance));
    // The default skin has a balance sheet too, so in the second round this pixel tells whether
    // the skin's own volume picture went before it.
    EXPECT_EQ(sheetPixel(skin, SkinSheet::balance, 3, 3), kRight);
    EXPECT_FALSE(skin.provides(SkinSheet::numsEx));  // never taken from the fallback
    // Sheets that the archive lacks are present exactly when a fallback is given.
    EXPECT_EQ(skin.provides(SkinSheet::titlebar), withFallback);
    EXPECT_EQ(skin.provides(SkinSheet::gen), withFallback);
  }
  // Shows that the fallback does have this sheet, so its absence above comes from the rule and not
  // from an incomplete default skin.
  ASSERT_TRUE(defaultSkin().provides(SkinSheet::numsEx));
  // A gen sheet from the fallback is scanned again and gives the same letters.
  Skin skin = Skin::load(testSkin("volume-only.wsz"), defaultSkin());
  EXPECT_TRUE(skin.genFont() == defaultSkin().genFont());
}

TEST(SkinLoadTest, TextFilesThatDoNotDecodeCountAsAbsent) {
  Skin skin = Skin::load(testSkin("texts.wsz"));
  EXPECT_EQ(skin.playlistStyle().font, "Caf\u00E9 Sans");
  // The form of std::equal with four iterators also compares the lengths, so a shortened palette
  // cannot pass as a matching prefix.
  EXPECT_TRUE(std::equal(skin.visColors().begin(), skin.visColors().end(), VisColors::base().begin(),
                         VisColors::base().end()));
  EXPECT_TRUE(skin.shapes().empty());
}

TEST(SkinLoadTest, Errors) {
  // A fallback does not rescue an archive without usable sheets: both rounds must give the same
  // codes.
  for (bool withFallback : {false, true}) {
    SCOPED_TRACE(withFallback);
    EXPECT_EQ(loadError("only-pledit.wsz", withFallback), SkinError::noSkinImages);
    EXPECT_EQ(loadError("unwanted-only.wsz", withFallback), SkinError::noSkinImages);
    EXPECT_EQ(loadError("entry-limits.zip", withFallback), SkinError::noSkinImages);
    EXPECT_EQ(loadError("not-an-archive.wsz", withFallback), SkinError::unreadableArchive);
    EXPECT_EQ(loadError("missing.wsz", withFallback), SkinError::unreadableArchive);
  }
  EXPECT_NE(SkinError(SkinError::noSkinImages), SkinError(SkinError::unreadableArchive));
}

TEST(SkinLoadTest, SpritesAreCroppedToTheirSheet) {
  Skin skin = Skin::load(testSkin("sizes.wsz"));
  // Cropping uses the padded size of 275 by 116: from x 270 there are 5 columns left, and from y
  // 110 there are 6 rows.
  EXPECT_EQ(skin.image(Sprite{SkinSheet::main, 270, 110, 20, 20}).size(), QSize(5, 6));
  EXPECT_TRUE(skin.image(Sprite{SkinSheet::main, 275, 0, 5, 5}).isNull());
  // This sprite covers x -10 to -1 and so misses the sheet entirely, which gives a null image. The
  // next one reaches 2 pixels into the sheet on both axes and keeps just that 2 by 2 corner.
  EXPECT_TRUE(skin.image(Sprite{SkinSheet::main, -10, 0, 10, 5}).isNull());
  EXPECT_EQ(skin.image(Sprite{SkinSheet::main, -10, -10, 12, 12}).size(), QSize(2, 2));
  EXPECT_TRUE(skin.image(Sprite{SkinSheet::eqmain, 0, 0, 5, 5}).isNull());  // no such sheet
}

TEST(SkinLoadTest, CopiesShareOneCacheAndEveryLoadHasItsOwn) {
  Skin first = Skin::load(testSkin("bmp-and-png.wsz"));
  Skin copy = first;
  Skin second = Skin::load(testSkin("bmp-and-png.wsz"));
  const Sprite sprite = Sprite::Main::background;
  QImage a = first.image(sprite);
  // Equal cache keys mean the same QImage data, not merely equal pixels, so the copy was served
  // from the cache that the first skin filled.
  EXPECT_EQ(copy.image(sprite).cacheKey(), a.cacheKey());
  EXPECT_EQ(first.image(sprite).cacheKey(), a.cacheKey());
  EXPECT_NE(second.image(sprite).cacheKey(), a.cacheKey());
  // QImage's == compares contents: the separate load holds different data with the same pixels.
  EXPECT_EQ(second.image(sprite), a);
}

TEST(SkinLoadTest, DefaultSkinHasEverySheetAndItsTextFiles) {
  const Skin& skin = defaultSkin();
  EXPECT_EQ(skin.name(), "Devezivu");
  for (SkinSheet sheet : allSkinSheets) {
    SCOPED_TRACE(std::string(rawValue(sheet)));
    EXPECT_TRUE(skin.provides(sheet));
    Skin::PixelSize minimum = Skin::minimumSize(sheet);
    // The request is larger than any sheet a skin may have, so cropping returns the whole sheet
    // and reveals its real size, which must be exactly the minimum.
    EXPECT_EQ(skin.image(Sprite{sheet, 0, 0, 4096, 4096}).size(), QSize(minimum.width, minimum.height));
  }
  EXPECT_EQ(skin.genFont().active.size(), 26u);
  EXPECT_EQ(skin.genFont().inactive.size(), 26u);
  EXPECT_EQ(skin.shapes().size(), 4u);
  EXPECT_NE(skin.visColors()[2], VisColors::base()[2]);
  EXPECT_NE(skin.playlistStyle(), PlaylistStyle::defaultStyle());
  // The separator columns of the letter bands are transparent after the scan.
  EXPECT_EQ(sheetPixel(skin, SkinSheet::gen, 0, 88), 0u);
  EXPECT_NE(sheetPixel(skin, SkinSheet::gen, 1, 88), 0u);
}

// The results go into the caller's vectors, which must outlive the coroutine. They are checked
// afterwards because a fatal gtest assertion expands to a plain return, which a coroutine may not
// contain.
Task<void> loadTwoSkins(std::vector<std::string>* names, std::vector<SkinError::Code>* errors) {
  Skin fallback = co_await Skin::loadInBackground(defaultSkinURL(), std::nullopt);
  names->push_back(fallback.name());
  Skin skin = co_await Skin::loadInBackground(testSkin("damaged-bmp.wsz"), fallback);
  names->push_back(skin.name());
  // An extra entry here breaks the comparison with the two expected names, which is how a fallback
  // that was not applied shows up.
  if (!skin.provides(SkinSheet::main)) names->push_back("main missing");
  try {
    co_await Skin::loadInBackground(testSkin("only-pledit.wsz"), fallback);
  } catch (const SkinError& error) {
    errors->push_back(error.code());
  }
}

TEST(SkinLoadTest, LoadsInTheBackgroundAndResumesOnTheMainQueue) {
  TestMainQueue queue;
  std::vector<std::string> names;
  std::vector<SkinError::Code> errors;
  startDetached(loadTwoSkins(&names, &errors));
  // The vectors may be read only after this call. A coroutine that had not finished would leave
  // them short and fail the comparisons.
  queue.runUntilIdle();
  EXPECT_EQ(names, (std::vector<std::string>{"Devezivu", "damaged-bmp"}));
  EXPECT_EQ(errors, std::vector<SkinError::Code>{SkinError::noSkinImages});
}

}  // namespace skin_load_tests
}  // namespace ondrel
