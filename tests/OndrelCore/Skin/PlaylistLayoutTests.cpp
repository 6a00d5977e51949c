/*
 * Pins the pixel geometry of a playlist window that grows in steps, and the texts drawn in it,
 * against worked numbers. A layout is built from width and height steps, directly or through
 * fitting(), and the rectangles and points asked of it follow from those two counts. Some queries
 * run backwards, from a coordinate to a row, scroll fraction or menu entry, and are checked
 * against the same numbers as their forward partners. The PlaylistDisplay texts need no layout:
 * the glyph limit is passed in as a plain number.
 */
#include "OndrelCore/Skin/PlaylistLayout.h"

#include <gtest/gtest.h>

#include "OndrelCore/Skin/GeometryPrinting.h"

#include <limits>
#include <string>

namespace ondrel {
namespace {

using PL = PlaylistLayout;

// Negative steps are raised to zero on construction, before comparison, so PL(-2, 4) equals PL(0,
// 4).
TEST(PlaylistLayoutTest, NegativeStepsBecomeZero) {
  PL layout(-2, 4);
  EXPECT_EQ(layout.widthSteps(), 0);
  EXPECT_EQ(layout.heightSteps(), 4);
  EXPECT_EQ(layout.size(), (Size{275, 232}));
  EXPECT_EQ(layout.visibleRows(), 13);
  // (275 - 100) / 2 is 87.5; the half pixel is dropped.
  EXPECT_EQ(layout.titleX(), 87);
  EXPECT_EQ(layout.shadeTitleGlyphs(), 41);
  EXPECT_EQ(layout, PL(0, 4));
  EXPECT_NE(layout, PL(1, 4));
  EXPECT_EQ(PL(), PL(0, 0));
}

// The excess over 275 by 116 is divided by 25 and 29 and rounded. A height of 250 is 134 / 29 =
// 4.6 steps over and gives 5. A width of 262.5 is half a step short, which rounds to -1, and only
// the clamp makes it 0.
TEST(PlaylistLayoutTest, FittingRoundsHalfAwayAndNeverGoesNegative) {
  struct Case {
    Size size;
    int w, h;
  };
  for (Case c : {Case{{275, 116}, 0, 0}, Case{{287.5, 130.5}, 1, 1}, Case{{287.4, 130.4}, 0, 0},
                 Case{{300, 250}, 1, 5}, Case{{100, 100}, 0, 0}, Case{{400, 232}, 5, 4},
                 Case{{262.5, 116}, 0, 0}}) {
    PL layout = PL::fitting(c.size);
    EXPECT_EQ(layout.widthSteps(), c.w) << c.size.width;
    EXPECT_EQ(layout.heightSteps(), c.h) << c.size.height;
  }
}

TEST(PlaylistLayoutTest, FrameGeometryFollowsTheSize) {
  PL layout(3, 2);  // 350 by 174
  EXPECT_EQ(layout.size(), (Size{350, 174}));
  EXPECT_EQ(layout.titleBar(), (Rect{0, 0, 350, 20}));
  EXPECT_EQ(layout.titleX(), 125);
  // The title bar takes 20 and the bottom part 38, so the middle gets 174 - 20 - 38 = 116.
  EXPECT_EQ(layout.middle(), (Rect{0, 20, 350, 116}));
  EXPECT_EQ(layout.bottomY(), 136);
  // Three width steps make room for the visualizer, two do not.
  EXPECT_TRUE(layout.showsVisualizer());
  EXPECT_FALSE(PL(2, 0).showsVisualizer());
  EXPECT_EQ(layout.closeButton(), (Rect{339, 3, 9, 9}));
  EXPECT_EQ(layout.shadeButton(), (Rect{329, 3, 9, 9}));
  EXPECT_EQ(layout.resizeHandle(), (Rect{330, 154, 20, 20}));
  EXPECT_EQ(layout.shadeTitle(), (Point{5, 4}));
  // Each 25-pixel step adds five glyphs to the narrowest window's 41.
  EXPECT_EQ(layout.shadeTitleGlyphs(), 56);
  EXPECT_EQ(layout.shadeTimeRight(), 320);
  EXPECT_EQ(layout.shadeResizeHandle(), (Rect{321, 3, 9, 9}));
  EXPECT_EQ(layout.list(), (Rect{12, 20, 318, 116}));
  // 116 / 13 is 8.9: a row that would be cut off is not counted.
  EXPECT_EQ(layout.visibleRows(), 8);
  EXPECT_EQ(layout.scrollTrack(), (Rect{335, 20, 8, 116}));
  EXPECT_EQ(layout.scrollUpButton(), (Rect{335, 138, 8, 5}));
  EXPECT_EQ(layout.scrollDownButton(), (Rect{335, 144, 8, 5}));
  EXPECT_EQ(layout.runningTime(), (Point{207, 146}));
  EXPECT_EQ(layout.miniButton(0), (Rect{203, 158, 10, 10}));
  EXPECT_EQ(layout.miniButton(3), (Rect{233, 158, 10, 10}));
  EXPECT_EQ(layout.miniTime(), (Point{266, 159}));
  // W 300: (300 - 100) / 2.
  EXPECT_EQ(PL(1, 0).titleX(), 100);
  EXPECT_EQ(PL::segment, (Size{25, 29}));
  EXPECT_EQ(PL::rowHeight, 13);
  EXPECT_EQ(PL::scrollHandleHeight, 18);
}

TEST(PlaylistLayoutTest, RowsOfTheList) {
  PL layout;
  EXPECT_EQ(layout.list().height, 58);
  EXPECT_EQ(layout.visibleRows(), 4);
  // Rows start 3 below the list's top at 20, so row 3 is at 23 + 3 * 13 = 62.
  EXPECT_EQ(layout.rowRect(0), (Rect{12, 23, 243, 13}));
  EXPECT_EQ(layout.rowRect(3), (Rect{12, 62, 243, 13}));
  // The row is (y - 23) / 13 rounded down: 35.9 is still row 0, and 500 gives 36. Above 23 there
  // is no row.
  EXPECT_EQ(layout.visibleRow(22), std::nullopt);
  EXPECT_EQ(layout.visibleRow(23), 0);
  EXPECT_EQ(layout.visibleRow(35.9), 0);
  EXPECT_EQ(layout.visibleRow(36), 1);
  EXPECT_EQ(layout.visibleRow(500), 36);  // not limited to the visible rows
  // NaN has to be caught before the conversion to an integer, which C++ leaves undefined for it.
  EXPECT_EQ(layout.visibleRow(std::numeric_limits<double>::quiet_NaN()), std::nullopt);

  PL tall(0, 4);
  // The largest offset is the number of rows beyond the 13 visible ones, 20 - 13 = 7, and zero
  // when all fit.
  EXPECT_EQ(tall.maxScrollOffset(5), 0);
  EXPECT_EQ(tall.maxScrollOffset(20), 7);
  EXPECT_EQ(tall.maxScrollOffset(13), 0);
}

TEST(PlaylistLayoutTest, ScrollHandleAndItsInverse) {
  PL layout(0, 4);  // track 174 high: travel 156
  // The handle is 18 high, so its top travels from 20 to 20 + 156 = 176. Fractions outside 0 to 1
  // are clamped, which keeps the handle on its track.
  EXPECT_EQ(layout.scrollHandleY(0), 20);
  EXPECT_EQ(layout.scrollHandleY(0.5), 98);
  EXPECT_EQ(layout.scrollHandleY(1), 176);
  EXPECT_EQ(layout.scrollHandleY(2), 176);
  EXPECT_EQ(layout.scrollHandleY(-1), 20);
  EXPECT_EQ(layout.scrollFraction(98), 0.5);
  EXPECT_EQ(layout.scrollFraction(0), 0);
  EXPECT_EQ(layout.scrollFraction(400), 1);
  // The round trip holds only while the handle position stays fractional: 0.1 gives 35.6, and
  // rounding that to 36 would come back as about 0.103.
  for (double f : {0.0, 0.1, 0.25, 0.333, 0.9, 1.0}) {
    EXPECT_DOUBLE_EQ(layout.scrollFraction(layout.scrollHandleY(f)), f) << f;
  }
}

TEST(PlaylistLayoutTest, MenuButtonsAndTheirPopUps) {
  PL layout;
  EXPECT_EQ(layout.menuButton(PlaylistMenu::add), (Rect{14, 86, 22, 18}));
  EXPECT_EQ(layout.menuButton(PlaylistMenu::remove), (Rect{43, 86, 22, 18}));
  EXPECT_EQ(layout.menuButton(PlaylistMenu::select), (Rect{72, 86, 22, 18}));
  EXPECT_EQ(layout.menuButton(PlaylistMenu::misc), (Rect{101, 86, 22, 18}));
  // This button follows the bottom right corner, 44 from the right and 30 from the bottom, so
  // PL(2, 1) moves it to 275 + 50 - 44 = 281 and 145 - 30 = 115.
  EXPECT_EQ(layout.menuButton(PlaylistMenu::list), (Rect{231, 86, 22, 18}));
  EXPECT_EQ(PL(2, 1).menuButton(PlaylistMenu::list), (Rect{281, 115, 22, 18}));

  // Pop-ups open upwards with their last entry on the button itself. Remove has four entries, so
  // entry 0 is at 86 - 3 * 18 = 32; add has three and starts at 50.
  EXPECT_EQ(layout.menuItem(PlaylistMenu::remove, 3), (Rect{43, 86, 22, 18}));
  EXPECT_EQ(layout.menuItem(PlaylistMenu::remove, 0), (Rect{43, 32, 22, 18}));
  EXPECT_EQ(layout.menuItem(PlaylistMenu::add, 0), (Rect{14, 50, 22, 18}));
  EXPECT_EQ(layout.menuItem(PlaylistMenu::remove, Point{50, 40}), 0);
  EXPECT_EQ(layout.menuItem(PlaylistMenu::remove, Point{50, 50}), 1);
  EXPECT_EQ(layout.menuItem(PlaylistMenu::remove, Point{50, 103.9}), 3);
  // The bottom edge is exclusive: the last entry covers 86 up to, but not including, 104.
  EXPECT_EQ(layout.menuItem(PlaylistMenu::remove, Point{50, 104}), std::nullopt);
  EXPECT_EQ(layout.menuItem(PlaylistMenu::remove, Point{50, 120}), std::nullopt);
  EXPECT_EQ(layout.menuItem(PlaylistMenu::remove, Point{42, 90}), std::nullopt);
}

TEST(PlaylistMenuTest, EntriesInMenuOrder) {
  using I = PlaylistMenu::Item;
  // begin() and end() come from two separate calls, so items() must refer to the same lasting
  // storage each time.
  EXPECT_EQ(std::vector<I>(PlaylistMenu(PlaylistMenu::add).items().begin(),
                           PlaylistMenu(PlaylistMenu::add).items().end()),
            (std::vector<I>{I::addURL, I::addFolder, I::addFile}));
  auto items = [](PlaylistMenu m) { return std::vector<I>(m.items().begin(), m.items().end()); };
  EXPECT_EQ(items(PlaylistMenu::remove),
            (std::vector<I>{I::removeMisc, I::removeAll, I::crop, I::removeSelected}));
  EXPECT_EQ(items(PlaylistMenu::select),
            (std::vector<I>{I::invertSelection, I::selectNone, I::selectAll}));
  EXPECT_EQ(items(PlaylistMenu::misc), (std::vector<I>{I::sort, I::fileInfo, I::options}));
  EXPECT_EQ(items(PlaylistMenu::list), (std::vector<I>{I::newList, I::saveList, I::loadList}));
  EXPECT_EQ(allPlaylistMenus.size(), 5u);
  EXPECT_EQ(allPlaylistMenus[1], PlaylistMenu::remove);
}

const std::string kEllipsis = "\u2026";
// A figure space is as wide as a digit, which keeps padded row numbers aligned.
const std::string kFigureSpace = "\u2007";

TEST(PlaylistDisplayTest, ShadeTitle) {
  EXPECT_EQ(PlaylistDisplay::shadeTitle(std::nullopt, 3, 41), "[No file]");
  // The placeholder ignores both the number and the glyph limit.
  EXPECT_EQ(PlaylistDisplay::shadeTitle(std::nullopt, std::nullopt, 2), "[No file]");
  EXPECT_EQ(PlaylistDisplay::shadeTitle("A Song", 12, 41), "12. A Song");
  EXPECT_EQ(PlaylistDisplay::shadeTitle("A Song", std::nullopt, 41), "A Song");

  std::string sixty(60, 'x');
  // The ellipsis takes one of the 41 places, leaving 40 for the title.
  EXPECT_EQ(PlaylistDisplay::shadeTitle(sixty, std::nullopt, 41), std::string(40, 'x') + kEllipsis);
  std::string fortyOne(41, 'y');
  EXPECT_EQ(PlaylistDisplay::shadeTitle(fortyOne, std::nullopt, 41), fortyOne);
  // The number counts towards the limit: four characters of "12. ", three of the title and the
  // ellipsis make 8.
  EXPECT_EQ(PlaylistDisplay::shadeTitle("1234567", 12, 8), "12. 123" + kEllipsis);
  // Glyph counts below the smallest window's 41 still give at most that many characters.
  EXPECT_EQ(PlaylistDisplay::shadeTitle("abc", std::nullopt, 1), kEllipsis);
  EXPECT_EQ(PlaylistDisplay::shadeTitle("abc", std::nullopt, 0), "");
  EXPECT_EQ(PlaylistDisplay::shadeTitle("abc", std::nullopt, -4), "");
  // An empty title is still a title: it keeps its number and does not become the placeholder.
  EXPECT_EQ(PlaylistDisplay::shadeTitle("", 7, 41), "7. ");

  // Characters are counted as people see them: accented letters and combining sequences are one.
  std::string accented;
  // Each letter is two code points, so cutting by bytes or code points would keep too few letters
  // or split one from its accent.
  for (int i = 0; i < 45; ++i) accented += "e\u0301";
  std::string expected;
  for (int i = 0; i < 40; ++i) expected += "e\u0301";
  EXPECT_EQ(PlaylistDisplay::shadeTitle(accented, std::nullopt, 41), expected + kEllipsis);
  std::string umlauts;
  for (int i = 0; i < 41; ++i) umlauts += "\u00FC";
  EXPECT_EQ(PlaylistDisplay::shadeTitle(umlauts, std::nullopt, 41), umlauts);
}

TEST(PlaylistDisplayTest, DurationAndRunningTime) {
  EXPECT_EQ(PlaylistDisplay::duration(std::nullopt), "");
  // Seconds are rounded before they are split into minutes, so 61.5 becomes 62. Minutes run past
  // 59 here, without an hours field.
  EXPECT_EQ(PlaylistDisplay::duration(61.5), "1:02");
  EXPECT_EQ(PlaylistDisplay::duration(3725), "62:05");
  EXPECT_EQ(PlaylistDisplay::duration(0.4), "0:00");
  EXPECT_EQ(PlaylistDisplay::duration(std::numeric_limits<double>::infinity()), "0:00");
  EXPECT_EQ(PlaylistDisplay::duration(std::numeric_limits<double>::quiet_NaN()), "0:00");

  // Unlike duration(), the total gains an hours field from 3600 seconds on. The plus sign appears
  // when the last argument is false.
  EXPECT_EQ(PlaylistDisplay::runningTime(75.4, 3725, false), "1:15/1:02:05+");
  EXPECT_EQ(PlaylistDisplay::runningTime(75.4, 3725, true), "1:15/1:02:05");
  // Rounding comes first, so 3599.5 carries into a full hour instead of showing 59:60.
  EXPECT_EQ(PlaylistDisplay::runningTime(0, 3599.5, true), "0:00/1:00:00");
  EXPECT_EQ(PlaylistDisplay::runningTime(std::numeric_limits<double>::quiet_NaN(), 59.5, true),
            "0:00/1:00");
}

TEST(PlaylistDisplayTest, RowNumbersPadWithFigureSpaces) {
  // The index counts from zero and the padding follows the digits of the total: 120 has three, so
  // "5" gets two spaces.
  EXPECT_EQ(PlaylistDisplay::number(4, 120), kFigureSpace + kFigureSpace + "5. ");
  EXPECT_EQ(PlaylistDisplay::number(0, 0), "1. ");
  EXPECT_EQ(PlaylistDisplay::number(0, 1), "1. ");
  EXPECT_EQ(PlaylistDisplay::number(9, 10), "10. ");
  EXPECT_EQ(PlaylistDisplay::number(8, 10), kFigureSpace + "9. ");
  EXPECT_EQ(PlaylistDisplay::number(99, 1000), kFigureSpace + "100. ");
}

}  // namespace
}  // namespace ondrel
