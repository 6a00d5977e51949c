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

void WindowIcon::setFrame(const QImage& frame) { QGuiApplication::setWindowIcon(QIcon(QPixmap::fromImage(frame))); }

void WindowIcon::restoreStandard() { install(); }

}  // namespace ondrel
