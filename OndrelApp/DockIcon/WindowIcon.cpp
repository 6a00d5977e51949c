#include "OndrelApp/DockIcon/WindowIcon.h"

#include <QGuiApplication>
#include <QPixmap>

#include "OndrelCore/Icon/AppIconArt.h"

namespace ondrel {

const QIcon& WindowIcon::standard() {
  static const QIcon icon = [] {
    QIcon made;
    for (int pixels : standardSizes) made.addPixmap(QPixmap::fromImage(AppIconArt::image(pixels)));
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
