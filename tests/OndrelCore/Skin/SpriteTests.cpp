/*
 * Compares the sprite rectangles in Sprite.h with a second, separately kept set of expected
 * numbers, and checks the functions that compute a rectangle from a frame, fraction, digit or
 * focus state. The fixed members are flattened into lists of sprites under a name, so that one
 * loop can compare single sprites, buttons, toggles and focus pairs alike. The computed ones are
 * tested at their limits and just beyond. The last tests cover what lookups depend on: equality
 * and hashing of sprites, and the names of the sheets.
 */
#include "OndrelCore/Skin/Sprite.h"

#include <gtest/gtest.h>

#include "OndrelCore/Skin/GeometryPrinting.h"

#include <map>
#include <string>
#include <unordered_set>

#include "OndrelCore/Skin/ExpectedLayout.h"
#include "OndrelCore/Skin/ExpectedSprites.h"

namespace ondrel {
namespace {

// One member of Sprite in a form that can be compared with an expected row. The kind is kept
// because ButtonSprites and FocusSprites both flatten to two rectangles and could otherwise be
// confused.
struct Actual {
  std::string kind;
  std::vector<Sprite> sprites;
};

Actual flat(const Sprite& s) { return {"Sprite", {s}}; }
// The order in which each overload lists its sprites must be that of the rectangles in the
// expected table, as they are compared by index.
Actual flat(const ButtonSprites& b) { return {"ButtonSprites", {b.normal, b.pressed}}; }
Actual flat(const FocusSprites& f) { return {"FocusSprites", {f.active, f.inactive}}; }
// Off comes before on, and normal before pressed within each.
Actual flat(const ToggleSprites& t) {
  return {"ToggleSprites", {t.off.normal, t.off.pressed, t.on.normal, t.on.pressed}};
}

// Key and value come from the same two tokens, so (Main, background) gives "Main.background"
// together with Sprite::Main::background. The type of the member picks the overload of flat.
#define SPRITE_ENTRY(group, member) {#group "." #member, flat(Sprite::group::member)}

// A new fixed member needs an entry here and a row in the expected table. An entry listed twice is
// dropped silently by the map and does not change its size.
const std::map<std::string, Actual>& actualSpriteTable() {
  static const std::map<std::string, Actual> table{
      SPRITE_ENTRY(Main, background),
      SPRITE_ENTRY(TitleBar, active),
      SPRITE_ENTRY(TitleBar, inactive),
      SPRITE_ENTRY(TitleBar, options),
      SPRITE_ENTRY(TitleBar, minimize),
      SPRITE_ENTRY(TitleBar, shade),
      SPRITE_ENTRY(TitleBar, close),
      SPRITE_ENTRY(TitleBar, clutterBar),
      SPRITE_ENTRY(TitleBar, clutterBarDisabled),
      SPRITE_ENTRY(TitleBar, clutterO),
      SPRITE_ENTRY(TitleBar, clutterA),
      SPRITE_ENTRY(TitleBar, clutterI),
      SPRITE_ENTRY(TitleBar, clutterD),
      SPRITE_ENTRY(TitleBar, clutterV),
      SPRITE_ENTRY(MainShade, background),
      SPRITE_ENTRY(MainShade, unshade),
      SPRITE_ENTRY(MainShade, positionBackground),
      SPRITE_ENTRY(Transport, previous),
      SPRITE_ENTRY(Transport, play),
      SPRITE_ENTRY(Transport, pause),
      SPRITE_ENTRY(Transport, stop),
      SPRITE_ENTRY(Transport, next),
      SPRITE_ENTRY(Transport, eject),
      SPRITE_ENTRY(Channels, stereoOn),
      SPRITE_ENTRY(Channels, stereoOff),
      SPRITE_ENTRY(Channels, monoOn),
      SPRITE_ENTRY(Channels, monoOff),
      SPRITE_ENTRY(PlayState, playing),
      SPRITE_ENTRY(PlayState, paused),
      SPRITE_ENTRY(PlayState, stopped),
      SPRITE_ENTRY(PlayState, synced),
      SPRITE_ENTRY(PlayState, buffering),
      SPRITE_ENTRY(Position, background),
      SPRITE_ENTRY(Position, thumb),
      SPRITE_ENTRY(Volume, thumb),
      SPRITE_ENTRY(Balance, thumb),
      SPRITE_ENTRY(Toggles, repeatButton),
      SPRITE_ENTRY(Toggles, shuffle),
      SPRITE_ENTRY(Toggles, equalizer),
      SPRITE_ENTRY(Toggles, playlist),
      SPRITE_ENTRY(Playlist, topLeft),
      SPRITE_ENTRY(Playlist, title),
      SPRITE_ENTRY(Playlist, topTile),
      SPRITE_ENTRY(Playlist, topRight),
      SPRITE_ENTRY(Playlist, leftTile),
      SPRITE_ENTRY(Playlist, rightTile),
      SPRITE_ENTRY(Playlist, bottomTile),
      SPRITE_ENTRY(Playlist, bottomLeft),
      SPRITE_ENTRY(Playlist, bottomRight),
      SPRITE_ENTRY(Playlist, visualizerBackground),
      SPRITE_ENTRY(Playlist, scrollHandle),
      SPRITE_ENTRY(Playlist, closePressed),
      SPRITE_ENTRY(Playlist, shadePressed),
      SPRITE_ENTRY(Playlist, shadeLeft),
      SPRITE_ENTRY(Playlist, shadeTile),
      SPRITE_ENTRY(Playlist, shadeRight),
      SPRITE_ENTRY(Playlist, unshadePressed),
      SPRITE_ENTRY(Equalizer, background),
      SPRITE_ENTRY(Equalizer, titleBar),
      SPRITE_ENTRY(Equalizer, closePressed),
      SPRITE_ENTRY(Equalizer, thumb),
      SPRITE_ENTRY(Equalizer, on),
      SPRITE_ENTRY(Equalizer, autoButton),
      SPRITE_ENTRY(Equalizer, presets),
      SPRITE_ENTRY(Equalizer, graphBackground),
      SPRITE_ENTRY(Equalizer, graphLineColors),
      SPRITE_ENTRY(Equalizer, preampLine),
      SPRITE_ENTRY(EqualizerShade, background),
      SPRITE_ENTRY(EqualizerShade, shadePressed),
      SPRITE_ENTRY(EqualizerShade, unshadePressed),
      SPRITE_ENTRY(EqualizerShade, closePressed),
      SPRITE_ENTRY(Gen, topLeft),
      SPRITE_ENTRY(Gen, topLeftEnd),
      SPRITE_ENTRY(Gen, topCenterFill),
      SPRITE_ENTRY(Gen, topRightEnd),
      SPRITE_ENTRY(Gen, topFill),
      SPRITE_ENTRY(Gen, topRight),
      SPRITE_ENTRY(Gen, bottomLeft),
      SPRITE_ENTRY(Gen, bottomRight),
      SPRITE_ENTRY(Gen, bottomFill),
      SPRITE_ENTRY(Gen, middleLeft),
      SPRITE_ENTRY(Gen, middleLeftBottom),
      SPRITE_ENTRY(Gen, middleRight),
      SPRITE_ENTRY(Gen, middleRightBottom),
      SPRITE_ENTRY(Gen, closePressed),
      SPRITE_ENTRY(Digits, minus),
      SPRITE_ENTRY(Digits, noMinus),
      SPRITE_ENTRY(DigitsEx, blank),
      SPRITE_ENTRY(DigitsEx, minus),
  };
  return table;
}

TEST(SpriteTablesTest, EveryFixedRectangleMatchesTheSecondReading) {
  const auto& actual = actualSpriteTable();
  const auto& expected = testing::expectedSpriteTable();
  // Equal sizes together with the lookup of each expected name cover both directions: an entry
  // known only to this side makes the counts differ.
  ASSERT_EQ(actual.size(), expected.size()) << "a member is missing on one side";
  for (const auto& row : expected) {
    auto it = actual.find(row.name);
    ASSERT_NE(it, actual.end()) << row.name;
    EXPECT_EQ(it->second.kind, row.kind) << row.name;
    // Must stop the test on a mismatch, since the loop below indexes both lists by the length of
    // one.
    ASSERT_EQ(it->second.sprites.size(), row.rects.size()) << row.name;
    for (std::size_t i = 0; i < row.rects.size(); ++i) {
      const auto& r = row.rects[i];
      EXPECT_EQ(it->second.sprites[i], Sprite(row.sheet, r[0], r[1], r[2], r[3]))
          << row.name << " rectangle " << i;
    }
  }
}

TEST(SpriteTablesTest, PlaylistMenuButtonsMatchTheSecondReading) {
  const auto& expected = testing::expectedMenuSprites();
  // Rows and menus are paired by index, so the expected rows have to follow the order of
  // allPlaylistMenus.
  ASSERT_EQ(expected.size(), allPlaylistMenus.size());
  for (std::size_t m = 0; m < allPlaylistMenus.size(); ++m) {
    PlaylistMenu menu = allPlaylistMenus[m];
    const auto& row = expected[m];
    auto sprites = Sprite::Playlist::menu(menu);
    // The bars share their y of 111 and width of 3; only x and height differ between menus.
    EXPECT_EQ(sprites.bar, Sprite(SkinSheet::pledit, row.barX, 111, 3, row.barHeight)) << row.menu;
    ASSERT_EQ(sprites.items.size(), row.items.size()) << row.menu;
    // The sprites must also match the menu's own items in number, because a button is drawn for
    // each item.
    ASSERT_EQ(sprites.items.size(), menu.items().size()) << row.menu;
    for (std::size_t i = 0; i < row.items.size(); ++i) {
      // Each row holds the x and y of the normal picture, then those of the pressed one; the size
      // is 22 by 18 for both.
      const auto& c = row.items[i];
      EXPECT_EQ(sprites.items[i].normal, Sprite(SkinSheet::pledit, c[0], c[1], 22, 18)) << row.menu;
      EXPECT_EQ(sprites.items[i].pressed, Sprite(SkinSheet::pledit, c[2], c[3], 22, 18))
          << row.menu;
    }
  }
}

TEST(SpriteTablesTest, FrameCountsAndGlyphSize) {
  EXPECT_EQ(Sprite::Volume::frameCount, 28);
  EXPECT_EQ(Sprite::Equalizer::sliderFrameCount, 28);
  EXPECT_EQ(Sprite::Font::glyphWidth, 5);
  EXPECT_EQ(Sprite::Font::glyphHeight, 6);
}

TEST(SpriteTablesTest, SliderStripsClampTheirFrame) {
  EXPECT_EQ(Sprite::Volume::background(-3), Sprite(SkinSheet::volume, 0, 0, 68, 13));
  // Frames lie 15 pixels apart although they are 13 high, so frame 5 starts at 75. The last one,
  // 27, starts at 405, where frame 40 ends up as well.
  EXPECT_EQ(Sprite::Volume::background(5), Sprite(SkinSheet::volume, 0, 75, 68, 13));
  EXPECT_EQ(Sprite::Volume::background(40), Sprite(SkinSheet::volume, 0, 405, 68, 13));
  // The balance strip has the same frame spacing but begins at x 9 and is 38 wide.
  EXPECT_EQ(Sprite::Balance::background(-1), Sprite(SkinSheet::balance, 9, 0, 38, 13));
  EXPECT_EQ(Sprite::Balance::background(27), Sprite(SkinSheet::balance, 9, 405, 38, 13));
  EXPECT_EQ(Sprite::Balance::background(99), Sprite(SkinSheet::balance, 9, 405, 38, 13));
}

TEST(SpriteTablesTest, EqualizerSliderFramesRunAlongTwoRows) {
  struct Case {
    int frame;
    int x, y;
  };
  // Each row holds 14 frames, 15 pixels apart from x 13. Frame 20 is column 6 of the second row:
  // 13 + 6 * 15 = 103, at y 229. Frames 13 and 14 test the change of row, and -4 and 50 are
  // clamped to 0 and 27.
  for (Case c : {Case{-4, 13, 164}, Case{0, 13, 164}, Case{1, 28, 164}, Case{13, 208, 164},
                 Case{14, 13, 229}, Case{20, 103, 229}, Case{27, 208, 229}, Case{50, 208, 229}}) {
    EXPECT_EQ(Sprite::Equalizer::sliderBackground(c.frame),
              Sprite(SkinSheet::eqmain, c.x, c.y, 14, 63))
        << c.frame;
  }
}

TEST(SpriteTablesTest, ShadedThumbsPickTheirCell) {
  auto shadePosX = [](double f) { return Sprite::MainShade::positionThumb(f).x; };
  EXPECT_EQ(shadePosX(0), 17);
  // The limits belong to the outer cells: 0.33 still gives the first and 0.66 already gives the
  // last, with the middle cell strictly between them.
  EXPECT_EQ(shadePosX(0.33), 17);
  EXPECT_EQ(shadePosX(0.331), 20);
  EXPECT_EQ(shadePosX(0.659), 20);
  EXPECT_EQ(shadePosX(0.66), 23);
  EXPECT_EQ(shadePosX(1), 23);
  EXPECT_EQ(Sprite::MainShade::positionThumb(0.5), Sprite(SkinSheet::titlebar, 20, 36, 3, 7));

  // The step is min(f, 1) * 2 rounded half away from zero.
  EXPECT_EQ(Sprite::EqualizerShade::volumeThumb(0.24).x, 1);
  // 0.25 * 2 is 0.5, which rounds up to step 1 and so x 1 + 3 = 4; 0.24 stays at step 0. In the
  // same way 0.75 gives 1.5, step 2 and x 7.
  EXPECT_EQ(Sprite::EqualizerShade::volumeThumb(0.25).x, 4);
  EXPECT_EQ(Sprite::EqualizerShade::volumeThumb(0.75).x, 7);
  EXPECT_EQ(Sprite::EqualizerShade::volumeThumb(-2).x, 1);
  // The balance cells start at x 11: 1.5 is capped to 1, which is step 2 and x 11 + 6 = 17, and a
  // negative value ends at the first cell.
  EXPECT_EQ(Sprite::EqualizerShade::balanceThumb(1.5).x, 17);
  EXPECT_EQ(Sprite::EqualizerShade::balanceThumb(-1).x, 11);
  EXPECT_EQ(Sprite::EqualizerShade::balanceThumb(0.5), Sprite(SkinSheet::eqEx, 14, 30, 3, 7));
}

TEST(SpriteTablesTest, DigitCells) {
  EXPECT_EQ(Sprite::Digits::digit(0), Sprite(SkinSheet::numbers, 0, 0, 9, 13));
  // Digits are 9 pixels apart, so 7 starts at 63.
  EXPECT_EQ(Sprite::Digits::digit(7), Sprite(SkinSheet::numbers, 63, 0, 9, 13));
  EXPECT_EQ(Sprite::DigitsEx::digit(9), Sprite(SkinSheet::numsEx, 81, 0, 9, 13));
}

TEST(SpriteTablesTest, FocusSpritesPickByFocus) {
  EXPECT_EQ(Sprite::Playlist::title(true), Sprite::Playlist::title.active);
  // The literal rectangle fixes which of the two is the inactive picture; the line above only
  // compares members with each other.
  EXPECT_EQ(Sprite::Playlist::title(false), Sprite(SkinSheet::pledit, 26, 21, 100, 20));
}

TEST(SpriteTest, EqualityAndHashCoverAllFiveFields) {
  Sprite base(SkinSheet::pledit, 1, 2, 3, 4);
  // Each entry differs from base in exactly one field, so an equality that skipped a field would
  // fail for that entry.
  std::vector<Sprite> different{{SkinSheet::gen, 1, 2, 3, 4},
                                {SkinSheet::pledit, 9, 2, 3, 4},
                                {SkinSheet::pledit, 1, 9, 3, 4},
                                {SkinSheet::pledit, 1, 2, 9, 4},
                                {SkinSheet::pledit, 1, 2, 3, 9}};
  std::unordered_set<Sprite> set{base};
  // A separately built equal sprite must be found, which needs its hash to be equal too.
  EXPECT_EQ(set.count(Sprite(SkinSheet::pledit, 1, 2, 3, 4)), 1u);
  for (const Sprite& s : different) {
    EXPECT_NE(s, base);
    // This rests on equality as well as on the hash: two sprites whose hashes collide are still
    // told apart by ==.
    EXPECT_EQ(set.count(s), 0u);
  }
}

TEST(SkinSheetTest, RawValuesAreTheArchiveFileNames) {
  // The order must be that of allSkinSheets, because the loop pairs them by index and checks the
  // name in both directions.
  const char* names[] = {"main",    "titlebar", "cbuttons", "numbers",  "nums_ex", "text",
                         "posbar",  "volume",   "balance",  "monoster", "playpaus", "shufrep",
                         "pledit",  "eqmain",   "eq_ex",    "gen"};
  ASSERT_EQ(allSkinSheets.size(), 16u);
  for (std::size_t i = 0; i < allSkinSheets.size(); ++i) {
    EXPECT_EQ(rawValue(allSkinSheets[i]), names[i]);
    EXPECT_EQ(skinSheet(names[i]), allSkinSheets[i]);
  }
  EXPECT_EQ(skinSheet("nums_ex"), SkinSheet::numsEx);
  EXPECT_EQ(skinSheet("eq_ex"), SkinSheet::eqEx);
  // The lookup is exact: case, extension and surrounding spaces all count, so a caller has to
  // normalise a file name first. The enumerator spellings numsEx and eqEx are not accepted either.
  for (const char* bad : {"numsEx", "eqEx", "Main", "MAIN", "main.bmp", "", " main"}) {
    EXPECT_FALSE(skinSheet(bad)) << bad;
  }
}

}  // namespace
}  // namespace ondrel
