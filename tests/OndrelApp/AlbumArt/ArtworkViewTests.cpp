// The album-art panel rendered on Qt's offscreen platform: the picture fitted by its aspect and
// smoothed, equal black bars, and black without a picture.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "OndrelApp/AlbumArt/ArtworkView.h"
#include "tests/support/QtTestApp.h"

namespace ondrel {
namespace {

QImage render(ArtworkView& view) {
  QImage out(view.size(), QImage::Format_RGB32);
  out.fill(Qt::magenta);
  view.render(&out);
  return out;
}

bool isBlack(QRgb pixel) { return qRed(pixel) < 8 && qGreen(pixel) < 8 && qBlue(pixel) < 8; }

// The rows (or columns) of black at either end of the middle column (or row).
std::pair<int, int> bars(const QImage& image, bool vertical) {
  const int n = vertical ? image.height() : image.width();
  const auto at = [&](int i) { return vertical ? image.pixel(image.width() / 2, i) : image.pixel(i, image.height() / 2); };
  int first = 0, last = 0;
  while (first < n && isBlack(at(first))) ++first;
  while (last < n && isBlack(at(n - 1 - last))) ++last;
  return {first, last};
}

TEST(ArtworkView, ThePictureFitsByItsAspectSmoothedBetweenBlackBars) {
  testing::OffscreenApp app;
  ArtworkView view;
  view.resize(256, 256);
  EXPECT_TRUE(view.testAttribute(Qt::WA_TransparentForMouseEvents));

  // No picture: all black.
  const QImage empty = render(view);
  for (int y = 0; y < 256; y += 15)
    for (int x = 0; x < 256; x += 15) ASSERT_TRUE(isBlack(empty.pixel(x, y))) << x << ", " << y;

  // 100 x 100 of four blocks fills the whole panel, smoothed across the blocks' edges.
  QImage blocks(100, 100, QImage::Format_RGB32);
  QPainter paint(&blocks);
  paint.fillRect(0, 0, 50, 50, Qt::red);
  paint.fillRect(50, 0, 50, 50, Qt::blue);
  paint.fillRect(0, 50, 50, 50, Qt::green);
  paint.fillRect(50, 50, 50, 50, Qt::white);
  paint.end();
  view.setImage(blocks);
  const QImage filled = render(view);
  EXPECT_EQ(filled.pixel(2, 2), qRgb(255, 0, 0));
  EXPECT_EQ(filled.pixel(253, 2), qRgb(0, 0, 255));
  EXPECT_EQ(filled.pixel(2, 253), qRgb(0, 255, 0));
  EXPECT_EQ(filled.pixel(253, 253), qRgb(255, 255, 255));
  bool blended = false;
  for (int x = 120; x < 136; ++x) {
    const QRgb p = filled.pixel(x, 60);
    blended = blended || (qRed(p) > 20 && qRed(p) < 235 && qBlue(p) > 20 && qBlue(p) < 235);
  }
  EXPECT_TRUE(blended) << "no hard step between red and blue";

  // 2:1 gets equal bars above and below, 1:2 left and right.
  for (const bool wide : {true, false}) {
    QImage shape(wide ? QSize(200, 100) : QSize(100, 200), QImage::Format_RGB32);
    shape.fill(Qt::yellow);
    view.setImage(shape);
    const auto [before, after] = bars(render(view), wide);
    EXPECT_NEAR(before, 64, 1) << wide;
    EXPECT_LE(std::abs(before - after), 1) << wide;
    const auto [side1, side2] = bars(render(view), !wide);
    EXPECT_EQ(side1 + side2, 0) << "the other axis is filled";
  }

  // A publication without a picture turns the panel black at once.
  view.setImage({});
  EXPECT_TRUE(isBlack(render(view).pixel(128, 128)));
}

TEST(ArtworkView, ThePictureRectangleLiesOnDevicePixels) {
  // At 1.5 device pixels per point every edge lands on a whole device pixel.
  const QRectF r = ArtworkView::pictureRect(QRectF(0, 0, 255, 255), QSize(300, 100), 1.5);
  for (const double edge : {r.left(), r.top(), r.right(), r.bottom()}) EXPECT_DOUBLE_EQ(edge * 1.5, std::round(edge * 1.5));
  EXPECT_NEAR(r.width(), 255, 1);
  EXPECT_NEAR(r.center().y(), 127.5, 0.5);
  EXPECT_TRUE(ArtworkView::pictureRect(QRectF(0, 0, 10, 10), QSize(), 1).isEmpty());
}

}  // namespace
}  // namespace ondrel
