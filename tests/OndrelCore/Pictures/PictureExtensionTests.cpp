// The extension of picture bytes told by their content, for pictures Qt writes itself.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include "OndrelCore/Pictures/PictureExtension.h"

namespace ondrel {
namespace {

std::string encoded(const char* format) {
  QImage image(8, 4, QImage::Format_RGB32);
  image.fill(Qt::red);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(image.save(&buffer, format)) << format;
  return bytes.toStdString();
}

TEST(PictureExtension, TheContentNamesTheExtension) {
  struct Case {
    const char* format;  // written by Qt
    const char* expected;
  };
  const Case cases[] = {{"JPG", "jpg"}, {"PNG", "png"}, {"BMP", "bmp"}, {"PPM", "img"}, {"XPM", "img"}};
  for (const Case& c : cases) EXPECT_EQ(pictureExtension(encoded(c.format)), c.expected) << c.format;
  // A GIF of one pixel (Qt reads GIFs but does not write them).
  const std::string gif("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00,"
                        "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
                        43);
  EXPECT_EQ(pictureExtension(gif), "gif");
  EXPECT_EQ(pictureExtension("plain text, no picture"), std::nullopt);
  EXPECT_EQ(pictureExtension(""), std::nullopt);
}

}  // namespace
}  // namespace ondrel
