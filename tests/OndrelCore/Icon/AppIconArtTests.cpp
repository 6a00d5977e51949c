// The icon drawing probed pixel by pixel at places away from edges and glows, in design units of
// the 1024-pixel picture unless said otherwise.
#include <gtest/gtest.h>

#include <QColor>

#include "OndrelCore/Icon/AppIconArt.h"

namespace ondrel {
namespace {

using AppIconArt::Bars;

QColor at(const QImage& image, double x, double y) { return image.pixelColor(static_cast<int>(x), static_cast<int>(y)); }

// The centre of segment j (1 = lowest) of bar i, and of the peak marker slot above segment p.
double barCentreX(int i) { return 231 + 82 * i + 35; }
double segmentCentreY(int j) { return 764 + 6 - 46 * j + 18; }
double markerCentreY(int p) { return 764 + 24 - 46 * (p + 1) + 6; }

bool isAmber(const QColor& c) { return c.red() > 170 && c.green() > 90 && c.blue() < c.green() && c.alpha() == 255; }
bool isPale(const QColor& c) { return c.red() > 240 && c.green() > 215 && c.blue() > 150; }
bool isDark(const QColor& c) { return c.red() < 70 && c.green() < 50 && c.blue() < 30 && c.alpha() == 255; }

TEST(AppIconArtTest, StillBarsShowAmberSegmentsDarkSlotsAndPeaksOverAllButBarTwo) {
  const QImage icon = AppIconArt::detailed(1024, Bars::still());
  ASSERT_EQ(icon.format(), QImage::Format_RGBA8888_Premultiplied);
  ASSERT_EQ(icon.size(), QSize(1024, 1024));
  const Bars& still = Bars::still();
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    for (int j = 1; j <= 10; ++j) {
      const QColor c = at(icon, barCentreX(i), segmentCentreY(j));
      if (j <= still.heights[i]) {
        EXPECT_TRUE(isAmber(c)) << j << ": " << c.name().toStdString();
      } else if (j != still.peaks[i] + 1 || still.peaks[i] <= still.heights[i]) {
        // An unlit slot (the marker of peak p sits in the slot of segment p + 1).
        EXPECT_TRUE(isDark(c)) << j << ": " << c.name().toStdString();
      }
    }
    const QColor marker = at(icon, barCentreX(i), markerCentreY(static_cast<int>(still.peaks[i])));
    EXPECT_EQ(isPale(marker), i != 2) << marker.name().toStdString();
  }
  // Pale near the top of the panel, deep orange at the base, whatever the bar.
  const QColor top = at(icon, barCentreX(2), segmentCentreY(10));
  const QColor base = at(icon, barCentreX(2), segmentCentreY(1));
  EXPECT_GT(top.green(), 200);
  EXPECT_GT(top.blue(), 120);
  EXPECT_LT(base.green(), 130);
  EXPECT_LT(base.blue(), 60);
}

TEST(AppIconArtTest, SegmentAndMarkerEdges) {
  // A bar of 10 reaches y 310; a peak of 10 over a lower bar marks 282 to 294.
  const QImage full = AppIconArt::detailed(1024, Bars{{10}, {10}});
  EXPECT_TRUE(isAmber(at(full, 266, 311)));
  EXPECT_FALSE(isAmber(at(full, 266, 306)));
  const QImage marker = AppIconArt::detailed(1024, Bars{{0}, {10}});
  EXPECT_TRUE(isPale(at(marker, 266, 283)));
  EXPECT_TRUE(isPale(at(marker, 266, 293)));
  EXPECT_FALSE(isPale(at(marker, 266, 279)));
  EXPECT_FALSE(isPale(at(marker, 266, 297)));
}

TEST(AppIconArtTest, AFramesGlowReachesAFewPixelsAroundItsBarsAndNoFurther) {
  // At 256 pixels the glow is a Gaussian of 2.25 pixels (reach 7). Bars 0 and 6 stand full: bar 0
  // covers x 57.75..75.25, bar 6 ends at x 198.25; both cover y 77.5..190. Pixels are probed
  // against the background: just outside a bar's edge the glow shows, well beyond its reach the
  // picture is the background's.
  const AppIconArt::Frames frames(256);
  const QImage frame = frames.image(Bars{{10, 0, 0, 0, 0, 0, 10}, {0, 0, 0, 0, 0, 0, 0}});
  struct Probe {
    int x, y;
    bool glows;
  };
  const Probe probes[] = {
      {55, 140, true},  {47, 140, false},   // left of bar 0
      {66, 75, true},   {66, 67, false},    // above bar 0
      {66, 192, true},  {66, 200, false},   // below bar 0
      {201, 140, true}, {209, 140, false},  // right of bar 6
      {79, 140, true},  {128, 140, false},  // right of bar 0, and the empty middle
  };
  for (const Probe& probe : probes) {
    SCOPED_TRACE(::testing::Message() << probe.x << "," << probe.y);
    EXPECT_EQ(frame.pixel(probe.x, probe.y) != frames.background().pixel(probe.x, probe.y), probe.glows);
  }
}

TEST(AppIconArtTest, SettledBarsDrawNothingOverTheEmptyPanel) {
  const Bars settled{std::vector<std::int64_t>(7, 0), std::vector<std::int64_t>(7, 0)};
  EXPECT_EQ(AppIconArt::detailed(256, settled), AppIconArt::detailed(256, std::nullopt));
  const AppIconArt::Frames frames(256);
  EXPECT_EQ(frames.image(settled), frames.background());
  EXPECT_NE(frames.image(Bars::still()), frames.background());
}

// Frames draw each picture in memory kept from the last one: a frame the caller still holds stays
// as it was, and every frame in a run is the picture a fresh Frames draws for the same bars.
TEST(AppIconArtTest, FramesInARunAreTheSameAsFreshOnesAndHeldFramesStay) {
  const Bars low{{1, 0, 2, 0, 1, 0, 3}, {4, 0, 2, 5, 1, 0, 3}};
  const Bars high{{10, 9, 8, 7, 6, 5, 4}, {10, 10, 9, 9, 8, 8, 7}};
  const Bars settled{std::vector<std::int64_t>(7, 0), std::vector<std::int64_t>(7, 0)};
  auto fresh = [](const Bars& bars) { return AppIconArt::Frames(256).image(bars); };
  const AppIconArt::Frames frames(256);
  const QImage held = frames.image(high);
  EXPECT_EQ(frames.image(low), fresh(low));
  EXPECT_EQ(frames.image(settled), fresh(settled));
  EXPECT_EQ(frames.image(high), fresh(high));
  EXPECT_EQ(held, fresh(high));
  for (const Bars* bars : {&low, &high, &low, &settled}) EXPECT_EQ(frames.image(*bars), fresh(*bars));
  EXPECT_EQ(held, fresh(high));
}

TEST(AppIconArtTest, GridOnlyAboveTwoHundredFiftyFivePixels) {
  // The vertical grid line at x 200...202, between two horizontal ones, away from the bars.
  const QColor line = at(AppIconArt::image(1024), 201, 300);
  EXPECT_NEAR(line.red(), 26, 2);
  EXPECT_NEAR(line.green(), 20, 2);
  EXPECT_NEAR(line.blue(), 10, 2);
  const QColor panel = at(AppIconArt::image(1024), 195, 300);
  EXPECT_NEAR(panel.red(), 13, 2);
  // At 256 pixels the line covers half of pixel 50; at 128 there is none.
  const QImage i256 = AppIconArt::image(256);
  EXPECT_GE(i256.pixelColor(50, 75).red(), 17);
  EXPECT_LE(i256.pixelColor(49, 75).red(), 14);
  EXPECT_LE(AppIconArt::image(128).pixelColor(25, 37).red(), 14);
}

TEST(AppIconArtTest, SmallSizesAreTheSimpleDrawings) {
  struct Probe {
    int pixels;
    QPoint amber;
    QPoint panel;
  };
  for (const Probe& probe : {Probe{16, {7, 8}, {4, 4}}, Probe{32, {13, 17}, {8, 8}}, Probe{64, {26, 34}, {16, 16}}}) {
    SCOPED_TRACE(probe.pixels);
    const QImage image = AppIconArt::image(probe.pixels);
    ASSERT_EQ(image.size(), QSize(probe.pixels, probe.pixels));
    EXPECT_TRUE(isAmber(image.pixelColor(probe.amber))) << image.pixelColor(probe.amber).name().toStdString();
    const QColor panel = image.pixelColor(probe.panel);
    EXPECT_NEAR(panel.red(), 13, 2);
    EXPECT_NEAR(panel.green(), 11, 2);
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);  // outside the rounded square
  }
}

TEST(AppIconArtTest, BarsCompareElementByElementAndBadSizesGiveNullImages) {
  EXPECT_EQ((Bars{{1, 2}, {3, 4}}), (Bars{{1, 2}, {3, 4}}));
  EXPECT_NE((Bars{{1, 2}, {3, 4}}), (Bars{{1, 2}, {3, 5}}));
  EXPECT_NE((Bars{{1, 2}, {3, 4}}), (Bars{{1, 2, 0}, {3, 4}}));
  for (int pixels : {0, -1, -300}) {
    EXPECT_TRUE(AppIconArt::image(pixels).isNull());
    EXPECT_TRUE(AppIconArt::detailed(pixels, Bars::still()).isNull());
    EXPECT_TRUE(AppIconArt::avatar(pixels).isNull());
    EXPECT_TRUE(AppIconArt::touch(pixels).isNull());
    EXPECT_TRUE(AppIconArt::Frames(pixels).image(Bars::still()).isNull());
  }
}

TEST(AppIconArtTest, AvatarAndTouchFillTheSquare) {
  for (const QImage& image : {AppIconArt::avatar(128), AppIconArt::touch(128)}) {
    EXPECT_EQ(image.pixelColor(1, 1).alpha(), 255);
    EXPECT_EQ(image.pixelColor(126, 126).alpha(), 255);
  }
}

}  // namespace
}  // namespace ondrel
