#include "OndrelApp/DockIcon/WindowIcon.h"

#include <QGuiApplication>
#include <QPixmap>

#include <future>
#include <vector>

#include "OndrelCore/Icon/AppIconArt.h"

namespace ondrel {

namespace {

// In the X window icon's own format (straight ARGB, see setFrame), so that each window takes the
// pictures as they are instead of converting all five again.
std::vector<QImage> drawStandard() {
  std::vector<QImage> pictures;
  for (int pixels : WindowIcon::standardSizes)
    pictures.push_back(AppIconArt::image(pixels).convertToFormat(QImage::Format_ARGB32));
  return pictures;
}

// The pictures being drawn by prepare(), until standard() takes them.
std::future<std::vector<QImage>>& prepared() {
  static std::future<std::vector<QImage>> pictures;
  return pictures;
}

}  // namespace

void WindowIcon::prepare() {
  if (!prepared().valid()) prepared() = std::async(std::launch::async, drawStandard);
}

const QIcon& WindowIcon::standard() {
  static const QIcon icon = [] {
    const std::vector<QImage> pictures = prepared().valid() ? prepared().get() : drawStandard();
    QIcon made;
    for (const QImage& picture : pictures) made.addPixmap(QPixmap::fromImage(picture, Qt::NoFormatConversion));
    return made;
  }();
  return icon;
}

void WindowIcon::install() { QGuiApplication::setWindowIcon(standard()); }

// The X window icon property holds straight (not premultiplied) ARGB: the frame is converted to it
// once here and kept in that format, so that each window's icon takes it as it is instead of
// converting the same 256-pixel frame again.
void WindowIcon::setFrame(const QImage& frame) {
  QGuiApplication::setWindowIcon(
      QIcon(QPixmap::fromImage(frame.convertToFormat(QImage::Format_ARGB32), Qt::NoFormatConversion)));
}

void WindowIcon::restoreStandard() { install(); }

}  // namespace ondrel
