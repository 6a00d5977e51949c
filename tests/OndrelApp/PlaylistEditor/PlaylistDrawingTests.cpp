// The playlist view's drawing on the offscreen platform: the frame decoded through the coded skin
// at several sizes and shaded, the rows through the text rectangles the view computes and the
// pixels it paints, the readouts and the timer's repaints on virtual time.
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QFontMetricsF>

#include <array>
#include <filesystem>
#include <set>

#include "OndrelApp/Windows/SkinFont.h"
#include "PlaylistViewTestSupport.h"

namespace ondrel {
namespace {

using testing::CodedPixel;
using testing::PlaylistViewTest;

// A pixel of the playlist sheet, in either focus state for the frame's top row.
bool isPledit(const std::optional<CodedPixel>& p, int x, int y) {
  return p && p->sheet == SkinSheet::pledit && p->x == x && p->y == y;
}
bool isTop(const std::optional<CodedPixel>& p, int x, int y) { return isPledit(p, x, y) || isPledit(p, x, y + 21); }

TEST_F(PlaylistViewTest, FrameFollowsTheLayoutAtEverySize) {
  struct Case {
    int w, h;
  };
  for (Case c : {Case{0, 4}, Case{3, 4}, Case{5, 8}}) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h);
    setSteps(c.w, c.h);
    const double W = 275 + 25 * c.w, H = 116 + 29 * c.h;
    ASSERT_EQ(view->width(), int(W));
    ASSERT_EQ(view->height(), int(H));
    const QImage shot = render();
    const double titleX = std::floor((W - 100) / 2);
    // The left filler run ends exactly at the title: its last pixel is the tile's last column.
    EXPECT_TRUE(isTop(at(shot, titleX - 1, 5), 127 + 24, 5));
    EXPECT_TRUE(isTop(at(shot, titleX, 5), 26, 5));
    EXPECT_TRUE(isTop(at(shot, titleX + 99, 5), 125, 5));
    // The right filler run ends exactly at the top-right corner.
    if (W - 25 > titleX + 100) {
      EXPECT_TRUE(isTop(at(shot, W - 26, 5), 127 + 24, 5));
    }
    EXPECT_TRUE(isTop(at(shot, W - 25, 5), 153, 5));
    // Edges, list background.
    EXPECT_TRUE(isPledit(at(shot, 3, 20), 3, 42));
    EXPECT_TRUE(isPledit(at(shot, W - 20, 20 + 29 + 2), 31, 44));
    EXPECT_EQ(shot.pixel(100, 100), 0xFF000000u);
    // The bottom bar: the tile run starts at 125, the visualizer from 3 width steps at W - 225.
    const double bottom = H - 38;
    EXPECT_TRUE(isPledit(at(shot, 124, bottom), 124, 72));
    if (c.w == 0) {
      EXPECT_TRUE(isPledit(at(shot, 125, bottom), 126, 72));
    }
    if (c.w == 3) {
      EXPECT_TRUE(isPledit(at(shot, 125, bottom), 205, 0));
    }
    if (c.w == 5) {
      EXPECT_TRUE(isPledit(at(shot, 125, bottom), 179, 0));
      EXPECT_TRUE(isPledit(at(shot, 174, bottom), 179 + 24, 0));
      EXPECT_TRUE(isPledit(at(shot, 175, bottom), 205, 0));
    }
    EXPECT_TRUE(isPledit(at(shot, W - 150, bottom + 1), 126, 73));
    // With no items the thumb sits at the top.
    EXPECT_TRUE(isPledit(at(shot, W - 15, 20), 52, 53));
  }
}

TEST_F(PlaylistViewTest, ThumbPressedButtonsAndAnOpenMenuAreDrawn) {
  fill(25);  // 13 visible rows: 12 spare
  for (auto [offset, y] : {std::pair{0, 20}, {3, 20 + 39}, {12, 20 + 156}}) {
    view->setScrollOffset(offset);
    const QImage shot = render();
    EXPECT_TRUE(isPledit(at(shot, 275 - 15, y), 52, 53)) << offset;
    EXPECT_FALSE(isPledit(at(shot, 275 - 15, y - 1), 52, 52)) << offset;
  }
  // The grabbed thumb is drawn pressed.
  press(QPoint(262, 20 + 156 + 4));
  EXPECT_TRUE(isPledit(at(render(), 275 - 15, 176), 61, 53));
  release(QPoint(262, 176 + 4));

  // Close and shade: pressed while held over them.
  press(QPoint(275 - 11 + 4, 7));
  EXPECT_TRUE(isPledit(at(render(), 275 - 11, 3), 52, 42));
  move(QPoint(200, 7));
  EXPECT_TRUE(isTop(at(render(), 275 - 11, 3), 153 + 14, 3));
  release(QPoint(200, 7));
  press(QPoint(275 - 21 + 4, 7));
  EXPECT_TRUE(isPledit(at(render(), 275 - 21, 3), 62, 42));
  release(QPoint(275 - 21 + 4, 7));  // told onShade, which the test leaves unset

  // The remove menu: its bar and entries above the button, the bottom one highlighted; moving up
  // highlights the top one.
  const auto sprites = Sprite::Playlist::menu(PlaylistMenu::remove);
  const PlaylistLayout l = view->layout();
  const Rect top = l.menuItem(PlaylistMenu::remove, 0), bottom = l.menuItem(PlaylistMenu::remove, 3);
  press(QPoint(43 + 5, 232 - 30 + 5));
  QImage shot = render();
  EXPECT_TRUE(isPledit(at(shot, top.x - 3, top.y), sprites.bar.x, sprites.bar.y));
  EXPECT_TRUE(isPledit(at(shot, bottom.x, bottom.y), sprites.items[3].pressed.x, sprites.items[3].pressed.y));
  EXPECT_TRUE(isPledit(at(shot, top.x, top.y), sprites.items[0].normal.x, sprites.items[0].normal.y));
  move(QPoint(int(top.x) + 5, int(top.y) + 5));
  shot = render();
  EXPECT_TRUE(isPledit(at(shot, bottom.x, bottom.y), sprites.items[3].normal.x, sprites.items[3].normal.y));
  EXPECT_TRUE(isPledit(at(shot, top.x, top.y), sprites.items[0].pressed.x, sprites.items[0].pressed.y));
  move(QPoint(200, 100));  // over nothing: the release performs nothing
  release(QPoint(200, 100));
  EXPECT_EQ(playback.playlist().items().size(), 25u);
  EXPECT_TRUE(menuTitles.empty());
}

TEST_F(PlaylistViewTest, ShadeBarShowsTitleCutToItsGlyphsAndTheTimeEndingThirtyFromTheRight) {
  window->setShaded(true);
  window->applySize();
  ASSERT_EQ(view->height(), 14);
  EXPECT_EQ(view->shadeTitleText(), "[No file]");
  EXPECT_EQ(view->shadeTimeText(), "");
  QImage shot = render();
  const Sprite open = Sprite::Font::glyph("[");
  EXPECT_TRUE(isPledit(at(shot, 0, 0), 72, 42));
  EXPECT_TRUE(isPledit(at(shot, 25, 0), 72, 57));
  EXPECT_EQ(at(shot, 5, 4), (CodedPixel{open.sheet, open.x, open.y}));

  // "1. " and a file named with 39 letters: 42 characters on 41 glyphs show 40 and an ellipsis.
  const auto folder = testing::makeTempFolder("shade");
  const auto named = folder / (std::string(39, 'A') + ".wav");
  std::filesystem::copy_file(testing::shellFiles() / "t0.wav", named);
  playback.insert(std::vector<PlaylistItem>{PlaylistItem(URL::fileURL(named.string()))}, std::nullopt, false);
  testing::run(queue, playback.play(0));
  EXPECT_EQ(view->shadeTitleText(), "1. " + std::string(37, 'A') + "\u2026");
  EXPECT_EQ(view->shadeTimeText(), "0:01");
  shot = render();
  const Sprite zero = Sprite::Font::glyph("0");
  const Sprite one = Sprite::Font::glyph("1");
  const Sprite a = Sprite::Font::glyph("A");
  EXPECT_EQ(at(shot, 275 - 30 - 20, 4), (CodedPixel{zero.sheet, zero.x, zero.y}));
  EXPECT_EQ(at(shot, 275 - 30 - 5, 4), (CodedPixel{one.sheet, one.x, one.y}));
  EXPECT_EQ(at(shot, 5 + 5 * 39, 4), (CodedPixel{a.sheet, a.x, a.y}));
  // Pressed unshade while held.
  press(QPoint(275 - 21 + 3, 6));
  EXPECT_TRUE(isPledit(at(render(), 275 - 21, 3), 150, 42));
  release(QPoint(275 - 21 + 3, 6));
}

TEST_F(PlaylistViewTest, RowsNumberQueueAndPlaceTheirTexts) {
  // Numbering with figure spaces for 9, 10-99 and 100-999 rows.
  const std::string fs = "\u2007";
  struct Case {
    std::size_t n;
    int offset;
    std::vector<std::string> firstTwo;
  };
  for (const Case& c : {Case{9, 0, {"1. r0", "2. r1"}}, Case{10, 0, {fs + "1. r0", fs + "2. r1"}},
                        Case{99, 8, {fs + "9. r8", "10. r9"}}, Case{100, 8, {fs + fs + "9. r8", fs + "10. r9"}}}) {
    playback.removeAll();
    fill(c.n);
    view->setScrollOffset(c.offset);
    EXPECT_EQ(view->rowText(0)->left, c.firstTwo[0]) << c.n;
    EXPECT_EQ(view->rowText(1)->left, c.firstTwo[1]) << c.n;
  }
  playback.removeAll();
  const auto id = fill(20);
  playback.toggleQueued({id[1]});
  EXPECT_EQ(view->rowText(1)->right, "[1] 0:05");
  EXPECT_EQ(view->rowText(0)->right, "0:05");

  // The rectangles: right text ends 3 before the row's end; the left box leaves 8 more.
  const QFont font = skinListFont("Arial");
  const QFontMetricsF metrics(font);
  for (int r : {0, 1, 12}) {
    const auto row = *view->rowText(r);
    EXPECT_DOUBLE_EQ(row.row.y, 23 + 13.0 * r);
    EXPECT_DOUBLE_EQ(row.rightAt.x + row.rightWidth, row.row.maxX() - 3);
    EXPECT_NEAR(row.rightWidth, metrics.horizontalAdvance(QString::fromStdString(row.right)), 1e-9);
    EXPECT_DOUBLE_EQ(row.leftBox.width, row.row.width - row.rightWidth - 8);
    EXPECT_DOUBLE_EQ(row.textTop, row.row.y + (13 - metrics.ascent() - metrics.descent()) / 2 - 1);
  }

  // Painted text stays inside its boxes: row 1's right text ends at most 3 before the row's end,
  // and its ink lies between the text top and the row's bottom.
  const QImage shot = render();
  const auto row1 = *view->rowText(1);
  int rightmost = -1, topmost = 1000, lowest = -1;
  for (int y = int(row1.row.y); y < int(row1.row.maxY()); ++y)
    for (int x = 12; x < 255; ++x)
      if (qGreen(shot.pixel(x, y)) > 0) {
        rightmost = std::max(rightmost, x);
        topmost = std::min(topmost, y);
        lowest = std::max(lowest, y);
      }
  EXPECT_LE(rightmost, int(row1.row.maxX()) - 3);
  EXPECT_GE(rightmost, int(row1.row.maxX()) - 6);
  EXPECT_GE(topmost, int(std::floor(row1.textTop)));
  EXPECT_LT(lowest, int(row1.row.maxY()));

  // A long title is cut with an ellipsis inside its box; a row without duration or queue has no
  // right text and uses the row width less 8.
  std::vector<PlaylistItem> longRow;
  longRow.emplace_back(file("t0.wav"), std::string(80, 'W'), std::nullopt);
  playback.insert(std::move(longRow), 0, false);
  const auto cut = *view->rowText(0);
  EXPECT_TRUE(cut.right.empty());
  EXPECT_DOUBLE_EQ(cut.leftBox.width, cut.row.width - 8);
  EXPECT_TRUE(cut.leftShown.endsWith(QChar(0x2026)));
  EXPECT_LE(metrics.horizontalAdvance(cut.leftShown), cut.leftBox.width);
}

TEST_F(PlaylistViewTest, SelectedAndCurrentRowsUseTheStyleColoursAndAFourteenthRowIsCut) {
  const auto id = fill(20);
  testing::run(queue, playback.play(2));
  click(QPoint(100, 193));  // the 14th row, partly visible
  const auto fourteenth = *view->rowText(13);
  EXPECT_DOUBLE_EQ(fourteenth.row.y, 192);
  const QImage shot = render();
  const QRgb blue = 0xFF0000FF;
  EXPECT_EQ(shot.pixel(254, 192), blue);
  EXPECT_EQ(shot.pixel(254, 193), blue);
  EXPECT_NE(shot.pixel(254, 194), blue);  // the list ends at 194
  // The current row's text is white (grey where anti-aliased), the others green.
  auto inks = [&](int r) {
    int white = 0, green = 0, other = 0;
    for (int y = 23 + 13 * r; y < 36 + 13 * r; ++y)
      for (int x = 13; x < 250; ++x) {
        const QRgb c = shot.pixel(x, y);
        if ((c & 0xFFFFFF) == 0) continue;
        if (qRed(c) == qGreen(c) && qGreen(c) == qBlue(c) && qRed(c) > 128) ++white;
        else if (qRed(c) == 0 && qBlue(c) == 0 && qGreen(c) > 128) ++green;
        else if (!(qRed(c) == qGreen(c) && qGreen(c) == qBlue(c)) && !(qRed(c) == 0 && qBlue(c) == 0)) ++other;
      }
    return std::array<int, 3>{white, green, other};
  };
  const auto current = inks(2), plain = inks(1);
  EXPECT_GT(current[0], 10);
  EXPECT_EQ(current[1], 0);
  EXPECT_EQ(current[2], 0);
  EXPECT_GT(plain[1], 10);
  EXPECT_EQ(plain[0], 0);
  EXPECT_EQ(plain[2], 0);
  EXPECT_TRUE(view->rowText(2)->current);
  (void)id;
}

TEST(PlaylistFontTest, ArialAndAnUnknownFamilyResolveToLiberationSans) {
  testing::OffscreenApp app;
  for (const char* family : {"Arial", "No Such Family 7f3a"}) {
    const QFont font = skinListFont(family);
    EXPECT_EQ(QFontInfo(font).family(), QStringLiteral("Liberation Sans")) << family;
    EXPECT_EQ(font.pixelSize(), 9);
  }
}

TEST_F(PlaylistViewTest, ReadoutsShowRunningAndSmallTimes) {
  EXPECT_EQ(view->runningTimeText(), "0:00/0:00");
  const auto id = fill(3);
  EXPECT_EQ(view->runningTimeText(), "0:00/0:15");
  clickRow(0);
  clickRow(2, Qt::ControlModifier);
  EXPECT_EQ(view->runningTimeText(), "0:10/0:15");
  std::vector<PlaylistItem> more;
  more.emplace_back(file("t1.wav"), "long", 3600.0 * 99);
  more.emplace_back(file("t2.wav"), "unknown", std::nullopt);
  playback.insert(std::move(more), std::nullopt, false);
  EXPECT_EQ(view->runningTimeText(), "0:10/99:00:15+");
  view->selectAll();
  const std::string text = view->runningTimeText();
  EXPECT_EQ(text, "99:00:15/99:00:15+");
  std::vector<PlaylistItem> hours;
  hours.emplace_back(file("t3.wav"), "h", 3600.0 * 900);
  playback.insert(std::move(hours), std::nullopt, false);
  view->selectAll();
  // 20 characters: the clip at 90 x 6 shows 18 glyphs.
  ASSERT_EQ(view->runningTimeText(), "999:00:15/999:00:15+");
  const QImage shot = render();
  const Sprite plus = Sprite::Font::glyph("+");
  const Sprite five = Sprite::Font::glyph("5");
  const Sprite one = Sprite::Font::glyph("1");
  const double x0 = 275 - 143, y0 = 232 - 28;
  EXPECT_EQ(at(shot, x0 + 5 * 17, y0), (CodedPixel{one.sheet, one.x, one.y}));
  EXPECT_NE(at(shot, x0 + 5 * 19, y0), (CodedPixel{plus.sheet, plus.x, plus.y}));
  EXPECT_NE(at(shot, x0 + 5 * 18, y0), (CodedPixel{five.sheet, five.x, five.y}));

  // The small time: elapsed, remaining with the sign before the digits, absent while stopped.
  EXPECT_EQ(view->miniTimeText(), std::nullopt);
  auto plugin = std::make_shared<testing::FakePluginSource>();
  plugin->currentState = PlaybackState::playing;
  plugin->time = 175.4;
  plugin->currentTrack = testing::pluginTrack(180);
  source->current = plugin;
  EXPECT_EQ(view->miniTimeText(), "  2:55");
  bool remaining = true;
  view->showsRemainingTime = [&] { return remaining; };
  EXPECT_EQ(view->miniTimeText(), " -0:04");
  plugin->time = 175;
  EXPECT_EQ(view->miniTimeText(), " -0:05");
  const QImage mini = render();
  const Sprite minus = Sprite::Font::glyph("-");
  EXPECT_EQ(at(mini, 275 - 84 + 5, 232 - 15), (CodedPixel{minus.sheet, minus.x, minus.y}));
  (void)id;
}

TEST_F(PlaylistViewTest, PausedSmallTimeBlinksAndTheTimerRepaintsOnlyOnChange) {
  auto plugin = std::make_shared<testing::FakePluginSource>();
  plugin->currentState = PlaybackState::paused;
  plugin->time = 12;
  plugin->currentTrack = testing::pluginTrack(60);
  source->current = plugin;
  source->announce(PlayerEvent::stateChanged(PlaybackState::paused));
  for (auto [t, shown] : {std::pair{0.5, true}, {1.0, false}, {1.0, true}, {1.0, false}}) {
    queue.advance(t);
    EXPECT_EQ(view->miniTimeText().has_value(), shown);
  }

  // 0.25 s ticks: while the shown second stands still and nothing blinks, no repaint.
  plugin->currentState = PlaybackState::playing;
  auto run = [&](double seconds) {
    for (double t = 0; t < seconds - 1e-9; t += 0.25) {
      queue.advance(0.25);
      QApplication::processEvents();
    }
  };
  run(0.25);
  int start = view->paintCount();
  run(2);
  EXPECT_EQ(view->paintCount(), start);
  // Once a second while time moves: 4 s of playing give 4 repaints.
  start = view->paintCount();
  for (int i = 0; i < 16; ++i) {
    plugin->time += 0.25;
    run(0.25);
  }
  EXPECT_EQ(view->paintCount() - start, 4);
}

}  // namespace
}  // namespace ondrel
